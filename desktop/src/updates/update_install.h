// Installing a verified update package beside the program. The package is a gzip tarball
// whose top-level regular files replace the files of the same names in the program's
// folder; it must hold the program itself. Everything is staged in a folder beside the
// program first; only then are the files renamed into place, and a failed rename puts
// the old files back.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace corvella {

// A private staging folder in `program_folder` (same file system, so renames are atomic).
Result<std::filesystem::path> make_update_staging(const std::filesystem::path& program_folder);

// Unpacks `package` (in `staging`) and moves its files over those of `program_folder`.
// `program_name` must be among them. On failure the program folder is as it was.
Status install_update_package(const std::filesystem::path& package, const std::filesystem::path& staging,
                              const std::filesystem::path& program_folder, const std::string& program_name);

// Removes the staging folder and all in it; silent.
void remove_update_staging(const std::filesystem::path& staging);

}  // namespace corvella
