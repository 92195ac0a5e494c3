/*
 * Makes this program the current user's handler for its link scheme. The desktop entry is written
 * first, then its name is added to the MIME cache, the icon is installed and the default handler
 * is set, so the lists name an entry that already exists. The first failure ends the run and
 * leaves the earlier steps in place. Both lists go through the same load and save helpers, and the
 * caller that loads a key file must free it.
 */
#include "registration/scheme_registration.h"

#include <glib.h>

#include <string>
#include <vector>

#include "registration/desktop_entry.h"

namespace corvella {

namespace {

constexpr const char* kSchemeMime = "x-scheme-handler/corvella";

// Loads a key file; a missing file is an empty one.
Result<GKeyFile*> load_key_file(const std::filesystem::path& path) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  const GKeyFileFlags flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  if (!g_key_file_load_from_file(file, path.c_str(), flags, &error)) {
    // For a missing path the empty key file is kept, so the first save creates the file. Other
    // failures, such as a syntax error, are returned before a save could replace the existing
    // content.
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string message = error->message;
    g_error_free(error);
    if (!missing) {
      g_key_file_free(file);
      return make_error(path.string() + ": " + message);
    }
  }
  return file;
}

Status save_key_file(GKeyFile* file, const std::filesystem::path& path) {
  gsize length = 0;
  gchar* text = g_key_file_to_data(file, &length, nullptr);
  Status written = write_entry_file(path, std::string(text, length));
  g_free(text);
  return written;
}

// Adds the entry to the scheme's list in the folder's MIME cache (the others stay), as
// update-desktop-database would; the file is written only when the entry was missing.
Status list_in_mime_cache(const std::filesystem::path& cache_path) {
  Result<GKeyFile*> cache = load_key_file(cache_path);
  if (!cache) return make_error(cache.error());
  // Stays 0 when the group or key is absent, so the loop is skipped and the list starts with this
  // entry alone.
  gsize count = 0;
  gchar** ids = g_key_file_get_string_list(*cache, "MIME Cache", kSchemeMime, &count, nullptr);
  bool listed = false;
  std::vector<const gchar*> list;
  for (gsize i = 0; i < count; ++i) {
    if (std::string(ids[i]) == kDesktopEntryName) listed = true;
    if (*ids[i]) list.push_back(ids[i]);
  }
  Status saved;
  if (!listed) {
    list.push_back(kDesktopEntryName);
    g_key_file_set_string_list(*cache, "MIME Cache", kSchemeMime, list.data(), list.size());
    saved = save_key_file(*cache, cache_path);
  }
  // The list borrows its strings from ids, so freeing them has to wait until the key file has
  // taken its copies.
  g_strfreev(ids);
  g_key_file_free(*cache);
  return saved;
}

Status set_default_handler(const std::filesystem::path& list_path) {
  Result<GKeyFile*> list = load_key_file(list_path);
  if (!list) return make_error(list.error());
  g_key_file_set_string(*list, "Default Applications", kSchemeMime, kDesktopEntryName);
  Status written = save_key_file(*list, list_path);
  g_key_file_free(*list);
  return written;
}

}  // namespace

Status register_link_scheme(const std::filesystem::path& program, const std::filesystem::path& data_home,
                            const std::filesystem::path& config_home) {
  // The %u stands for the link being opened. It is added after the escaped program word, since
  // exec_program_word would double its percent sign.
  const std::string entry = std::string("[Desktop Entry]\n") +
                            "Type=Application\n"
                            "Name=Corvella\n"
                            "Exec=" + exec_program_word(program) + " %u\n" +
                            "Icon=" + kIconName + "\n" +
                            "MimeType=" + kSchemeMime + ";\n" +
                            "NoDisplay=true\n"
                            "Terminal=false\n";
  Status written = write_entry_file(data_home / "applications" / kDesktopEntryName, entry);
  if (!written) return written;
  if (Status listed = list_in_mime_cache(data_home / "applications" / "mimeinfo.cache"); !listed) return listed;
  if (Status icon = install_icon(data_home); !icon) return icon;
  return set_default_handler(config_home / "mimeapps.list");
}

}  // namespace corvella
