/*
 * Reads, writes and removes the login entry under the configuration folder; the file on disk is
 * the whole state. Turning it on writes a complete key file, and turning it off deletes that file.
 * The refresh builds on both: it asks whether the entry is on, compares the stored command with
 * the current program and rewrites the file only on a difference.
 */
#include "registration/autostart.h"

#include <glib.h>

#include <cstdio>

#include "registration/desktop_entry.h"

namespace corvella {

namespace {

std::filesystem::path entry_path(const std::filesystem::path& config_home) {
  return config_home / "autostart" / kDesktopEntryName;
}

}  // namespace

Result<bool> autostart_enabled(const std::filesystem::path& config_home) {
  const std::filesystem::path path = entry_path(config_home);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    // Not there is an answer only when the folder above can be read.
    auto folder = std::filesystem::status(path.parent_path(), ec);
    // A missing folder also means off, as on a first run. If a plain file stands where the folder
    // belongs, the entry looks missing too, and this check turns that into an error.
    if (folder.type() == std::filesystem::file_type::not_found || folder.type() == std::filesystem::file_type::directory) {
      return false;
    }
    return make_error(path.parent_path().string() + " is not a folder");
  }
  // Tested after the missing case because a missing file sets ec as well.
  if (ec) return make_error(ec.message());
  GKeyFile* entry = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, &error)) {
    std::string message = error->message;
    g_error_free(error);
    g_key_file_free(entry);
    return make_error(message);
  }
  // An entry without a Hidden key reads as false here and so counts as on.
  const bool hidden = g_key_file_get_boolean(entry, "Desktop Entry", "Hidden", nullptr);
  g_key_file_free(entry);
  return !hidden;
}

Status set_autostart(const std::filesystem::path& config_home, const std::filesystem::path& program, bool on) {
  const std::filesystem::path path = entry_path(config_home);
  if (!on) {
    std::error_code ec;
    // Removing a file that is not there sets no error, so turning off twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return make_error(ec.message());
    return Status::success();
  }
  return write_entry_file(path, std::string("[Desktop Entry]\n") +
                                    "Type=Application\n"
                                    "Name=Corvella\n"
                                    "Exec=" + exec_program_word(program) + "\n" +
                                    "Icon=" + kIconName + "\n" +
                                    "X-GNOME-Autostart-enabled=true\n"
                                    "Terminal=false\n");
}

Status refresh_autostart(const std::filesystem::path& config_home, const std::filesystem::path& program) {
  Result<bool> on = autostart_enabled(config_home);
  if (!on) return make_error(on.error());
  if (!*on) return Status::success();
  GKeyFile* entry = g_key_file_new();
  std::string exec;
  if (g_key_file_load_from_file(entry, entry_path(config_home).c_str(), G_KEY_FILE_NONE, nullptr)) {
    // The value as written in the file, escapes and all: what set_autostart writes.
    if (gchar* value = g_key_file_get_value(entry, "Desktop Entry", "Exec", nullptr)) {
      exec = value;
      g_free(value);
    }
  }
  g_key_file_free(entry);
  // Both sides are in escaped form, so they compare directly. An Exec with added arguments differs
  // from the bare program word and is replaced.
  if (exec == exec_program_word(program)) return Status::success();
  return set_autostart(config_home, program, true);
}

}  // namespace corvella
