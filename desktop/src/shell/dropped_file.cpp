/*
 * Describes a dropped path for the page and later reads its content as base64. The description
 * fixes a name and a MIME type, and these two alone decide the kind and so the read limit. Reading
 * opens the path afresh and trusts neither the earlier size nor the earlier file type, because the
 * file may have changed since the drop.
 */
#include "shell/dropped_file.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace corvella {

namespace {

std::string lower(std::string text) {
  // `tolower` is undefined for negative values, hence the unsigned char parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool ends_with(const std::string& text, const std::string& end) {
  // The size test comes first, as the subtraction would wrap around for a text shorter than `end`.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string mime_type_of(const std::string& name) {
  gboolean uncertain = FALSE;
  // With no data passed, the guess rests on the name alone; the file is not opened.
  char* content_type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  char* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
  std::string type = mime ? mime : "";
  g_free(mime);
  g_free(content_type);
  // A browser gives no type where the name says nothing.
  if (uncertain || type == "application/octet-stream") type.clear();
  return type;
}

}  // namespace

DroppedKind dropped_kind(const std::string& type, const std::string& name) {
  std::string t = lower(type), n = lower(name);
  // `rfind` at position 0 is a prefix test. It runs first, so an image type wins even over a name
  // ending in ".json".
  if (t.rfind("image/", 0) == 0) return DroppedKind::Image;
  if (t == "application/json" || ends_with(n, ".corvella") || ends_with(n, ".json")) return DroppedKind::Palette;
  return DroppedKind::Other;
}

std::uintmax_t dropped_read_limit(const std::string& type, const std::string& name) {
  switch (dropped_kind(type, name)) {
    case DroppedKind::Image: return kLargestDroppedImage;
    case DroppedKind::Palette: return kLargestDroppedPalette;
    case DroppedKind::Other: break;
  }
  return 0;
}

std::optional<DroppedFile> describe_dropped_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // `status` follows symbolic links, so a link to a regular file is accepted and a folder is not.
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  DroppedFile file;
  file.path = path;
  file.name = path.filename().string();
  // The display name is valid UTF-8 whatever bytes the name on disk holds, as JSON text requires.
  if (char* display = g_filename_display_basename(path.c_str())) {
    file.name = display;
    g_free(display);
  }
  file.type = mime_type_of(file.name);
  file.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return file;
}

nlohmann::json dropped_file_json(const DroppedFile& file) {
  return {{"name", file.name}, {"type", file.type}, {"size", file.size}};
}

Result<nlohmann::json> read_dropped_file(const DroppedFile& file) {
  const std::uintmax_t limit = dropped_read_limit(file.type, file.name);
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO. The `fstat`
  // below then judges the very object that was opened.
  int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_error(file.name + " could not be read: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error(file.name + " is not a file");
  }
  nlohmann::json out = {{"name", file.name}, {"type", file.type}, {"size", static_cast<std::uintmax_t>(st.st_size)},
                        {"data", nullptr}};
  // A file of exactly the limit is still read; one byte more returns the size with null data.
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    ::close(fd);
    return out;
  }
  // Read at most one byte past the limit: a file that grew meanwhile is still refused.
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  unsigned char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because `close` may overwrite errno.
      int error = errno;
      ::close(fd);
      return make_error(file.name + " could not be read: " + std::strerror(error));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Tested after each chunk, so a growing file leaves at most 65536 bytes beyond the limit in
    // memory.
    if (bytes.size() > limit) break;
  }
  ::close(fd);
  // The count actually read replaces the size from `fstat`, so size and data agree if the file
  // changed meanwhile.
  out["size"] = bytes.size();
  if (bytes.size() > limit) return out;
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  out["data"] = encoded;
  g_free(encoded);
  return out;
}

}  // namespace corvella
