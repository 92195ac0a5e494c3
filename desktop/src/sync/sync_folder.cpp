#include "sync/sync_folder.h"

#include <time.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "json/json_writer.h"
#include "platform/file_ops.h"
#include "storage/diagnostics.h"
#include "sync/sync_state.h"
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

// A regular file of the folder, at most the size limit + 1 bytes of it: links and special
// files are refused, never followed or waited on.
Result<std::string> read_limited(const OpenFolder& folder, const std::string& name) {
  return folder.fs().read_file(folder.id(), name, kMaxSyncFileBytes);
}

// The same as UTF-8 text; error: the system's text, or the UTF-8 complaint.
Result<std::string> read_utf8_file(const OpenFolder& folder, const std::string& name) {
  Result<std::string> text = read_limited(folder, name);
  if (text && !is_valid_utf8(*text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

// The file names of a folder in byte order.
Result<std::vector<std::string>> sorted_names(const OpenFolder& dir) {
  Result<std::vector<std::string>> names = dir.fs().list(dir.id());
  if (names) std::sort(names->begin(), names->end());
  return names;
}

// Whether the name's extension is ".json" (a name that is only ".json" has none), and its stem.
bool has_json_extension(std::string_view name, std::string_view& stem) {
  constexpr std::string_view kExtension = ".json";
  if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return false;
  stem = name.substr(0, name.size() - kExtension.size());
  return true;
}

// A palette file already read: what it looked like then and the id its record is kept under.
// A file whose identity, size and times are unchanged is not read again.
struct ReadFile {
  FileInfo info;
  std::string id;
  bool settled = false;  // last changed well before it was read, so an equal look means equal content
  std::uint64_t reading = 0;  // the last reading that found the file so (older ones are dropped)
  std::string text;  // while not settled: the bytes read, so a second reading of the same bytes is not parsed again
};

// File times tick coarsely: a file rewritten in place within one tick looks unchanged. Only a
// file whose last change was two seconds before the reading is trusted to that look later.
bool settled_at_read(const FileInfo& info) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return info.changed_ns / 1000000000 + 2 < now.tv_sec;
}
// The last reading of a folder: its records, the files they were read from (by name), and
// the folder's listing as the system gave it beside the same names in byte order.
struct FolderReading {
  std::shared_ptr<CloudRecords> records;
  std::uint64_t version = 0;
  std::unordered_map<std::string, ReadFile> files;  // by name, as the last reading found them
  std::uint64_t readings = 0;
  std::vector<std::string> listed, sorted;
};
struct ScanCache {
  std::mutex mutex;
  std::map<std::string, FolderReading> folders;
  std::uint64_t versions = 0;  // the last version handed out
};
ScanCache& scan_cache() {
  static ScanCache cache;
  return cache;
}
bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.kind == b.kind && a.identity == b.identity && a.size == b.size && a.changed_ns == b.changed_ns;
}

// "Corvella Sync" (and "templates" in it) under the root, each a real folder: a link in
// their place is refused, never followed. `missing` is set when one does not exist.
Result<OpenFolder> open_sync_part(const fs::path& root, bool templates, bool* missing = nullptr) {
  Result<OpenFolder> dir = open_folder(file_system(), root);
  if (!dir) return dir;
  for (const char* name : {kSyncFolderName, kTemplatesFolderName}) {
    if (name == kTemplatesFolderName && !templates) break;
    Result<FileInfo> info = dir->fs().inspect(dir->id(), name);
    if (!info) return make_error(info.error());
    if (info->kind == FileKind::missing && missing) {
      *missing = true;
      return make_error(std::string(name) + " does not exist");
    }
    if (info->kind != FileKind::folder && info->kind != FileKind::missing)
      return make_error(std::string(name) + " is not a folder");
    Result<OpenFolder> inner = open_subfolder(*dir, name);
    if (!inner) return inner;
    dir = std::move(inner);
  }
  return dir;
}


}  // namespace

fs::path sync_folder_path(const fs::path& root) { return root / kSyncFolderName; }
fs::path templates_folder_path(const fs::path& root) { return sync_folder_path(root) / kTemplatesFolderName; }
fs::path manifest_path(const fs::path& root) { return sync_folder_path(root) / kManifestFileName; }

Result<OpenFolder> open_sync_folder(const fs::path& root) { return open_sync_part(root, false); }
Result<OpenFolder> open_templates_folder(const fs::path& root) { return open_sync_part(root, true); }

