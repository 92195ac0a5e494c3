/*
 * Makes this program the current user's handler for its link scheme. It first writes a hidden
 * desktop entry that claims the scheme's MIME type, then edits the user's list of default
 * applications to name that entry. Both files go through write_entry_file, which also makes their
 * folders.
 */
#include "lib/scheme_registration.h"

#include <glib.h>

#include <string>

#include "lib/desktop_entry.h"

namespace corvella {

namespace {

constexpr const char* kSchemeMime = "x-scheme-handler/corvella";

Status set_default_handler(const std::filesystem::path& list_path) {
  GKeyFile* list = g_key_file_new();
  GError* error = nullptr;
  // The whole list is written back, so comments and translated keys that GLib drops by default
  // have to be kept on loading.
  const GKeyFileFlags flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  if (!g_key_file_load_from_file(list, list_path.c_str(), flags, &error)) {
    // A list that does not exist yet is normal and starts empty; any other failure stops here, so
    // that an unreadable list is not overwritten.
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string message = error->message;
    g_error_free(error);
    error = nullptr;
    if (!missing) {
      g_key_file_free(list);
      return make_error(list_path.string() + ": " + message);
    }
  }
  g_key_file_set_string(list, "Default Applications", kSchemeMime, kDesktopEntryName);
  gsize length = 0;
  gchar* text = g_key_file_to_data(list, &length, nullptr);
  g_key_file_free(list);
  Status written = write_entry_file(list_path, std::string(text, length));
  g_free(text);
  return written;
}

}  // namespace

Status register_link_scheme(const std::filesystem::path& program, const std::filesystem::path& data_home,
                            const std::filesystem::path& config_home) {
  // The program word arrives quoted and escaped for both layers. The %u passes one URL, matching
  // deep_link_urls, which accepts exactly one argument.
  const std::string entry = std::string("[Desktop Entry]\n") +
                            "Type=Application\n"
                            "Name=Corvella\n"
                            "Exec=" + exec_program_word(program) + " %u\n" +
                            "MimeType=" + kSchemeMime + ";\n" +
                            "NoDisplay=true\n"
                            "Terminal=false\n";
  // The entry comes first, so a failure here leaves the defaults without a name that points
  // nowhere.
  Status written = write_entry_file(data_home / "applications" / kDesktopEntryName, entry);
  if (!written) return written;
  return set_default_handler(config_home / "mimeapps.list");
}

}  // namespace corvella
