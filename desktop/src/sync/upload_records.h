// The records the merge hands to the folder: a local palette going up, the conflict copy that
// keeps another computer's version, and the tombstone that carries a deletion.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/records.h"

namespace corvella {

// Makes ids for conflict copies; the default draws a random upper-case version-4 UUID.
using IdMaker = std::function<std::string()>;

// One more than `revision`, never past the largest 64-bit value.
std::int64_t next_revision(std::int64_t revision);

// The content hash of a store entry: its name and its colours (empty when unreadable).
std::string entry_content_hash(const nlohmann::json& entry);

// The record for a local palette entry, or none when it has no text id or no text name.
std::optional<SyncableTemplate> to_template_record(const nlohmann::json& entry, const std::string& device_id,
                                                   double now);

// The cloud version kept under a new id, named "<name> (Conflict)".
SyncableTemplate make_conflict_copy(const SyncableTemplate& cloud, const std::string& device_id, double now,
                                    const IdMaker& make_id = {});

// The deletion marker for a cloud record.
SyncableTemplate make_tombstone(const SyncableTemplate& cloud, const std::string& device_id, double now);

}  // namespace corvella
