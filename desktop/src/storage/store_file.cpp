#include "storage/store_file.h"

#include <algorithm>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "storage/diagnostics.h"

namespace corvella {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& storage_path, const char* extension) {
  std::filesystem::path p = storage_path;
  p.replace_extension(extension);
  return p;
}

// Puts the backup's bytes back as the store: a complete temporary file, then a rename.
// The caller holds the lock file. Failures are ignored.
void restore_from_backup(const std::filesystem::path& storage_path) {
  auto bytes = read_whole_file(storage_backup_path(storage_path));
  if (!bytes) return;
  const auto tmp = storage_temp_path(storage_path);
  if (!write_file_synced(tmp, bytes.value())) return;
  (void)replace_file(tmp, storage_path);
}

void warn_recovered() {
  log_record(LogLevel::warn, "app_lib::storage", __LINE__,
             "storage.json corrupt or missing, recovered from backup");
}

}  // namespace

bool is_page_writable_key(std::string_view key) {
  return std::find(kPageWritableKeys.begin(), kPageWritableKeys.end(), key) != kPageWritableKeys.end();
}

bool is_program_owned_key(std::string_view key) {
  return std::find(kProgramOwnedKeys.begin(), kProgramOwnedKeys.end(), key) != kProgramOwnedKeys.end();
}

std::string not_writable_key_text(std::string_view key) {
  return "Key '" + std::string(key) + "' is not writable via IPC";
}

std::filesystem::path storage_backup_path(const std::filesystem::path& p) { return with_suffix(p, "json.bak"); }
std::filesystem::path storage_temp_path(const std::filesystem::path& p) { return with_suffix(p, "json.tmp"); }
std::filesystem::path storage_lock_path(const std::filesystem::path& p) { return with_suffix(p, "json.lock"); }

StorageView storage_view_of(const StorageMap& map) {
  StorageView view;
  for (const auto& [key, value] : map) view.emplace_hint(view.end(), key, &value);
  return view;
}

StorageView storage_view_of(const StoreDocument& doc) {
  StorageView view;
  for (const auto& [key, text] : doc.entries()) view.emplace_hint(view.end(), key, StoreEntryRef(text));
  return view;
}

Result<std::string> storage_view_to_text(const StorageView& view) {
  if (view.empty()) return std::string("{}");
  std::size_t room = 4;
  for (const auto& [key, entry] : view) room += key.size() + entry.text.size() + 8;
  std::string out;
  out.reserve(room);
  out += '{';
  bool first = true;
  for (const auto& [key, entry] : view) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    if (!append_json_string(out, key)) return make_error("invalid UTF-8 in a text value");
    out += ": ";
    if (entry.value == nullptr) {
      out += entry.text;
    } else if (!append_json_pretty(out, *entry.value, 1)) {
      return make_error("invalid UTF-8 in a text value");
    }
  }
  out += "\n}";
  return out;
}

Result<std::string> storage_map_to_text(const StorageMap& map) {
  return storage_view_to_text(storage_view_of(map));
}

std::optional<StoreDocument> read_storage_document(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  auto doc = StoreDocument::from_text(bytes.value());
  if (!doc || doc.value().empty()) return std::nullopt;
  return std::move(doc.value());
}

std::optional<StorageMap> read_storage_file(const std::filesystem::path& path) {
  auto doc = read_storage_document(path);
  if (!doc) return std::nullopt;
  return doc->to_map();
}

StoreDocument load_storage_document(const std::filesystem::path& storage_path) {
  if (auto doc = read_storage_document(storage_path)) return std::move(*doc);
  auto backup = read_storage_document(storage_backup_path(storage_path));
  if (!backup) return {};
  warn_recovered();
  restore_from_backup(storage_path);
  return std::move(*backup);
}

StorageMap load_storage(const std::filesystem::path& storage_path) {
  return load_storage_document(storage_path).to_map();
}

StorageMap load_storage_unlocked(const std::filesystem::path& storage_path) {
  return load_storage_document_unlocked(storage_path).to_map();
}

StoreDocument load_storage_document_unlocked(const std::filesystem::path& storage_path) {
  if (auto doc = read_storage_document(storage_path)) return std::move(*doc);
  auto backup = read_storage_document(storage_backup_path(storage_path));
  if (!backup) return {};
  warn_recovered();
  // Restore only while no writer of any process is between its load and its save, and
  // only when the store is still unusable under that lock.
  auto lock = LockFile::open(storage_lock_path(storage_path));
  if (lock && lock.value().try_lock()) {
    if (!read_storage_document(storage_path)) restore_from_backup(storage_path);
    lock.value().close();
  }
  return std::move(*backup);
}

Status save_storage(const std::filesystem::path& storage_path, const StorageMap& map) {
  return save_storage_view(storage_path, storage_view_of(map));
}

Status save_storage_view(const std::filesystem::path& storage_path, const StorageView& view) {
  auto text = storage_view_to_text(view);
  if (!text) return make_error("Serialize error: " + text.error());
  if (file_exists(storage_path)) (void)copy_file_over(storage_path, storage_backup_path(storage_path));
  const auto tmp = storage_temp_path(storage_path);
  if (auto s = write_file_synced(tmp, text.value()); !s) return make_error("Write error: " + s.error());
  if (auto s = replace_file(tmp, storage_path); !s) return make_error("Rename error: " + s.error());
  return {};
}

}  // namespace corvella
