#include "storage/store_file.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <ctime>
#include <utility>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "storage/diagnostics.h"
#include "storage/known_store.h"
#include "storage/store_notices.h"

namespace corvella {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& storage_path, const char* extension) {
  std::filesystem::path p = storage_path;
  p.replace_extension(extension);
  return p;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

void warn_recovered() {
  log_record(LogLevel::warn, "app_lib::storage", __LINE__,
             "storage.json corrupt or missing, recovered from backup");
}

void warn_restored_as_last_seen() {
  log_record(LogLevel::warn, "app_lib::storage", __LINE__,
             "storage.json corrupt or missing, restored as this process last read or wrote it");
}

std::string utc_stamp_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Renames a damaged file of the data folder to a free "<name>.damaged-<time>" name and
// flushes the folder. The file's path as kept, or the error.
// `stamp`: the time in the name (a store and its backup kept together share one).
// `first_attempt`: the number to try first (a backup takes its store's, so that the two names
// match).
Result<std::filesystem::path> move_aside(const OpenFolder& folder, const std::filesystem::path& path,
                                         const std::string& stamp, int first_attempt = 1) {
  const std::string name = path.filename().string();
  for (int attempt = first_attempt; attempt < first_attempt + 100; ++attempt) {
    const std::string kept = storage_damaged_name(name, stamp, attempt);
    Result<FileInfo> info = folder.fs().inspect(folder.id(), kept);
    if (!info) return make_error(info.error());
    if (info->kind != FileKind::missing) continue;
    if (Status s = folder.fs().rename(folder.id(), name, kept); !s) return make_error(s.error());
    if (Status s = folder.fs().flush_folder(folder.id()); !s) return make_error(s.error());
    log_record(LogLevel::warn, "app_lib::storage", __LINE__,
               name + " could not be read; it was kept as " + (folder_of(path) / kept).string());
    return folder_of(path) / kept;
  }
  return make_error("no free name to keep " + name);
}

// An unusable file that still holds something: anything but a missing file or an empty
// object ("{}" with blanks around it), which hold nothing that could be lost.
bool holds_something(const OpenFolder& folder, const std::string& name) {
  Result<FileInfo> info = folder.fs().inspect(folder.id(), name);
  if (!info) return true;
  if (info->kind == FileKind::missing) return false;
  if (info->kind != FileKind::regular || info->size > 64) return true;
  Result<std::string> text = folder.fs().read_file(folder.id(), name, 64);
  if (!text) return true;
  std::string packed;
  for (char c : *text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') packed += c;
  return packed != "{}";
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

namespace {

// The store's text as one string.
class StringOut {
 public:
  StringOut(std::string& out, const JsonProgress* progress) : out_(out), progress_(progress) {}
  void text(std::string_view piece) { out_ += piece; }
  bool key(std::string_view key) { return append_json_string(out_, key); }
  bool tree(const nlohmann::json& value) {
    if (value.is_array() && value.size() >= kListInPartsFrom) {
      return append_json_pretty_in_parts(out_, value, 1, list_parts(), progress_);
    }
    return append_json_pretty(out_, value, 1, progress_);
  }
  std::size_t size() const { return out_.size(); }

 private:
  // A list this long (a few hundred palettes: a megabyte and more) is written in parts at once.
  static constexpr std::size_t kListInPartsFrom = 256;
  static std::size_t list_parts() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

  std::string& out_;
  const JsonProgress* progress_;
};

// The store's text as pieces: the view's texts borrowed where they lie, keys and trees written
// into texts of their own.
class PiecesOut {
 public:
  explicit PiecesOut(StorePieces& out) : out_(out) {}
  void text(std::string_view piece) {
    out_.pieces.push_back(piece);
    out_.size += piece.size();
  }
  bool key(std::string_view key) {
    std::string& own = out_.owned.emplace_back();
    if (!append_json_string(own, key)) return false;
    text(own);
    return true;
  }
  bool tree(const nlohmann::json& value) {
    std::string& own = out_.owned.emplace_back();
    if (!append_json_pretty(own, value, 1)) return false;
    text(own);
    return true;
  }
  std::size_t size() const { return out_.size; }

 private:
  StorePieces& out_;
};

// A list one level deep in the stored layout, its items' texts given two levels deep.
template <class Out>
void append_item_texts(Out& out, const std::vector<std::string_view>& items) {
  if (items.empty()) {
    out.text("[]");
    return;
  }
  out.text("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.text(i == 0 ? "\n    " : ",\n    ");
    out.text(items[i]);
  }
  out.text("\n  ]");
}

// The stored text of `view` into `out`; `spans` (when given) receives where each value lies in it.
template <class Out>
Status write_view(const StorageView& view, Out& out, std::vector<MemberText>* spans) {
  if (view.empty()) {
    out.text("{}");
    return {};
  }
  out.text("{");
  bool first = true;
  for (const auto& [key, entry] : view) {
    out.text(first ? "\n  " : ",\n  ");
    first = false;
    if (!out.key(key)) return make_error("invalid UTF-8 in a text value");
    out.text(": ");
    const std::size_t start = out.size();
    if (entry.items) {
      append_item_texts(out, *entry.items);
    } else if (entry.value == nullptr) {
      out.text(entry.text);
    } else if (!out.tree(*entry.value)) {
      return make_error("invalid UTF-8 in a text value");
    }
    if (spans) spans->push_back(MemberText{std::string(key), start, out.size() - start});
  }
  out.text("\n}");
  return {};
}

// The stored text of `view`; `spans` (when given) receives where each value lies in it.
Result<std::string> view_text(const StorageView& view, std::vector<MemberText>* spans,
                              const JsonProgress* progress = nullptr) {
  std::size_t room = 4;
  for (const auto& [key, entry] : view) {
    room += key.size() + entry.text.size() + entry.expected_size + 8;
    if (entry.items)
      for (std::string_view item : *entry.items) room += item.size() + 6;
  }
  std::string text;
  text.reserve(room);
  StringOut out(text, progress);
  if (Status written = write_view(view, out, spans); !written) return make_error(written.error());
  return text;
}

}  // namespace

Result<std::string> storage_view_to_text(const StorageView& view) { return view_text(view, nullptr); }

Result<StoreText> make_store_text(const StorageView& view, const JsonProgress* progress) {
  StoreText out;
  out.spans.reserve(view.size());
  auto text = view_text(view, &out.spans, progress);
  if (!text) return make_error("Serialize error: " + text.error());
  out.text = std::make_shared<const std::string>(std::move(*text));
  return out;
}

Result<StorePieces> make_store_pieces(const StorageView& view) {
  StorePieces out;
  PiecesOut pieces(out);
  if (Status written = write_view(view, pieces, nullptr); !written) return make_error("Serialize error: " + written.error());
  return out;
}

Result<std::string> storage_map_to_text(const StorageMap& map) {
  return storage_view_to_text(storage_view_of(map));
}

std::optional<StoreDocument> read_storage_document(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  auto doc = StoreDocument::from_bytes(std::make_shared<const std::string>(std::move(*bytes)));
  if (!doc || doc.value().empty()) return std::nullopt;
  return std::move(doc.value());
}

std::optional<StorageMap> read_storage_file(const std::filesystem::path& path) {
  auto doc = read_storage_document(path);
  if (!doc) return std::nullopt;
  return doc->to_map();
}

std::string storage_damaged_name(std::string_view file_name, std::string_view utc_stamp, int attempt) {
  std::string out = std::string(file_name) + ".damaged-" + std::string(utc_stamp);
  if (attempt > 1) out += "-" + std::to_string(attempt);
  return out;
}

namespace {

// The newest "<store>.damaged-<time>[-n]" in the folder, when there is one. Called only where
// neither the store nor its backup could be used, so a save since then would have been found.
std::optional<std::filesystem::path> newest_kept_store(const OpenFolder& folder,
                                                       const std::filesystem::path& storage_path) {
  Result<std::vector<std::string>> names = folder.fs().list(folder.id());
  if (!names) return std::nullopt;
  const std::string prefix = storage_damaged_name(storage_path.filename().string(), "", 1);
  // Ordered by the time in the name, then by the number after it.
  auto order_of = [&](const std::string& name) {
    std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    const std::string_view stamp = rest.substr(0, dash);
    long attempt = 1;
    if (dash != std::string_view::npos) attempt = std::strtol(std::string(rest.substr(dash + 1)).c_str(), nullptr, 10);
    return std::make_pair(std::string(stamp), attempt);
  };
  std::optional<std::string> newest;
  for (const std::string& name : *names) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!newest || order_of(*newest) < order_of(name)) newest = name;
  }
  if (!newest) return std::nullopt;
  return folder_of(storage_path) / *newest;
}

// The time and number in the name of a kept store ("<store>.damaged-<time>[-n]"); nothing when
// the name is not one.
std::optional<std::pair<std::string, int>> kept_name_parts(const std::filesystem::path& storage_path,
                                                           const std::filesystem::path& kept_store) {
  const std::string prefix = storage_damaged_name(storage_path.filename().string(), "", 1);
  const std::string name = kept_store.filename().string();
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos) return std::make_pair(rest, 1);
  return std::make_pair(rest.substr(0, dash), std::atoi(rest.c_str() + dash + 1));
}

// The backup kept aside together with the kept store `kept_store` (the same time and number in
// its name), or an empty path.
std::filesystem::path backup_kept_with(const OpenFolder& folder, const std::filesystem::path& storage_path,
                                       const std::filesystem::path& kept_store) {
  const auto parts = kept_name_parts(storage_path, kept_store);
  if (!parts) return {};
  const std::string name =
      storage_damaged_name(storage_backup_path(storage_path).filename().string(), parts->first, parts->second);
  Result<FileInfo> info = folder.fs().inspect(folder.id(), name);
  if (!info || info->kind == FileKind::missing) return {};
  return folder_of(storage_path) / name;
}

}  // namespace

