// XDG desktop entries of this program: the program path as an Exec value, the folders the
// entries live in, and writing one entry file whole.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace corvella {

inline constexpr const char* kDesktopEntryName = "io.corvella.desktop.desktop";
// The icon's name in the icon theme, as the entries' Icon= gives it.
inline constexpr const char* kIconName = "io.corvella.desktop";

// The program path as the first word of an Exec value: quoted (with the reserved characters
// escaped) only when it needs to be, "%" doubled, then escaped for the key-file layer.
std::string exec_program_word(const std::filesystem::path& program);

// $XDG_DATA_HOME and $XDG_CONFIG_HOME with their documented defaults under $HOME.
std::filesystem::path user_data_home();
std::filesystem::path user_config_home();

// Writes `text` to `path` through a temporary file and a rename, creating the folder.
Status write_entry_file(const std::filesystem::path& path, const std::string& text);

// The program's icon (the default window icon, as SVG) in the user's icon theme folder,
// `<data_home>/icons/hicolor/scalable/apps/io.corvella.desktop.svg`; written only when it
// differs.
Status install_icon(const std::filesystem::path& data_home);

}  // namespace corvella
