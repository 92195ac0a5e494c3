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

// Keeps a damaged store entry's text in "<store>.palette-damaged-<UTC time>[-n]" beside the
// store (mode 0600, written safely). Answers the file's path.
Result<std::filesystem::path> keep_damaged_palette(const std::filesystem::path& storage_path,
                                                   const nlohmann::json& entry);

// "The palette "X" was damaged on this computer; its copy from the sync folder was put back.
// The damaged palette was kept as <path>." (one sentence pair per palette).
std::string set_aside_notice(const std::vector<SetAside>& set_aside, const std::vector<std::filesystem::path>& kept);

// The warning of a cycle that succeeded, or none: damaged palettes kept out of sync, palettes
// left in the folder at the store's limits.
std::optional<std::string> cycle_warning(const std::vector<std::string>& damaged_names, std::size_t held_back);

}  // namespace corvella