std::string damaged_store_text(const std::filesystem::path& kept, const std::filesystem::path& kept_backup) {
  if (kept.empty()) return "storage.json could not be read; nothing was written over it.";
  std::string text = "storage.json could not be read. It was kept as " + kept.string();
  if (!kept_backup.empty()) text += ", and its backup as " + kept_backup.string();
  return text + "; nothing was written over it.";
}

Result<StoreDocument> load_storage_document_checked(const std::filesystem::path& storage_path,
                                                    AfterDamage after_damage) {
  Result<KnownStore> known = load_known_store_checked(storage_path, after_damage);
  if (!known) return make_error(known.error());
  return std::move(known->doc);
}

Result<KnownStore> load_known_store_checked(const std::filesystem::path& storage_path, AfterDamage after_damage) {
  if (auto known = read_known_store(storage_path)) return std::move(*known);
  Result<OpenFolder> folder = open_folder(file_system(), folder_of(storage_path));
  if (!folder) return KnownStore{};  // no data folder: no store yet
  const std::string store_name = storage_path.filename().string();
  const std::filesystem::path backup_path = storage_backup_path(storage_path);
  const bool store_damaged = holds_something(*folder, store_name);
  auto backup = read_storage_document(backup_path);
  // Where a store is to be put back, the one this process last read or wrote is, when no save
  // came after it: the backup is one save older. Otherwise the backup is the newest store known.
  std::optional<KnownStore> ours;
  if (store_damaged || backup) ours = kept_store_newer_than_backup(storage_path);
  std::filesystem::path kept;
  const std::string stamp = utc_stamp_now();
  if (store_damaged) {
    // Kept before anything is written in its place.
    Result<std::filesystem::path> moved = move_aside(*folder, storage_path, stamp);
    if (!moved) return make_error(damaged_store_text({}) + " (" + moved.error() + ")");
    kept = *moved;
  }
  if (ours && ours->bytes) {
    warn_restored_as_last_seen();
    if (write_file_atomic(*folder, store_name, *ours->bytes)) {
      keep_saved_store(storage_path, *ours);
    } else {
      ours->bytes = nullptr;  // the file is not these bytes
    }
    tell_user_about_store(restored_as_last_seen_text(kept));
    return std::move(*ours);
  }
  if (backup) {
    warn_recovered();
    if (auto bytes = folder->fs().read_file(folder->id(), backup_path.filename().string(), kNoSizeLimit))
      (void)write_file_atomic(*folder, store_name, *bytes);
    tell_user_about_store(restored_from_backup_text(kept));
    return KnownStore{nullptr, std::move(*backup)};
  }
  if (!store_damaged) {
    // No store: a new user, unless a damaged one was kept aside and nothing saved since.
    if (auto earlier = newest_kept_store(*folder, storage_path)) {
      if (after_damage == AfterDamage::report)
        return make_error(damaged_store_text(*earlier, backup_kept_with(*folder, storage_path, *earlier)));
      // The user's palettes start the new store from everything else this process last read or
      // wrote (settings, sync set-up, the page's records), not from nothing.
      if (std::optional<KnownStore> last = last_known_store(storage_path)) return KnownStore{nullptr, std::move(last->doc)};
    }
    return KnownStore{};
  }
  // The backup of a damaged store is kept beside it: the next saves would replace it.
  std::filesystem::path kept_backup;
  if (holds_something(*folder, backup_path.filename().string())) {
    const auto parts = kept_name_parts(storage_path, kept);
    if (Result<std::filesystem::path> moved = move_aside(*folder, backup_path, stamp, parts ? parts->second : 1))
      kept_backup = *moved;
  }
  return make_error(damaged_store_text(kept, kept_backup));
}

