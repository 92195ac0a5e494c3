// Where the store lives: the per-user data folder io.corvella.desktop, computed the same
// way by both programs.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace corvella {

inline constexpr const char* kAppIdentifier = "io.corvella.desktop";

// The roaming application-data folder of the user ($XDG_DATA_HOME, else ~/.local/share).
Result<std::filesystem::path> roaming_app_data_folder();

// roaming_app_data_folder() / "io.corvella.desktop" (not created).
Result<std::filesystem::path> app_data_folder();

// app_data_folder(), created with any missing parents (the folder itself readable by its
// owner alone). Error: the system's text.
Result<std::filesystem::path> ensure_app_data_folder();

// Whether a new file can be made in `folder` (one is made and removed again). Error: the
// system's text.
Status check_folder_writable(const std::filesystem::path& folder);

// The store path inside a data folder.
std::filesystem::path storage_path_in(const std::filesystem::path& data_folder);

}  // namespace corvella
