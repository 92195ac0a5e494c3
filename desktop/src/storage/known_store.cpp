#include "storage/known_store.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "json/simd_reader.h"
#include "platform/file_identity.h"
#include "platform/file_ops.h"
#include "storage/packed_text.h"
#include "storage/store_file.h"

namespace corvella {
namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How close to the moment a store was kept a change of the file leaves doubt: files are
// stamped from a clock that moves in ticks, so a second change within the tick after the
// first can carry the same times. Two ticks, or two seconds on file systems that stamp whole
// seconds.
std::int64_t doubt_window_ns(const FileIdentity& id) {
  constexpr std::int64_t second = 1000000000;
  if (id.modified_ns % second == 0 && id.changed_ns % second == 0) return 2 * second + 1;
  std::int64_t tick = 16 * 1000000;
#ifdef __linux__
  timespec res{};
  if (clock_getres(CLOCK_REALTIME_COARSE, &res) == 0) tick = std::int64_t{res.tv_sec} * second + res.tv_nsec;
#endif
  return 2 * tick + 1000000;
}

// A kept store packed small while the program is quiet: the file's bytes, the document's
// text where it is another text than those bytes, and where each value lies in it.
struct Packed {
  std::string bytes;
  std::optional<std::string> doc_text;
  std::vector<MemberText> members;
};

struct Kept {
  std::filesystem::path path;
  FileIdentity identity{};
  std::int64_t seen_ns = 0;  // a moment at which the file held `store.bytes`
  // The backup as it was when the store was kept (nothing: there was none). Taken before the
  // store's bytes were read, or after a save under the lock file, so that a save by another
  // process that the kept store does not hold has always changed it.
  std::optional<FileIdentity> backup;
  KnownStore store;          // empty while packed
  std::optional<Packed> packed;
};

struct Slot {
  std::mutex mutex;
  std::optional<Kept> kept;
};

Slot& slot() {
  static Slot s;
  return s;
}

// Only the system's own file system has the identities this relies on (tests put others).
bool on_system_files() { return &file_system() == &system_file_system(); }

std::optional<FileIdentity> backup_identity_of(const std::filesystem::path& storage_path) {
  return file_identity_of(storage_backup_path(storage_path));
}

void keep(const std::filesystem::path& path, const FileIdentity& id, std::int64_t seen_ns, KnownStore store,
          const std::optional<FileIdentity>& backup) {
  std::lock_guard<std::mutex> guard(slot().mutex);
  slot().kept = Kept{path, id, seen_ns, backup, std::move(store), std::nullopt};
}

// The kept store of `path`, found again as the file's content under a new identity: the same
// store, so the backup it was kept with still tells what came after it.
void keep_again(const std::filesystem::path& path, const FileIdentity& id, std::int64_t seen_ns) {
  std::lock_guard<std::mutex> guard(slot().mutex);
  std::optional<Kept>& k = slot().kept;
  if (!k || k->path != path) return;
  k->identity = id;
  k->seen_ns = seen_ns;
}

std::shared_ptr<const std::string> unpacked(const std::string& packed) {
  std::optional<std::string> text = unpack_text(packed, kJsonTextPadding);
  return text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
}

// The kept store, unpacked first where it was packed; nothing (and nothing kept any more) when
// it no longer unpacks. Called holding the slot's lock.
std::optional<KnownStore> opened(std::optional<Kept>& k) {
  if (k->packed) {
    Packed packed = std::move(*k->packed);
    k->packed.reset();
    std::shared_ptr<const std::string> bytes = unpacked(packed.bytes);
    std::shared_ptr<const std::string> text = packed.doc_text ? unpacked(*packed.doc_text) : bytes;
    if (!bytes || !text) {
      k.reset();
      return std::nullopt;
    }
    k->store = KnownStore{std::move(bytes), StoreDocument::from_written(std::move(text), std::move(packed.members))};
  }
  return k->store;
}

// The kept store when its file has identity `id` and no doubt remains.
std::optional<KnownStore> kept_for(const std::filesystem::path& path, const FileIdentity& id) {
  std::lock_guard<std::mutex> guard(slot().mutex);
  std::optional<Kept>& k = slot().kept;
  if (!k || k->path != path || !(k->identity == id)) return std::nullopt;
  const std::int64_t latest = std::max(id.modified_ns, id.changed_ns);
  if (k->seen_ns - latest < doubt_window_ns(id)) return std::nullopt;
  return opened(k);
}

// The kept store of `path`, whatever the file holds now.
std::optional<KnownStore> kept_of(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(slot().mutex);
  std::optional<Kept>& k = slot().kept;
  if (!k || k->path != path) return std::nullopt;
  return opened(k);
}

}  // namespace

