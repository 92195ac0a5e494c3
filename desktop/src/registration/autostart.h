// Start at login: an XDG autostart entry that starts this program without arguments.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace corvella {

// On when `<config_home>/autostart/io.corvella.desktop.desktop` exists without Hidden=true;
// an error when that cannot be told (the folder cannot be read).
Result<bool> autostart_enabled(const std::filesystem::path& config_home);

// Writes the entry (Exec is `program`, no arguments) or removes it.
Status set_autostart(const std::filesystem::path& config_home, const std::filesystem::path& program, bool on);

// When the entry is on but starts another path (the program was moved or reinstalled
// elsewhere), writes it again for `program`. An entry that is off is left alone.
Status refresh_autostart(const std::filesystem::path& config_home, const std::filesystem::path& program);

}  // namespace corvella
