#include "storage/store_access.h"

#include <string>
#include <vector>

#include "json/json_writer.h"
#include "storage/content_hash.h"

namespace corvella {
namespace {

// Runs `change` on the loaded store between taking the lock file and saving.
template <class Change>
Status locked_update(const std::filesystem::path& storage_path, std::chrono::milliseconds timeout,
                     Change change) {
  auto lock = open_storage_lock(storage_path);
  if (!lock) return make_error(lock.error());
  if (!acquire_storage_lock(lock.value(), timeout)) {
    lock.value().close();
    return make_error(storage_busy_text(timeout));
  }
  Result<StorageMap> map = load_storage_checked(storage_path);
  if (!map) {
    release_storage_lock(lock.value());
    return make_error(map.error());
  }
  change(*map);
  Status saved = save_storage(storage_path, *map);
  release_storage_lock(lock.value());
  return saved;
}

}  // namespace

double unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

StoreDocument read_storage(const std::filesystem::path& storage_path) {
  std::lock_guard<std::mutex> guard(storage_mutex());
  return load_storage_document_unlocked(storage_path);
}

Result<StoreDocument> read_storage_checked(const std::filesystem::path& storage_path) {
  std::lock_guard<std::mutex> guard(storage_mutex());
  return load_storage_document_unlocked_checked(storage_path);
}

Status set_storage_values(const std::filesystem::path& storage_path, std::chrono::milliseconds timeout,
                          const StorageMap& values) {
  auto lock = open_storage_lock(storage_path);
  if (!lock) return make_error(lock.error());
  if (!acquire_storage_lock(lock.value(), timeout)) {
    lock.value().close();
    return make_error(storage_busy_text(timeout));
  }
  // Unchanged values are written back as their stored text, the new ones from `values` itself.
  // While a damaged store is kept aside, only the user's palettes start a new store.
  Result<KnownStore> known = load_known_store_checked(
      storage_path, values.count(kKeyTemplates) > 0 ? AfterDamage::start_new : AfterDamage::report);
  if (!known) {
    release_storage_lock(lock.value());
    return make_error(known.error());
  }
  const StoreDocument* doc = &known->doc;
  // The backup is written (from the bytes just validated) while the new values are made into text.
  StoreSave save = StoreSave::begin(storage_path, known->bytes);
  StorageView view = storage_view_of(*doc);
  // Each new value is written out once; the file and the fingerprint both take that text.
  // (A value that cannot be written stays a tree, and the save reports it.)
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const auto& [key, value] : values) {
    std::string text;
    // A new value is usually close in size to the one it replaces.
    if (auto old = doc->text_of(key)) text.reserve(old->size() + old->size() / 8 + 64);
    if (append_json_pretty(text, value, 1)) {
      texts.push_back(std::move(text));
      view.insert_or_assign(key, StoreEntryRef(texts.back()));
    } else {
      view.insert_or_assign(key, &value);
    }
  }
  const bool palettes_touched = values.count(kKeyTemplates) > 0 || values.count(kKeyActiveTemplate) > 0;
  const nlohmann::json stamp(unix_millis_now());
  if (palettes_touched) view.insert_or_assign(kKeyLastModified, &stamp);
  // The fingerprint is recorded before the new text takes the store's name, whatever the
  // outcome; it is taken while the disk writes that text.
  Status saved = save.finish(view, [&view] { (void)templates_changed(view); });
  release_storage_lock(lock.value());
  return saved;
}

Status store_sync_config(const std::filesystem::path& storage_path, std::chrono::milliseconds timeout,
                         const nlohmann::json& config_value) {
  return locked_update(storage_path, timeout, [&](StorageMap& map) { map[kKeySyncConfig] = config_value; });
}

}  // namespace corvella