Result<StorageMap> load_storage_checked(const std::filesystem::path& storage_path, AfterDamage after_damage) {
  Result<StoreDocument> doc = load_storage_document_checked(storage_path, after_damage);
  if (!doc) return make_error(doc.error());
  return doc.value().to_map();
}

Result<StoreDocument> load_storage_document_unlocked_checked(const std::filesystem::path& storage_path) {
  if (auto known = read_known_store(storage_path)) return std::move(known->doc);
  // Only while no writer of any process is between its load and its save does a reader
  // move files or restore the store.
  auto lock = LockFile::open(storage_lock_path(storage_path));
  if (lock && lock.value().try_lock()) {
    Result<StoreDocument> doc = load_storage_document_checked(storage_path);
    lock.value().close();
    return doc;
  }
  auto backup = read_storage_document(storage_backup_path(storage_path));
  Result<OpenFolder> folder = open_folder(file_system(), folder_of(storage_path));
  const bool store_damaged = folder && holds_something(*folder, storage_path.filename().string());
  // Answered from the store that would be put back: this process's own while no save came after it.
  if (store_damaged || backup) {
    if (std::optional<KnownStore> ours = kept_store_newer_than_backup(storage_path)) return std::move(ours->doc);
  }
  if (backup) {
    warn_recovered();
    return std::move(*backup);
  }
  if (!folder) return StoreDocument{};
  if (store_damaged) return make_error(damaged_store_text({}));
  if (auto earlier = newest_kept_store(*folder, storage_path))
    return make_error(damaged_store_text(*earlier, backup_kept_with(*folder, storage_path, *earlier)));
  return StoreDocument{};
}

