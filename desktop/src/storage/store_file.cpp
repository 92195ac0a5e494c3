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

Result<std::string> storage_view_to_text(const StorageView& view) {
  if (view.empty()) return std::string("{}");
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : view) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    if (!append_json_string(out, key) || (out += ": ", !append_json_pretty(out, *value, 1))) {
      return make_error("invalid UTF-8 in a text value");
    }
  }
  out += "\n}";
  return out;
}

Result<std::string> storage_map_to_text(const StorageMap& map) {
  return storage_view_to_text(storage_view_of(map));
}

std::optional<StorageMap> read_storage_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  Result<nlohmann::json> parsed = parse_json(bytes.value());
  if (!parsed) return std::nullopt;
  auto& value = parsed.value();
  if (!value.is_object() || value.empty()) return std::nullopt;
  // The parsed object is already a map of the same type: take it whole.
  return std::move(value.get_ref<nlohmann::json::object_t&>());
}

StorageMap load_storage(const std::filesystem::path& storage_path) {
  if (auto map = read_storage_file(storage_path)) return std::move(*map);
  auto backup = read_storage_file(storage_backup_path(storage_path));
  if (!backup) return {};
  warn_recovered();
  restore_from_backup(storage_path);
  return std::move(*backup);
}

StorageMap load_storage_unlocked(const std::filesystem::path& storage_path) {
  if (auto map = read_storage_file(storage_path)) return std::move(*map);
  auto backup = read_storage_file(storage_backup_path(storage_path));
  if (!backup) return {};
  warn_recovered();
  // Restore only while no writer of any process is between its load and its save, and
  // only when the store is still unusable under that lock.
  auto lock = LockFile::open(storage_lock_path(storage_path));
  if (lock && lock.value().try_lock()) {
    if (!read_storage_file(storage_path)) restore_from_backup(storage_path);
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
