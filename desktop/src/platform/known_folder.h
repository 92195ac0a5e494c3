// The user's roaming application-data folder (SHGetKnownFolderPath on Windows,
// $XDG_DATA_HOME or ~/.local/share here).
#pragma once

#include <filesystem>

#include "base/result.h"

namespace corvella {

Result<std::filesystem::path> known_roaming_app_data_folder();

}  // namespace corvella