Status ensure_sync_folder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return make_error("Failed to create sync folder: " + ec.message());
  Result<OpenFolder> dir = open_folder(file_system(), root);
  if (!dir) return make_error("Failed to create sync folder: " + dir.error());
  for (const char* name : {kSyncFolderName, kTemplatesFolderName}) {
    Result<FileInfo> info = dir->fs().inspect(dir->id(), name);
    if (!info) return make_error("Failed to create sync folder: " + info.error());
    if (info->kind == FileKind::missing) {
      if (Status made = dir->fs().make_subfolder(dir->id(), name); !made)
        return make_error("Failed to create sync folder: " + made.error());
      (void)dir->fs().flush_folder(dir->id());
    }
    Result<OpenFolder> inner = open_subfolder(*dir, name);
    if (!inner) return make_error("Failed to create sync folder: " + inner.error());
    dir = std::move(inner);
  }
  return {};
}

Status write_json_atomic(const OpenFolder& folder, const std::string& name, const nlohmann::json& value,
                         const SyncFaults* faults, const fs::path& shown_path, OwnWrites* own) {
  Result<std::string> text = write_json_pretty(value);
  if (!text) return make_error("Serialize error: " + text.error());
  if (faults && faults->write_error) {
    if (std::optional<std::string> e = faults->write_error(shown_path)) return make_error("Write error: " + *e);
  }
  if (faults && faults->checkpoint) faults->checkpoint("before-rename");
  Status written = write_file_atomic(folder, name, *text);
  if (written && own) own->wrote(name, *text);
  return written;
}

Status write_json_atomic(const fs::path& path, const nlohmann::json& value, const SyncFaults* faults) {
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Result<OpenFolder> folder = open_folder(file_system(), parent);
  if (!folder) return make_error("Write error: " + folder.error());
  return write_json_atomic(*folder, path.filename().string(), value, faults, path);
}

Status write_cloud_template(const fs::path& root, const SyncableTemplate& record, const SyncFaults* faults,
                            OwnWrites* own) {
  if (!is_uuid_text(record.id)) return make_error("Invalid template ID (not a valid UUID): " + record.id);
  Result<OpenFolder> folder = open_templates_folder(root);
  if (!folder) return make_error("Write error: " + folder.error());
  return write_cloud_template_named(*folder, root, record.id + ".json", record, faults, own);
}

Status write_cloud_template_named(const OpenFolder& templates, const fs::path& root, const std::string& name,
                                  const SyncableTemplate& record, const SyncFaults* faults, OwnWrites* own) {
  if (!is_uuid_text(record.id)) return make_error("Invalid template ID (not a valid UUID): " + record.id);
  return write_json_atomic(templates, name, syncable_template_to_json(record), faults,
                           templates_folder_path(root) / name, own);
}

Status write_manifest(const fs::path& root, const SyncManifest& manifest, const SyncFaults* faults, OwnWrites* own) {
  Result<OpenFolder> folder = open_sync_folder(root);
  if (!folder) return make_error("Write error: " + folder.error());
  return write_json_atomic(*folder, kManifestFileName, sync_manifest_to_json(manifest), faults, manifest_path(root),
                           own);
}