Result<StorageMap> load_storage_unlocked_checked(const std::filesystem::path& storage_path) {
  Result<StoreDocument> doc = load_storage_document_unlocked_checked(storage_path);
  if (!doc) return make_error(doc.error());
  return doc.value().to_map();
}

StoreDocument load_storage_document_unlocked(const std::filesystem::path& storage_path) {
  Result<StoreDocument> doc = load_storage_document_unlocked_checked(storage_path);
  return doc ? std::move(doc).value() : StoreDocument{};
}

Status save_storage(const std::filesystem::path& storage_path, const StorageMap& map) {
  return save_storage_view(storage_path, storage_view_of(map));
}

namespace {

// The current store as it is on disk: the bytes kept in memory while the file is certainly
// the one they were read from or written as, else read again; null when there is none.
std::shared_ptr<const std::string> current_store_bytes(const OpenFolder& folder, const std::filesystem::path& storage_path,
                                                       std::shared_ptr<const std::string> current = nullptr) {
  if (!current) current = known_store_bytes(storage_path);
  if (current) return current;
  Result<std::string> read = folder.fs().read_file(folder.id(), storage_path.filename().string(), kNoSizeLimit);
  if (!read) return nullptr;
  return std::make_shared<const std::string>(std::move(*read));
}

// How much of a long new text is made before it goes to the new file (save_store_view_ahead).
constexpr std::size_t kWriteAheadPiece = std::size_t{1} << 20;

// Refreshes the backup with the store as it is on disk: the store file takes the backup's name
// as well, so nothing is written again; where the file system keeps no second names, the
// backup is written as a copy. Either way the new name is made durable by the store's own
// folder flush that follows. A failure leaves the old backup as it was.
void refresh_backup(const OpenFolder& folder, const std::filesystem::path& storage_path,
                    std::shared_ptr<const std::string> current) {
  const std::string backup = storage_backup_path(storage_path).filename().string();
  if (give_second_name(folder, storage_path.filename().string(), backup)) return;
  if (auto bytes = current_store_bytes(folder, storage_path, std::move(current)))
    (void)write_file_atomic(folder, backup, *bytes, false);
}

// Writes the store's new text to a new file; `before_replacing` (when given) runs while the
// disk writes it. Once it is flushed the backup is refreshed, then the new text takes the
// store's name and the folder is flushed.
Status write_store(const OpenFolder& folder, const std::filesystem::path& storage_path, StoreText made,
                   std::shared_ptr<const std::string> current, const std::function<void()>& before_replacing) {
  PendingWrite write = PendingWrite::begin(folder, storage_path.filename().string(), *made.text);
  if (before_replacing) before_replacing();
  Status saved = write.finish(true, [&] { refresh_backup(folder, storage_path, std::move(current)); });
  if (!saved) {
    forget_known_store();
    return saved;
  }
  keep_saved_store(storage_path, KnownStore{made.text, StoreDocument::from_written(made.text, std::move(made.spans))});
  return saved;
}

// The store's folder, opened for a save of `made`. When the text could not be made or the
// folder cannot be opened, the hook still runs (the caller records what it must) and the error
// goes back.
template <class Made>
Result<OpenFolder> open_folder_for_save(const std::filesystem::path& storage_path, const Result<Made>& made,
                                        const std::function<void()>& before_replacing) {
  std::optional<Result<OpenFolder>> folder;
  if (!made) {
    folder.emplace(make_error(made.error()));
  } else {
    folder.emplace(open_folder(file_system(), folder_of(storage_path)));
    if (!*folder) folder.emplace(make_error("Write error: " + folder->error()));
  }
  if (!*folder && before_replacing) before_replacing();
  return std::move(*folder);
}

}  // namespace

