#include "sync/sync_folder.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "json/json_writer.h"
#include "platform/file_ops.h"
#include "storage/diagnostics.h"
#include "sync/uuid_text.h"

namespace corvella {
namespace fs = std::filesystem;

namespace {

const char* kTarget = "app_lib::sync";

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool is_hex_colour(std::string_view v) {
  if (!v.empty() && v.front() == '#') v.remove_prefix(1);
  if (v.size() != 3 && v.size() != 6) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The whole file as UTF-8 text; error: the system's text, or the UTF-8 complaint.
Result<std::string> read_utf8_file(const fs::path& path) {
  Result<std::string> text = read_whole_file(path);
  if (text && !is_valid_utf8(*text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

// The file names of a folder in byte order; entries that fail while listing are passed over.
Result<std::vector<std::string>> sorted_names(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return make_error(ec.message());
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool has_json_extension(const std::string& name, std::string& stem) {
  fs::path p(name);
  if (p.extension().string() != ".json") return false;
  stem = p.stem().string();
  return true;
}

// Records already read, by folder and file name, with what the file looked like then. A file
// whose identity, size and times are unchanged is not read again.
struct CachedRecord {
  struct stat info;
  SyncableTemplate record;
  bool settled = false;  // last changed well before it was read, so an equal look means equal content
};

// File times tick coarsely: a file rewritten in place within one tick looks unchanged. Only a
// file whose last change was two seconds before the reading is trusted to that look later.
bool settled_at_read(const struct stat& info) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  auto latest = std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
  return latest + 2 < now.tv_sec;
}
struct ScanCache {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, CachedRecord>> folders;
};
ScanCache& scan_cache() {
  static ScanCache cache;
  return cache;
}
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

fs::path sync_folder_path(const fs::path& root) { return root / kSyncFolderName; }
fs::path templates_folder_path(const fs::path& root) { return sync_folder_path(root) / kTemplatesFolderName; }
fs::path manifest_path(const fs::path& root) { return sync_folder_path(root) / kManifestFileName; }

Status ensure_sync_folder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(templates_folder_path(root), ec);
  if (ec) return make_error("Failed to create sync folder: " + ec.message());
  return {};
}

Status write_json_atomic(const fs::path& path, const nlohmann::json& value, const SyncFaults* faults) {
  Result<std::string> text = write_json_pretty(value);
  if (!text) return make_error("Serialize error: " + text.error());
  fs::path tmp = path;
  tmp += ".tmp";
  if (faults && faults->write_error) {
    if (std::optional<std::string> e = faults->write_error(path)) return make_error("Write error: " + *e);
  }
  if (Status s = write_file_synced(tmp, *text); !s) return make_error("Write error: " + s.error());
  if (faults && faults->checkpoint) faults->checkpoint("before-rename");
  if (Status s = replace_file(tmp, path); !s) return make_error("Rename error: " + s.error());
  return {};
}

Status write_cloud_template(const fs::path& root, const SyncableTemplate& record, const SyncFaults* faults) {
  if (!is_uuid_text(record.id)) return make_error("Invalid template ID (not a valid UUID): " + record.id);
  return write_json_atomic(templates_folder_path(root) / (record.id + ".json"), syncable_template_to_json(record),
                           faults);
}

std::optional<SyncManifest> load_manifest(const fs::path& root) {
  fs::path path = manifest_path(root);
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  if (size > kMaxSyncFileBytes) {
    log_record(LogLevel::warn, kTarget, __LINE__,
               "Ignoring oversized manifest " + path.string() + ": " + std::to_string(size) + " bytes (max 1048576)");
    return std::nullopt;
  }
  Result<std::string> text = read_utf8_file(path);
  if (!text) {
    log_record(LogLevel::warn, kTarget, __LINE__, "Ignoring unreadable manifest " + path.string() + ": " + text.error());
    return std::nullopt;
  }
  Result<SyncManifest> manifest = sync_manifest_from_json(*text);
  if (!manifest) {
    log_record(LogLevel::warn, kTarget, __LINE__,
               "Ignoring corrupt manifest " + path.string() + ": " + manifest.error() +
                   " \xE2\x80\x94 rebuilding from the default");
    return std::nullopt;
  }
  return std::move(manifest).value();
}

std::optional<std::string> validate_cloud_template(const SyncableTemplate& r) {
  if (!is_uuid_text(r.id)) return "Invalid template ID (not a valid UUID): " + r.id;
  if (size_t n = code_points(r.name); n > 100) return "name is " + std::to_string(n) + " characters (max 100)";
  if (r.colors.size() > 200) return std::to_string(r.colors.size()) + " colors (max 200)";
  for (const SyncableColor& c : r.colors) {
    if (!is_hex_colour(c.hex)) return "color hex is not a hex color: " + quote_text(c.hex);
    if (size_t n = code_points(c.name); n > 100) return "color name is " + std::to_string(n) + " characters (max 100)";
    if (size_t n = code_points(c.divider_label); n > 40)
      return "group label is " + std::to_string(n) + " characters (max 40)";
  }
  return std::nullopt;
}

Result<CloudTemplates> read_cloud_templates(const fs::path& root) {
  CloudTemplates out;
  fs::path dir = templates_folder_path(root);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  Result<std::vector<std::string>> names = sorted_names(dir);
  if (!names) return make_error("Read templates dir: " + names.error());

  std::map<std::string, CachedRecord> previous, current;
  {
    std::lock_guard<std::mutex> guard(scan_cache().mutex);
    previous = std::move(scan_cache().folders[dir.string()]);
  }
  std::set<std::string> taken;  // upper-cased stems already read (or skipped) in this listing
  for (const std::string& name : *names) {
    std::string stem;
    if (!has_json_extension(name, stem)) continue;
    fs::path path = dir / name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;  // a folder, or gone since the listing
    std::uintmax_t size = static_cast<std::uintmax_t>(info.st_size);
    if (is_uuid_text(stem)) {
      auto cached = previous.find(name);
      if (cached != previous.end() && cached->second.settled && same_file(cached->second.info, info)) {
        std::string key = upper_case(stem);
        if (!taken.count(key)) {
          taken.insert(key);
          if (name != key + ".json") out.other_case_files[key] = name;
          out.records.push_back(cached->second.record);
          current.insert(*cached);
          continue;
        }
      }
    }
    if (!is_uuid_text(stem)) {
      log_record(LogLevel::info, kTarget, __LINE__, "Skipping non-UUID file: Some(" + quote_text(name) + ")");
      StrayFile stray{name, {}, std::nullopt};
      if (size <= kMaxSyncFileBytes) {
        if (Result<std::string> text = read_whole_file(path)) {
          stray.content = std::move(text).value();
          Result<SyncableTemplate> r = syncable_template_from_json(stray.content);
          if (r && !validate_cloud_template(*r)) stray.record = std::move(r).value();
        }
      }
      out.strays.push_back(std::move(stray));
      continue;
    }
    std::string key = upper_case(stem);
    if (size > kMaxSyncFileBytes) {
      log_record(LogLevel::warn, kTarget, __LINE__,
                 "Skipping oversized template " + path.string() + ": " + std::to_string(size) + " bytes (max 1048576)");
      if (!taken.count(key)) out.skipped_ids.insert(key);
      taken.insert(key);
      continue;
    }
    Result<std::string> text = read_utf8_file(path);
    if (!text) {
      log_record(LogLevel::warn, kTarget, __LINE__, "Failed to read " + path.string() + ": " + text.error());
      if (!taken.count(key)) out.skipped_ids.insert(key);
      taken.insert(key);
      continue;
    }
    Result<SyncableTemplate> record = syncable_template_from_json(*text);
    if (!record) {
      log_record(LogLevel::warn, kTarget, __LINE__, "Skipping corrupt template " + path.string() + ": " + record.error());
      if (!taken.count(key)) out.skipped_ids.insert(key);
      taken.insert(key);
      continue;
    }
    if (std::optional<std::string> reason = validate_cloud_template(*record)) {
      log_record(LogLevel::warn, kTarget, __LINE__, "Skipping invalid template " + path.string() + ": " + *reason);
      if (!taken.count(key)) out.skipped_ids.insert(key);
      taken.insert(key);
      continue;
    }
    SyncableTemplate r = std::move(record).value();
    r.id = upper_case(r.id);
    // A file whose inner id is not its own name, or a second file for an id already read
    // (its name differs only in letter case), is never taken as that palette.
    if (r.id != key || taken.count(key)) {
      out.strays.push_back(StrayFile{name, std::move(text).value(), std::move(r)});
      continue;
    }
    taken.insert(key);
    if (name != key + ".json") out.other_case_files[key] = name;
    current[name] = CachedRecord{info, r, settled_at_read(info)};
    out.records.push_back(std::move(r));
  }
  std::lock_guard<std::mutex> guard(scan_cache().mutex);
  scan_cache().folders[dir.string()] = std::move(current);
  return out;
}

std::vector<std::string> list_non_uuid_files(const fs::path& root) {
  std::vector<std::string> out;
  Result<std::vector<std::string>> names = sorted_names(templates_folder_path(root));
  if (!names) return out;
  for (const std::string& name : *names) {
    std::string stem;
    if (has_json_extension(name, stem) && !is_uuid_text(stem)) out.push_back(name);
  }
  return out;
}

}  // namespace corvella
