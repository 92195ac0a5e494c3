#include "storage/store_access.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "storage/store_limits.h"
#include "storage/content_hash.h"
#include "storage/known_store.h"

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

std::string store_too_large_text(std::size_t bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return "This change would make the store " + std::string(size) + " MiB, past its limit of " +
         std::to_string(kMaxStoreBytes / (1024 * 1024)) + " MiB; nothing was stored";
}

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

namespace {

// The store's new text as set_storage_values writes it (each new value written out once, in
// its place, the stamp added), recorded as the palettes seen last while the disk writes the
// store. The text goes to disk while it is being made. In a process whose saves keep
// nothing, the text is made of pieces borrowed from the loaded document and nothing is
// recorded.
class NewStoreText {
 public:
  NewStoreText(const StoreDocument& doc, const StorageMap& values) : view_(storage_view_of(doc)) {
    for (const auto& [key, value] : values) {
      // A new value is usually close in size to the one it replaces.
      const std::size_t old_size = doc.text_of(key).value_or(std::string_view()).size();
      view_.insert_or_assign(key, StoreEntryRef(&value, old_size + old_size / 8 + 64));
    }
    palettes_touched_ = values.count(kKeyTemplates) > 0 || values.count(kKeyActiveTemplate) > 0;
    if (palettes_touched_) view_.insert_or_assign(kKeyLastModified, &stamp_);
  }

  // The safe write of the new text, refused when it grows the store past the size limit
  // (`before`: the store's size now). The fingerprint is recorded before the new text takes
  // the store's name, whatever the outcome.
  Status save(const std::filesystem::path& storage_path, std::size_t before, std::shared_ptr<const std::string> current) {
    if (!saves_keep_the_store()) {
      Result<StorePieces> pieces = make_store_pieces(view_);
      if (pieces && too_large(pieces->size, before)) return make_error(store_too_large_text(pieces->size));
      return save_store_pieces(storage_path, std::move(pieces), std::move(current));
    }
    SaveAhead how;
    how.write_ahead_limit = std::max(kMaxStoreBytes, before);
    how.accept = [before](const StoreText& made) -> Status {
      if (too_large(made.text->size(), before)) return make_error(store_too_large_text(made.text->size()));
      return {};
    };
    how.before_replacing = [this](const StoreText* made) { record(made); };
    how.current = std::move(current);
    return save_store_view_ahead(storage_path, view_, std::move(how));
  }

 private:
  // A store past the size limit is not grown further; a write that shrinks it still goes.
  static bool too_large(std::size_t size, std::size_t before) { return size > kMaxStoreBytes && size > before; }

  // From the text just made (a store that cannot be written: the values themselves). A
  // write of other keys carries the palettes on disk along unread: whatever another program
  // put there is still news to the page, so the fingerprint stays as it was.
  void record(const StoreText* made) {
    if (!palettes_touched_) return;
    if (made)
      record_templates_of(StoreDocument::from_written(made->text, made->spans));
    else
      (void)templates_changed(view_);
  }

  const nlohmann::json stamp_ = nlohmann::json(unix_millis_now());
  bool palettes_touched_ = false;
  StorageView view_;
};

}  // namespace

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
  NewStoreText made(known->doc, values);
  const std::shared_ptr<const std::string> before = known->doc.shared_text();
  Status saved = made.save(storage_path, before ? before->size() : 0, known->bytes);
  release_storage_lock(lock.value());
  return saved;
}

Status store_sync_config(const std::filesystem::path& storage_path, std::chrono::milliseconds timeout,
                         const nlohmann::json& config_value) {
  return locked_update(storage_path, timeout, [&](StorageMap& map) { map[kKeySyncConfig] = config_value; });
}

}  // namespace corvella
