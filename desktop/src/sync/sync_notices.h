// What a sync cycle tells the user beyond success or failure: palettes held back at the
// store's limits, damaged palettes that are not synced, and damaged palettes replaced by the
// sync folder's copy, whose text is kept in a file beside the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "sync/merge.h"

namespace corvella {

// Keeps the damaged store entries a cycle replaced in one file beside the store,
// "<store>.palette-damaged-<UTC time>[-n]" (mode 0600, written safely): the entry itself when
// there is one, else the list of them in store order. Answers the file's path.
Result<std::filesystem::path> keep_damaged_palettes(const std::filesystem::path& storage_path,
                                                    const std::vector<SetAside>& set_aside);

// "The palette "X" was damaged on this computer; its copy from the sync folder was put back.
// The damaged palette was kept as <path>." For several: the palettes named (a long list by its
// first few, and counted), and the one file that keeps them.
std::string set_aside_notice(const std::vector<SetAside>& set_aside, const std::filesystem::path& kept);

// The warning of a cycle that succeeded, or none: damaged palettes kept out of sync, palettes
// left in the folder at the store's limits, palette files in the folder that could not be read.
std::optional<std::string> cycle_warning(const std::vector<std::string>& damaged_names, std::size_t held_back,
                                         std::size_t unreadable_files = 0);

}  // namespace corvella