std::optional<SyncManifest> load_manifest(const fs::path& root) {
  fs::path path = manifest_path(root);
  Result<OpenFolder> folder = open_sync_folder(root);
  if (!folder) return std::nullopt;
  Result<FileInfo> info = folder->fs().inspect(folder->id(), kManifestFileName);
  if (!info || info->kind == FileKind::missing) return std::nullopt;
  std::uintmax_t size = info->size;
  if (size > kMaxSyncFileBytes) {
    log_record(LogLevel::warn, kTarget, __LINE__,
               "Ignoring oversized manifest " + path.string() + ": " + std::to_string(size) + " bytes (max 1048576)");
    return std::nullopt;
  }
  Result<std::string> text = read_utf8_file(*folder, kManifestFileName);
  if (text && text->size() > kMaxSyncFileBytes) text = make_error("larger than 1048576 bytes");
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

Result<CloudTemplates> read_cloud_templates(const fs::path& root, std::uintmax_t budget) {
  CloudTemplates out;
  fs::path dir = templates_folder_path(root);
  bool missing = false;
  Result<OpenFolder> folder = open_sync_part(root, true, &missing);
  if (!folder) {
    if (missing) return out;
    return make_error("Read templates dir: " + folder.error());
  }
  Result<std::vector<std::string>> listed = folder->fs().list(folder->id());
  if (!listed) return make_error("Read templates dir: " + listed.error());

  FolderReading previous;
  {
    std::lock_guard<std::mutex> guard(scan_cache().mutex);
    previous = std::move(scan_cache().folders[dir.string()]);
  }
  // The names in byte order: those of the last reading while the listing is the same.
  std::vector<std::string> names;
  if (*listed == previous.listed) {
    names = std::move(previous.sorted);
  } else {
    names = *listed;
    std::sort(names.begin(), names.end());
  }
  // The files as this reading finds them: the last reading's entries, renewed in place.
  std::unordered_map<std::string, ReadFile>& current = previous.files;
  const std::uint64_t reading = ++previous.readings;
  std::size_t renewed = 0;
  std::vector<const std::string*> kept;  // ids whose records stay as the last reading read them
  std::vector<SyncableTemplate> fresh;   // records read now
  // Upper-cased stems already read (or skipped) in this listing: the ids of files kept from the
  // last reading, and the keys of the others, held in `taken_keys`.
  std::pmr::monotonic_buffer_resource taken_nodes;  // the set's nodes, all freed at once
  std::pmr::unordered_set<std::string_view> taken(&taken_nodes);
  taken.reserve(names.size());
  std::deque<std::string> taken_keys;
  auto take = [&](std::string key) {
    if (taken.count(key)) return false;
    taken_keys.push_back(std::move(key));
    taken.insert(taken_keys.back());
    return true;
  };
  std::uintmax_t spent = 0;  // bytes of the palette records taken in
  for (const std::string& name : names) {
    std::string_view stem;
    if (!has_json_extension(name, stem)) continue;
    Result<FileInfo> looked = folder->fs().inspect(folder->id(), name);
    if (!looked || looked->kind == FileKind::missing || looked->kind == FileKind::folder) continue;
    const FileInfo info = *looked;
    // Past the reading's budget, UUID-named palette files wait (their local copies stay as they are).
    if (info.kind == FileKind::regular && is_uuid_text(stem) && info.size <= kMaxSyncFileBytes &&
        spent + info.size > budget) {
      if (take(upper_case(stem))) {
        out.skipped_ids.insert(upper_case(stem));
        ++out.deferred;
      }
      continue;
    }
    auto cached = current.find(name);
    ReadFile* last = cached == current.end() ? nullptr : &cached->second;
    // The record read from `last` stays as it was: this reading takes its id.
    auto keep_last = [&] {
      if (name.compare(0, name.size() - 5, last->id) != 0) out.other_case_files[last->id] = name;
      last->reading = reading;
      ++renewed;
      kept.push_back(&last->id);
    };
    // A palette file that looks as it did when it was read is not read again.
    if (last && last->settled && same_file(last->info, info) && taken.insert(std::string_view(last->id)).second) {
      spent += info.size;
      keep_last();
      continue;
    }
    const fs::path path = dir / name;
    if (info.kind != FileKind::regular) {
      // A link or special file is never read (nor waited on), nor ever removed.
      log_record(LogLevel::warn, kTarget, __LINE__, "Skipping " + path.string() + ": not a regular file");
      if (is_uuid_text(stem) && take(upper_case(stem))) out.skipped_ids.insert(upper_case(stem));
      continue;
    }
    std::uintmax_t size = static_cast<std::uintmax_t>(info.size);
    if (!is_uuid_text(stem)) {
      log_record(LogLevel::info, kTarget, __LINE__, "Skipping non-UUID file: Some(" + quote_text(name) + ")");
      StrayFile stray{name, {}, std::nullopt};
      if (size <= kMaxSyncFileBytes) {
        if (Result<std::string> text = read_limited(*folder, name); text && text->size() <= kMaxSyncFileBytes) {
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
      if (take(key)) out.skipped_ids.insert(key);
      continue;
    }
    Result<std::string> text = read_utf8_file(*folder, name);
    if (text && text->size() > kMaxSyncFileBytes) text = make_error("larger than 1048576 bytes");
    if (text) spent += text->size();
    if (!text) {
      log_record(LogLevel::warn, kTarget, __LINE__, "Failed to read " + path.string() + ": " + text.error());
      if (take(key)) out.skipped_ids.insert(key);
      continue;
    }
    // Read again (it was not settled) and the same bytes: the same record.
    if (last && !last->settled && last->text == *text && taken.insert(std::string_view(last->id)).second) {
      keep_last();
      last->info = info;
      last->settled = settled_at_read(info);
      if (last->settled) std::string().swap(last->text);
      continue;
    }
    Result<SyncableTemplate> record = syncable_template_from_json(*text);
    if (!record) {
      log_record(LogLevel::warn, kTarget, __LINE__, "Skipping corrupt template " + path.string() + ": " + record.error());
      if (take(key)) out.skipped_ids.insert(key);
      continue;
    }
    if (std::optional<std::string> reason = validate_cloud_template(*record)) {
      log_record(LogLevel::warn, kTarget, __LINE__, "Skipping invalid template " + path.string() + ": " + *reason);
      if (take(key)) out.skipped_ids.insert(key);
      continue;
    }
    SyncableTemplate r = std::move(record).value();
    r.id = upper_case(r.id);
    // A file whose inner id is not its own name, or a second file for an id already read
    // (its name differs only in letter case), is never taken as that palette.
    if (r.id != key || !take(key)) {
      out.strays.push_back(StrayFile{name, std::move(text).value(), std::move(r)});
      continue;
    }
    if (name != key + ".json") out.other_case_files[key] = name;
    ReadFile& file = current[name];
    if (file.reading != reading) ++renewed;
    file = ReadFile{info, r.id, settled_at_read(info), reading, {}};
    if (!file.settled) file.text = std::move(text).value();
    fresh.push_back(std::move(r));
  }

  // The records: the last reading's, changed in place unless a caller still holds them, less
  // those no longer read, with those read now.
  std::shared_ptr<CloudRecords> records = std::move(previous.records);
  bool changed = false;
  if (!records) {
    records = std::make_shared<CloudRecords>();
    changed = true;
  } else if (records.use_count() > 1) {
    records = std::make_shared<CloudRecords>(*records);
  }
  std::size_t replaced = 0;
  for (const SyncableTemplate& r : fresh) replaced += records->count(r.id);
  if (records->size() != kept.size() + replaced) {
    std::unordered_set<std::string_view> stay;
    stay.reserve(kept.size() + fresh.size());
    for (const std::string* id : kept) stay.insert(*id);
    for (const SyncableTemplate& r : fresh) stay.insert(r.id);
    std::erase_if(*records, [&](const auto& item) { return !stay.count(item.first); });
    changed = true;
  }
  for (SyncableTemplate& r : fresh) {
    auto [it, added] = records->try_emplace(r.id);
    if (!added && it->second == r) continue;
    it->second = std::move(r);
    changed = true;
  }

  if (renewed != current.size()) std::erase_if(current, [&](const auto& item) { return item.second.reading != reading; });

  std::lock_guard<std::mutex> guard(scan_cache().mutex);
  const std::uint64_t version = changed ? ++scan_cache().versions : previous.version;
  out.records = records;
  out.records_version = version;
  scan_cache().folders[dir.string()] =
      FolderReading{std::move(records), version, std::move(current), reading, std::move(listed).value(), std::move(names)};
  return out;
}

void forget_folder_readings() {
  std::lock_guard<std::mutex> guard(scan_cache().mutex);
  scan_cache().folders.clear();
}

std::optional<SyncableTemplate> read_cloud_template(const OpenFolder& folder, const std::string& name) {
  Result<std::string> text = read_utf8_file(folder, name);
  if (!text || text->size() > kMaxSyncFileBytes) return std::nullopt;
  Result<SyncableTemplate> record = syncable_template_from_json(*text);
  if (!record || validate_cloud_template(*record)) return std::nullopt;
  record->id = upper_case(record->id);
  return std::move(record).value();
}

std::vector<std::string> list_non_uuid_files(const fs::path& root) {
  std::vector<std::string> out;
  Result<OpenFolder> folder = open_templates_folder(root);
  if (!folder) return out;
  Result<std::vector<std::string>> names = sorted_names(*folder);
  if (!names) return out;
  for (const std::string& name : *names) {
    std::string_view stem;
    if (has_json_extension(name, stem) && !is_uuid_text(stem)) out.push_back(name);
  }
  return out;
}

}  // namespace corvella