Status save_store_pieces(const std::filesystem::path& storage_path, Result<StorePieces> made,
                         std::shared_ptr<const std::string> current, const std::function<void()>& before_replacing) {
  Result<OpenFolder> folder = open_folder_for_save(storage_path, made, before_replacing);
  if (!folder) return make_error(folder.error());
  PendingWrite write = PendingWrite::begin(*folder, storage_path.filename().string(), made->pieces);
  if (before_replacing) before_replacing();
  Status saved = write.finish(true, [&] { refresh_backup(*folder, storage_path, std::move(current)); });
  // Nothing of the new text is kept: the next read reads the file.
  forget_known_store();
  return saved;
}

Status save_store_view_ahead(const std::filesystem::path& storage_path, const StorageView& view, SaveAhead how) {
  Result<OpenFolder> folder = open_folder(file_system(), folder_of(storage_path));
  const std::string name = storage_path.filename().string();
  // The new file, made once the first piece is ready; `passed`: the bytes of the text given to it.
  std::optional<PendingWrite> write;
  std::size_t passed = 0;
  bool ahead = static_cast<bool>(folder);
  const JsonProgress progress{kWriteAheadPiece, [&](std::string_view written) {
    if (!ahead) return;
    if (written.size() > how.write_ahead_limit) {
      ahead = false;
      write.reset();
      return;
    }
    if (!write) write.emplace(PendingWrite::begin(*folder, name, std::vector<std::string_view>{}));
    write->append(written.substr(passed));
    passed = written.size();
  }};
  Result<StoreText> made = make_store_text(view, &progress);
  const auto before_replacing = [&] {
    if (how.before_replacing) how.before_replacing(made ? &*made : nullptr);
  };
  // As save_store_text: a text that cannot be made, then a folder that cannot be opened.
  if (!made || !folder) {
    write.reset();
    before_replacing();
    return make_error(!made ? made.error() : "Write error: " + folder.error());
  }
  if (how.accept) {
    if (Status accepted = how.accept(*made); !accepted) return accepted;
  }
  const std::string_view text = *made->text;
  if (write && ahead) {
    write->append(text.substr(passed));
  } else {
    write.reset();
    write.emplace(PendingWrite::begin(*folder, name, text));
  }
  before_replacing();
  Status saved = write->finish(true, [&] { refresh_backup(*folder, storage_path, std::move(how.current)); });
  if (!saved) {
    forget_known_store();
    return saved;
  }
  keep_saved_store(storage_path, KnownStore{made->text, StoreDocument::from_written(made->text, std::move(made->spans))});
  return saved;
}

Status save_storage_view(const std::filesystem::path& storage_path, const StorageView& view) {
  // Nothing is written when the text cannot be made.
  return save_store_text(storage_path, make_store_text(view));
}

Status save_store_text(const std::filesystem::path& storage_path, Result<StoreText> made,
                       std::shared_ptr<const std::string> current, const std::function<void()>& before_replacing) {
  Result<OpenFolder> folder = open_folder_for_save(storage_path, made, before_replacing);
  if (!folder) return make_error(folder.error());
  return write_store(*folder, storage_path, std::move(*made), std::move(current), before_replacing);
}

}  // namespace corvella
