// The store file storage.json: its key table, strict reading, loading with backup
// recovery, and saving by a complete temporary file and a rename, the old file kept as the backup.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/json_writer.h"
#include "storage/known_store.h"
#include "storage/store_document.h"

namespace corvella {

// One value of the store as it is about to be written: a tree to write, a text already in the
// stored layout written as it is, or a list whose items are given as texts in the stored
// layout (two levels deep).
struct StoreEntryRef {
  StoreEntryRef(const nlohmann::json* tree) : value(tree) {}
  // A tree whose text is expected to take about `expected_size` bytes (room made ahead).
  StoreEntryRef(const nlohmann::json* tree, std::size_t expected_size) : value(tree), expected_size(expected_size) {}
  explicit StoreEntryRef(std::string_view stored_text) : text(stored_text) {}
  explicit StoreEntryRef(const std::vector<std::string_view>* item_texts) : items(item_texts) {}
  const nlohmann::json* value = nullptr;
  std::string_view text;
  const std::vector<std::string_view>* items = nullptr;
  std::size_t expected_size = 0;
};

// The store as it is about to be written: keys in byte order, values borrowed from maps and
// documents that outlive the view (so that a write need not copy what it was given).
using StorageView = std::map<std::string_view, StoreEntryRef, std::less<>>;

// A view of every entry of `map`.
StorageView storage_view_of(const StorageMap& map);

// A view of every entry of `doc`, each written back as its stored text.
StorageView storage_view_of(const StoreDocument& doc);

inline constexpr const char* kStorageFileName = "storage.json";

// Keys of the store.
inline constexpr const char* kKeyTemplates = "corvella_templates";
inline constexpr const char* kKeyActiveTemplate = "corvella_active_template";
inline constexpr const char* kKeySettings = "corvella_settings";
inline constexpr const char* kKeyPosition = "corvella_position";
inline constexpr const char* kKeyWindowPosition = "corvella_window_position";
inline constexpr const char* kKeyCopyStats = "corvella_copy_stats";
inline constexpr const char* kKeySuggestions = "corvella_suggestions";
inline constexpr const char* kKeyBarVisible = "corvella_bar_visible";
inline constexpr const char* kKeySeenWelcome = "corvella_seen_welcome";
inline constexpr const char* kKeyLastVersion = "corvella_last_version";
inline constexpr const char* kKeyRecentColors = "corvella_recent_colors";
inline constexpr const char* kKeyLastModified = "corvella_last_modified";
inline constexpr const char* kKeySyncConfig = "corvella_sync_config";
inline constexpr const char* kKeySyncShadow = "corvella_sync_shadow";

// The eleven keys the page may write.
inline constexpr std::array<std::string_view, 11> kPageWritableKeys = {
    "corvella_templates",     "corvella_active_template", "corvella_settings",
    "corvella_position",      "corvella_window_position", "corvella_copy_stats",
    "corvella_suggestions",   "corvella_bar_visible",     "corvella_seen_welcome",
    "corvella_last_version",  "corvella_recent_colors"};

// The three keys that belong to the programs alone (never returned to the page).
inline constexpr std::array<std::string_view, 3> kProgramOwnedKeys = {
    "corvella_last_modified", "corvella_sync_config", "corvella_sync_shadow"};

bool is_page_writable_key(std::string_view key);
bool is_program_owned_key(std::string_view key);

// "Key '<key>' is not writable via IPC".
std::string not_writable_key_text(std::string_view key);

// Companion files: the store path with its extension "json" replaced by
// "json.bak", "json.tmp" and "json.lock".
std::filesystem::path storage_backup_path(const std::filesystem::path& storage_path);
std::filesystem::path storage_temp_path(const std::filesystem::path& storage_path);
std::filesystem::path storage_lock_path(const std::filesystem::path& storage_path);

// The map as the stored text (pretty layout). Fails only on invalid UTF-8 in a text.
Result<std::string> storage_map_to_text(const StorageMap& map);

// The same for a view.
Result<std::string> storage_view_to_text(const StorageView& view);

// A store's new text with where each value lies in it (the document kept after the save).
struct StoreText {
  std::shared_ptr<const std::string> text;
  std::vector<MemberText> spans;
};

// The text of `view`; fails with "Serialize error: " and the cause. `progress` (when given) is
// told what is written so far while a long value is written.
Result<StoreText> make_store_text(const StorageView& view, const JsonProgress* progress = nullptr);

// A store's new text as pieces, for a save that keeps nothing afterwards: the view's stored
// texts borrowed (the view's documents must outlive the pieces), the rest written into `owned`.
struct StorePieces {
  std::deque<std::string> owned;
  std::vector<std::string_view> pieces;
  std::size_t size = 0;
};

// The pieces of the text of `view` (the same bytes as make_store_text); fails as it does.
Result<StorePieces> make_store_pieces(const StorageView& view);

// Reads a store file: its map, or nothing when it is unusable (unreadable, not UTF-8,
// not one JSON object with at least one member, nesting deeper than 127, trailing text).
std::optional<StorageMap> read_storage_file(const std::filesystem::path& path);

// The same, each value kept as its text.
std::optional<StoreDocument> read_storage_document(const std::filesystem::path& path);

// What a load does while a damaged store is kept aside and nothing has been saved since
// (no storage.json, no usable backup, a "storage.json.damaged-…" beside them): a reader is
// told, as at the moment the store was moved aside; only a save of the user's palettes
// starts a new store.
enum class AfterDamage { report, start_new };

// The store, else the backup (warns and restores the store from it), else an empty map.
// For callers that hold the lock file (or are the only writer). A store that exists but
// cannot be read is never taken for an empty one: it is first moved aside under the name
// storage_damaged_name gives (never deleted); then, when the backup is usable, the backup
// is restored; otherwise the load fails with damaged_store_text. While a damaged store is
// kept aside, the load fails the same way unless `after_damage` is start_new: the new store
// then starts from the store this process last read or wrote, when it has one. A restore from
// the backup is told to the user (store_notices.h).
Result<StorageMap> load_storage_checked(const std::filesystem::path& storage_path,
                                        AfterDamage after_damage = AfterDamage::report);
// The same, each value kept as its stored text.
Result<StoreDocument> load_storage_document_checked(const std::filesystem::path& storage_path,
                                                    AfterDamage after_damage = AfterDamage::report);
// The same with the exact bytes of the store file the document was validated from (null
// when it came from elsewhere: the backup, or no store yet).
Result<KnownStore> load_known_store_checked(const std::filesystem::path& storage_path,
                                            AfterDamage after_damage = AfterDamage::report);


// Where a damaged `file` is kept: "<file>.damaged-<UTC time>", with "-2", "-3"… when taken.
std::string storage_damaged_name(std::string_view file_name, std::string_view utc_stamp, int attempt);

// "storage.json could not be read. It was kept as <kept>; nothing was written over it."
// (without the sentence about where when `kept` is empty), with ", and its backup as <backup>"
// after the kept name when the backup was kept aside too.
std::string damaged_store_text(const std::filesystem::path& kept, const std::filesystem::path& kept_backup = {});


// The same for readers that do not hold the lock file: answers from the backup when the
// store is unusable, but moves aside and restores only when the lock file can be taken at
// once. A damaged store without a usable backup fails (with where it was kept, when it
// could be moved aside).
Result<StorageMap> load_storage_unlocked_checked(const std::filesystem::path& storage_path);
Result<StoreDocument> load_storage_document_unlocked_checked(const std::filesystem::path& storage_path);

// load_storage_unlocked_checked, with an empty store in place of the error: for readers that
// only look (the watcher, the sync configuration), never for one that writes back.
StoreDocument load_storage_document_unlocked(const std::filesystem::path& storage_path);

// Writes the store with the safe write: a new temporary file of a random name, flushed; then
// the backup is refreshed with the store as it is on disk (the store file takes the backup's
// name as well, or where the file system keeps no second names a copy is written with the
// safe write; a failure is ignored and leaves the old backup whole); then the new file is
// renamed over storage.json and the folder flushed. Nothing is written when the text cannot
// be made, and nothing is reported saved before the disk has confirmed it. Errors:
// "Serialize error: ", "Write error: ", "Rename error: " followed by the cause.
Status save_storage(const std::filesystem::path& storage_path, const StorageMap& map);

// The same for a view of the store.
Status save_storage_view(const std::filesystem::path& storage_path, const StorageView& view);

// save_storage_view for a caller that has made the store's text itself (`made`; its failure is
// returned as it is). `current`: the store file's bytes as the caller validated them under the
// lock file, for a backup copy where one has to be written (else the file is read again).
// `before_replacing` (when given) runs exactly once: while the disk writes the new text,
// before that text takes the store's name (or before a failure is returned).
Status save_store_text(const std::filesystem::path& storage_path, Result<StoreText> made,
                       std::shared_ptr<const std::string> current = nullptr,
                       const std::function<void()>& before_replacing = nullptr);

// How save_store_view_ahead goes beyond the plain save.
struct SaveAhead {
  // The text is no longer written ahead once it passes this size (the file is removed then),
  // so that a text accept refuses for its size costs no more writing than this.
  std::size_t write_ahead_limit = SIZE_MAX;
  // Runs once the whole text is made, before anything replaces the store; its error stops the
  // save (the new file is removed) and is returned as it is.
  std::function<Status(const StoreText&)> accept;
  // As save_store_text's before_replacing, given the new text (null when it could not be made).
  std::function<void(const StoreText*)> before_replacing;
  // As save_store_text's `current`.
  std::shared_ptr<const std::string> current;
};

// save_storage_view for a long text: its first megabytes go to the new file while the rest is
// made, so that the disk writes them meanwhile. The same bytes reach the same files in the same
// order of flushes and renames as save_store_text(make_store_text(view)), and the text is kept
// as that keeps it; a text that cannot be made or is not accepted leaves no file behind.
Status save_store_view_ahead(const std::filesystem::path& storage_path, const StorageView& view, SaveAhead how = {});

// save_store_text for a text given as pieces, written one after another; nothing is kept in
// memory (the next read of the store reads the file).
Status save_store_pieces(const std::filesystem::path& storage_path, Result<StorePieces> made,
                         std::shared_ptr<const std::string> current = nullptr,
                         const std::function<void()>& before_replacing = nullptr);

}  // namespace corvella
