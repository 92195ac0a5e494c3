/*
 * Turns a program path into an Exec word and writes entry files for the current user. The word is
 * escaped in two passes, first for Exec quoting and then for the key file, so callers must insert
 * it unchanged.
 */
#include "lib/desktop_entry.h"

#include <glib.h>

namespace corvella {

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
    // A single percent sign would start a field code such as %u.
    if (c == '%') word += '%';
  }
  if (needs_quotes) word += '"';
  // The key-file layer reads backslashes as escapes of their own.
  std::string escaped;
  // The path /opt/a$b is "/opt/a\$b" after the first pass and "/opt/a\\$b" after this one.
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
  // GLib writes a temporary file and renames it over the target, so readers do not meet half an
  // entry.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    std::string message = error ? error->message : "the file could not be written";
    if (error) g_error_free(error);
    return make_error(message);
  }
  return Status::success();
}

}  // namespace corvella
