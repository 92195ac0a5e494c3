/*
 * Settles in stages whether a folder text can be used: the text is trimmed and judged by its form,
 * resolved to its real path, and that path is then checked for its file system and for being a
 * directory. The check of a saved folder runs the same stages but sorts failures into refused and
 * unavailable. Once a folder has resolved, separate steps pick the sync root and look for existing
 * sync data in it.
 */
#include "sync/folder_checks.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <climits>
#include <cstdlib>

#include "sync/sync_folder.h"

namespace corvella {

const char* const kFolderNotFoundText =
    "That folder can't be found. Choose a folder on this PC to sync Corvella data.";
const char* const kNetworkFolderText =
    "Corvella can't sync to a network folder. Choose a folder on this PC, such as your OneDrive or Dropbox folder.";
const char* const kFolderUnavailableText =
    "Sync isn't working \xE2\x80\x94 the sync folder can't be found. Make sure your cloud storage is connected, "
    "then quit Corvella and start it again.";
const char* const kRefusalPrefix = "Sync was turned off when Corvella started. ";
const char* const kSyncFolderNotFoundText = "Sync folder not found";
const char* const kNoManifestText = "Invalid sync folder - no manifest found";

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length in bytes of the white-space code point starting at `i`, or 0.
size_t space_at(std::string_view s, size_t i) {
  // Decodes a single code point by hand. Truncated or malformed sequences give 0, so trimming
  // stops at them. For example, C2 A0 gives 0x02, then (0x02 << 6) | 0x20 = 0xA0, a white space of
  // length 2.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return is_white_space(c) ? 1 : 0;
  size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 0;  // no white space needs four bytes
  if (len == 0 || i + len > s.size()) return 0;
  char32_t cp = len == 2 ? (c & 0x1F) : (c & 0x0F);
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  return is_white_space(cp) ? len : 0;
}

// Byte length of the white-space code point that ends just before `end`, or 0.
size_t space_before(std::string_view s, size_t end) {
  // Tries starts one, two and three bytes back, and accepts one only if its code point ends
  // exactly at `end`. For E3 80 80 (U+3000) the first two tries land on continuation bytes and
  // give 0; the third gives 3.
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(s, end - len) == len) return len;
  return 0;
}

bool is_absolute_text(std::string_view t) { return !t.empty() && t.front() == '/'; }

}  // namespace

FsTypeProbe system_fs_type_probe() {
  return [](const std::string& path) -> std::optional<long> {
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<long>(info.f_type);
  };
}

bool is_network_fs_type(long type) {
  // Keeps the low 32 bits, so a type sign-extended in a 64-bit long, such as 0xFFFFFFFFFF534D42,
  // still equals 0xFF534D42.
  unsigned long t = static_cast<unsigned long>(type) & 0xFFFFFFFFul;
  return t == 0x6969ul          // NFS
         || t == 0x517Bul       // SMB
         || t == 0xFF534D42ul   // CIFS
         || t == 0xFE534D42ul;  // SMB2
}

std::string trim_unicode_space(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(text.substr(begin, end - begin));
}

bool is_network_path(std::string_view text) {
  return text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]);
}

std::string folder_not_found_message() { return kFolderNotFoundText; }

ResolvedFolder resolve_sync_folder(std::string_view text, const FsTypeProbe& probe) {
  auto refuse = [](std::string m) { return ResolvedFolder{false, {}, std::move(m)}; };
  std::string trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return refuse(kFolderNotFoundText);
  // Must come before the absolute-path test: "\\server\share" would fail that test and get the
  // not-found text, while "//server/share" would pass it.
  if (is_network_path(trimmed)) return refuse(kNetworkFolderText);
  if (!is_absolute_text(trimmed)) return refuse(kFolderNotFoundText);
  char buffer[PATH_MAX];
  // Resolves links, "." and "..", and fails if a component is missing, so the checks below see the
  // link's target and not the link.
  if (realpath(trimmed.c_str(), buffer) == nullptr) return refuse(kFolderNotFoundText);
  std::string canonical(buffer);
  if (is_network_path(canonical)) return refuse(kNetworkFolderText);
  if (probe) {
    // An unknown type does not refuse the folder; only a recognised network type does.
    std::optional<long> type = probe(canonical);
    if (type && is_network_fs_type(*type)) return refuse(kNetworkFolderText);
  }
  struct stat st {};
  if (stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse(folder_not_found_message());
  return ResolvedFolder{true, canonical, {}};
}

SavedFolderCheck check_saved_sync_folder(const std::optional<std::string>& saved, const FsTypeProbe& probe) {
  std::string trimmed = trim_unicode_space(saved.value_or(""));
  if (!trimmed.empty() && is_absolute_text(trimmed) && !is_network_path(trimmed)) {
    ResolvedFolder r = resolve_sync_folder(trimmed, probe);
    if (r.ok) return {SavedFolderCheck::Usable, r.path, {}};
    // The refusal's text tells the cases apart: a network folder is refused, while any other
    // failure of a well-formed absolute path counts as unavailable. Missing, empty or relative
    // text never gets here and is refused below.
    if (r.message == kNetworkFolderText)
      return {SavedFolderCheck::Refused, {}, std::string(kRefusalPrefix) + kNetworkFolderText};
    return {SavedFolderCheck::Unavailable, {}, kFolderUnavailableText};
  }
  return {SavedFolderCheck::Refused, {},
          std::string(kRefusalPrefix) + (is_network_path(trimmed) ? kNetworkFolderText : kFolderNotFoundText)};
}

std::filesystem::path sync_root_for_choice(std::string_view chosen, const std::filesystem::path& resolved) {
  // Trailing separators must go because filename() is empty for "/a/Corvella Sync/"; a lone "/" is
  // kept.
  std::string text = trim_unicode_space(chosen);
  while (text.size() > 1 && is_separator(text.back())) text.pop_back();
  const std::filesystem::path picked(text);
  if (picked.filename() != kSyncFolderName || resolved.filename() != kSyncFolderName) return resolved;
  struct stat st {};
  // lstat does not follow a link in the last component, so a link of that name fails the directory
  // test.
  if (lstat(picked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return resolved;
  // Anything of that name inside counts, even a plain file or a dangling link.
  if (lstat((resolved / kSyncFolderName).c_str(), &st) == 0) return resolved;
  return resolved.parent_path();
}

std::optional<std::string> check_sync_folder_contents(const std::filesystem::path& root) {
  std::error_code ec;
  // With the error code, a failed lookup counts as not found instead of throwing.
  if (!std::filesystem::is_directory(root / kSyncFolderName, ec)) return std::string(kSyncFolderNotFoundText);
  if (!load_manifest(root)) return std::string(kNoManifestText);
  return std::nullopt;
}

}  // namespace corvella
