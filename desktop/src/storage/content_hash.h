// The palette content hash (same content, same digest, on every computer) and the
// templates fingerprint that tells this process's own store writes from others'.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/records.h"
#include "storage/store_file.h"

namespace corvella {

// The canonical text that template_content_hash digests.
std::string template_canonical_text(std::string_view name, const std::vector<SyncableColor>& colors);

// Lower-case hexadecimal SHA-256 of the canonical text of a palette's name and colours.
std::string template_content_hash(std::string_view name, const std::vector<SyncableColor>& colors);

// The content hash of one entry of corvella_templates: its "name" (empty when not a text)
// and its "colors" read as SyncableColor records (an empty list when missing or unreadable).
std::string template_entry_content_hash(const nlohmann::json& entry);

// Lower-case hexadecimal SHA-256 of any bytes.
std::string sha256_hex(std::string_view bytes);

// The fingerprint of a map's corvella_templates and corvella_active_template.
std::string templates_fingerprint(const StorageMap& map);
std::string templates_fingerprint(const StorageView& view);
std::string templates_fingerprint(const StoreDocument& doc);

// True when the map's fingerprint differs from the one recorded last in this process (or
// none was recorded); records the new one in either case. Safe from any thread.
bool templates_changed(const StorageMap& map);
bool templates_changed(const StorageView& view);
bool templates_changed(const StoreDocument& doc);
// Records `doc` as the store seen last, as templates_changed does, without taking its
// fingerprint now: that is taken only when a later call finds other palette texts to compare
// (for a save, whose own text must stay silent, at no cost to the save).
void record_templates_of(const StoreDocument& doc);
// The same for a store that could not be read: a failure of its own, so that a store becoming
// unreadable, or failing in another way (kept aside under a new name), counts as a change.
bool unreadable_store_changed(std::string_view reason);

// Records the store on disk (read with read_storage) at start-up, as record_templates_of does.
void prime_templates_fingerprint(const std::filesystem::path& storage_path);

// Takes the fingerprint of a store recorded as a document now and lets go of the document, for
// a program gone quiet that should not hold the store's text for it.
void settle_templates_fingerprint();

// Forgets the recorded fingerprint (tests).
void reset_templates_fingerprint();

}  // namespace corvella