std::optional<KnownStore> read_known_store(const std::filesystem::path& storage_path) {
  const bool cacheable = on_system_files();
  // The moment and identity are taken before the bytes are read: should the file change in
  // between, the identity kept is an older one and the next read reads again.
  const std::int64_t seen = now_ns();
  const std::optional<FileIdentity> id = cacheable ? file_identity_of(storage_path) : std::nullopt;
  if (id) {
    if (auto hit = kept_for(storage_path, *id)) return hit;
    // Too soon to tell by the file's times: compared with the kept bytes as it is read.
    if (auto kept = kept_of(storage_path)) {
      Result<bool> same = file_holds(storage_path, *kept->bytes);
      if (same && *same) {
        keep_again(storage_path, *id, seen);
        return kept;
      }
    }
  }
  const std::optional<FileIdentity> backup = id ? backup_identity_of(storage_path) : std::nullopt;
  Result<std::string> bytes = read_whole_file(storage_path);
  if (!bytes) return std::nullopt;
  auto shared = std::make_shared<const std::string>(std::move(*bytes));
  Result<StoreDocument> doc = StoreDocument::from_bytes(shared);
  if (!doc || doc->empty()) return std::nullopt;
  KnownStore store{std::move(shared), std::move(*doc)};
  if (id) keep(storage_path, *id, seen, store, backup);
  return store;
}

std::shared_ptr<const std::string> known_store_bytes(const std::filesystem::path& storage_path) {
  if (!on_system_files()) return nullptr;
  const std::optional<FileIdentity> id = file_identity_of(storage_path);
  if (!id) return nullptr;
  auto hit = kept_for(storage_path, *id);
  return hit ? hit->bytes : nullptr;
}

std::optional<KnownStore> last_known_store(const std::filesystem::path& storage_path) { return kept_of(storage_path); }

std::optional<KnownStore> kept_store_newer_than_backup(const std::filesystem::path& storage_path) {
  if (!on_system_files()) return std::nullopt;
  const std::optional<FileIdentity> backup = backup_identity_of(storage_path);
  std::lock_guard<std::mutex> guard(slot().mutex);
  std::optional<Kept>& k = slot().kept;
  if (!k || k->path != storage_path || k->backup != backup) return std::nullopt;
  return opened(k);
}

void keep_saved_store(const std::filesystem::path& storage_path, KnownStore store) {
  if (!on_system_files()) return;
  const std::int64_t seen = now_ns();
  const std::optional<FileIdentity> id = file_identity_of(storage_path);
  // An empty object is no store to its readers (they turn to the backup): never kept.
  if (!id || store.doc.empty()) {
    forget_known_store();
    return;
  }
  keep(storage_path, *id, seen, std::move(store), backup_identity_of(storage_path));
}

namespace {
std::atomic<bool> keep_after_save{true};
}  // namespace

void save_without_keeping() { keep_after_save = false; }

bool saves_keep_the_store() { return keep_after_save; }

std::size_t unpacked_known_store_size() {
  std::lock_guard<std::mutex> guard(slot().mutex);
  const std::optional<Kept>& k = slot().kept;
  return k && !k->packed && k->store.bytes ? k->store.bytes->size() : 0;
}

void pack_known_store() {
  std::lock_guard<std::mutex> guard(slot().mutex);
  std::optional<Kept>& k = slot().kept;
  if (!k || k->packed || !k->store.bytes) return;
  const KnownStore& store = k->store;
  const std::shared_ptr<const std::string> text = store.doc.shared_text();
  if (!text) return;
  std::optional<std::string> bytes = pack_text(*store.bytes);
  if (!bytes) return;
  Packed packed{std::move(*bytes), std::nullopt, store.doc.members()};
  if (text != store.bytes) {
    packed.doc_text = pack_text(*text);
    if (!packed.doc_text) return;
  }
  k->packed = std::move(packed);
  k->store = KnownStore{};
}

void forget_known_store() {
  std::lock_guard<std::mutex> guard(slot().mutex);
  slot().kept.reset();
}

}  // namespace corvella
