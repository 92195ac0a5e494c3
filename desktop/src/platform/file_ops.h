// Whole-file operations of the store: reading, writing in full with a flush to disk,
// copying over a file, and replacing a file by renaming another over it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvella {

// The whole content of a file. Error: the system's description.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates or truncates `path`, writes all of `bytes` and flushes them to disk.
// Error: the system's description.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to` in one step, replacing `to` (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows). Error: the system's description.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` over `to`, replacing it (CopyFileExW on Windows). Error: the system's text.
Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a file exists at `path`.
bool file_exists(const std::filesystem::path& path);

}  // namespace corvella
