/*
 * Turns a program path into an Exec word, writes entry files and draws the program's icon as SVG
 * for the user's icon theme. The autostart and link-scheme code build their entry text around the
 * Exec word and hand it to the shared writer, which creates the folder first. The icon goes
 * through that writer too, but only after a comparison with the file on disk.
 */
#include "registration/desktop_entry.h"

#include <glib.h>

#include <cstdio>

#include "config/app_config.h"

namespace corvella {

// Quoting comes first and key-file escaping second, so one backslash in the path ends up as four.
// The path /opt/my app/50% becomes "/opt/my app/50%%" with its quotes, and a dollar sign becomes
// two backslashes and the dollar.
std::string exec_program_word(const std::filesystem::path& program) {
  const std::string raw = program.string();
  bool needs_quotes = false;
  for (char c : raw) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) needs_quotes = true;
  }
  std::string word;
  if (needs_quotes) word += '"';
  for (char c : raw) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    word += c;
    if (c == '%') word += '%';
  }
  if (needs_quotes) word += '"';
  // The key-file layer reads backslashes as escapes of their own.
  std::string escaped;
  for (char c : word) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::filesystem::path user_data_home() { return g_get_user_data_dir(); }

std::filesystem::path user_config_home() { return g_get_user_config_dir(); }

Status write_entry_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return make_error(ec.message());
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    std::string message = error ? error->message : "the file could not be written";
    if (error) g_error_free(error);
    return make_error(message);
  }
  return Status::success();
}

namespace {

// One square of the icon's grid per pixel that shows, each with the pixel's colour and
// opacity.
std::string icon_svg() {
  const auto& rgba = default_window_icon();
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kIconSize) + "\" height=\"" +
                    std::to_string(kIconSize) + "\" viewBox=\"0 0 " + std::to_string(kIconSize) + " " +
                    std::to_string(kIconSize) + "\" shape-rendering=\"crispEdges\">\n";
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Pixels take four bytes each, row by row: in a grid 32 wide, x=2 and y=1 would start at (32
      // + 2) * 4 = 136.
      const std::uint8_t* p = &rgba[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      if (p[3] == 0) continue;
      char rect[160];
      // The alpha byte is scaled to the 0 to 1 range of SVG, so 128 is written as 0.502.
      std::snprintf(rect, sizeof rect,
                    "<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"#%02x%02x%02x\" fill-opacity=\"%.3f\"/>\n", x,
                    y, p[0], p[1], p[2], p[3] / 255.0);
      svg += rect;
    }
  }
  return svg + "</svg>\n";
}

}  // namespace

Status install_icon(const std::filesystem::path& data_home) {
  const std::filesystem::path path =
      data_home / "icons" / "hicolor" / "scalable" / "apps" / (std::string(kIconName) + ".svg");
  const std::string svg = icon_svg();
  gchar* current = nullptr;
  gsize length = 0;
  // The && keeps current from being read when the file could not be loaded; it is then still null,
  // which g_free accepts.
  const bool same = g_file_get_contents(path.c_str(), &current, &length, nullptr) && std::string(current, length) == svg;
  g_free(current);
  return same ? Status::success() : write_entry_file(path, svg);
}

}  // namespace corvella
