#include "storage/store_access.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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

namespace {

// The store's new text as set_storage_values is about to write it (each new value written
// out once, in its place, the stamp added) and the palettes' fingerprint taken from that
// text. A large store has both done on a thread of its own while the caller completes the
// backup. A smaller one has its text made at once and its fingerprint taken when the caller
// waits for it, while the disk writes the store (a thread would cost more than it hides).
class NewStoreText {
 public:
  NewStoreText(const StoreDocument& doc, const StorageMap& values, bool on_thread) : doc_(doc), values_(values) {
    if (on_thread) {
      try {
        worker_ = std::thread([this] {
          make_text();
          record();
        });
        return;
      } catch (const std::system_error&) {
        // no thread to be had: done here
      }
    }
    make_text();
  }
  NewStoreText(const NewStoreText&) = delete;
  NewStoreText& operator=(const NewStoreText&) = delete;
  ~NewStoreText() {
    if (worker_.joinable()) worker_.join();
  }

  // The text, once made.
  Result<StoreText> take() {
    wait_for(made_);
    return std::move(text_);
  }
  // Returns once the fingerprint is recorded.
  void wait_recorded() {
    if (!worker_.joinable() && !recorded_) record();
    wait_for(recorded_);
  }

 private:
  void make_text() {
    for (const auto& [key, value] : values_) {
      // A new value is usually close in size to the one it replaces.
      const std::size_t old_size = doc_.text_of(key).value_or(std::string_view()).size();
      view_.insert_or_assign(key, StoreEntryRef(&value, old_size + old_size / 8 + 64));
    }
    const bool palettes_touched = values_.count(kKeyTemplates) > 0 || values_.count(kKeyActiveTemplate) > 0;
    if (palettes_touched) view_.insert_or_assign(kKeyLastModified, &stamp_);
    Result<StoreText> text = make_store_text(view_);
    if (text) written_ = StoreDocument::from_written(text->text, text->spans);
    std::lock_guard<std::mutex> guard(mutex_);
    text_ = std::move(text);
    made_ = true;
    done_.notify_all();
  }
  // From the palettes' text just made (a store that cannot be written: the values themselves).
  void record() {
    (void)(written_ ? templates_changed(*written_) : templates_changed(view_));
    std::lock_guard<std::mutex> guard(mutex_);
    recorded_ = true;
    done_.notify_all();
  }
  void wait_for(const bool& flag) {
    std::unique_lock<std::mutex> guard(mutex_);
    done_.wait(guard, [&] { return flag; });
  }

  const StoreDocument& doc_;
  const StorageMap& values_;
  const nlohmann::json stamp_ = nlohmann::json(unix_millis_now());
  StorageView view_ = storage_view_of(doc_);
  std::optional<StoreDocument> written_;
  Result<StoreText> text_ = make_error("not made");
  std::mutex mutex_;
  std::condition_variable done_;
  bool made_ = false;
  bool recorded_ = false;
  std::thread worker_;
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
  // The fingerprint is recorded before the new text takes the store's name, whatever the outcome.
  StoreSave save = StoreSave::begin(storage_path, known->bytes);
  constexpr std::size_t kLargeStore = 2 * 1024 * 1024;
  NewStoreText made(known->doc, values, known->bytes && known->bytes->size() >= kLargeStore);
  Status saved = save.finish(made.take(), [&made] { made.wait_recorded(); });
  release_storage_lock(lock.value());
  return saved;
}

Status store_sync_config(const std::filesystem::path& storage_path, std::chrono::milliseconds timeout,
                         const nlohmann::json& config_value) {
  return locked_update(storage_path, timeout, [&](StorageMap& map) { map[kKeySyncConfig] = config_value; });
}

}  // namespace corvella
