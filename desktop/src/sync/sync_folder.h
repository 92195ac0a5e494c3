// The sync folder's layout and files: "Corvella Sync" under the sync root, its manifest and
// one palette file per palette in "templates", each written whole and renamed into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/file_ops.h"
#include "storage/records.h"

namespace corvella {

class OwnWrites;

inline constexpr const char* kSyncFolderName = "Corvella Sync";
inline constexpr const char* kManifestFileName = "manifest.json";
inline constexpr const char* kTemplatesFolderName = "templates";
inline constexpr std::uintmax_t kMaxSyncFileBytes = 1048576;

std::filesystem::path sync_folder_path(const std::filesystem::path& root);
std::filesystem::path templates_folder_path(const std::filesystem::path& root);
std::filesystem::path manifest_path(const std::filesystem::path& root);

// Points where tests break into the folder writes: a write that should fail with a given
// system text, and named steps where a test may stop the cycle (by throwing).
struct SyncFaults {
  std::function<std::optional<std::string>(const std::filesystem::path& target)> write_error;
  std::function<void(std::string_view step)> checkpoint;
};

// A file in "templates" that the merge must not use as a palette under its own name: a cloud
// client's copy ("ID (1).json"), a second file whose name differs only in letter case, or a
// file whose inner id is not its name. Read so that no edit it holds is lost.
struct StrayFile {
  std::string file_name;
  std::string content;                      // as read (empty when unreadable)
  std::optional<SyncableTemplate> record;   // when it holds a valid palette
};

// The palettes read from the folder, by id (upper case).
using CloudRecords = std::map<std::string, SyncableTemplate>;

struct CloudTemplates {
  // Never null, and never changed once handed out: a reading that finds the same palettes
  // hands out the same records, and the next reading starts from them.
  std::shared_ptr<const CloudRecords> records = std::make_shared<const CloudRecords>();
  // Differs between two readings of a folder whose records differ.
  std::uint64_t records_version = 0;
  std::set<std::string> skipped_ids;      // upper-cased names of UUID-named files that could not be used
  std::vector<StrayFile> strays;
  // Records read from a file whose name is not exactly "<ID>.json" (a lower-case name written
  // elsewhere): id -> file name. Once this program has written "<ID>.json", that file is stale.
  std::map<std::string, std::string> other_case_files;
  // UUID-named files left unread because the reading's budget was spent (also in skipped_ids).
  std::size_t deferred = 0;
};

// How many bytes of palette files one reading of the folder takes in: the store's own limit
// and half again (tombstones keep their colours for a week), so a folder far larger than any
// store can hold never fills the memory.
inline constexpr std::uintmax_t kMaxScanBytes = 60u * 1024u * 1024u;

// Creates "Corvella Sync/templates" under the root; a link or file in the place of either
// folder is refused. Error "Failed to create sync folder: …".
Status ensure_sync_folder(const std::filesystem::path& root);

// "Corvella Sync" under the root, and "templates" in it, opened as real folders: a link in
// their place fails with "<name> is not a folder", never followed.
Result<OpenFolder> open_sync_folder(const std::filesystem::path& root);
Result<OpenFolder> open_templates_folder(const std::filesystem::path& root);

// Pretty JSON written over `name` in the folder with the safe write (random temporary name,
// flush, rename, folder flush). `shown_path` is the target as the fault hooks see it.
// Errors "Serialize error: …", "Write error: …", "Rename error: …".
// `own` (when given) records the bytes written.
Status write_json_atomic(const OpenFolder& folder, const std::string& name, const nlohmann::json& value,
                         const SyncFaults* faults, const std::filesystem::path& shown_path, OwnWrites* own = nullptr);

// The same by path (the folder holding `path` is opened by its path).
Status write_json_atomic(const std::filesystem::path& path, const nlohmann::json& value,
                         const SyncFaults* faults = nullptr);

// The manifest written into the real "Corvella Sync" folder.
Status write_manifest(const std::filesystem::path& root, const SyncManifest& manifest,
                      const SyncFaults* faults = nullptr, OwnWrites* own = nullptr);

// Writes the record to templates/<id>.json. Errors: the invalid-id text, "Serialize: …" and
// those of write_json_atomic.
Status write_cloud_template(const std::filesystem::path& root, const SyncableTemplate& record,
                            const SyncFaults* faults = nullptr, OwnWrites* own = nullptr);
// The same into the open "templates" folder under the file name `name`.
Status write_cloud_template_named(const OpenFolder& templates, const std::filesystem::path& root,
                                  const std::string& name, const SyncableTemplate& record,
                                  const SyncFaults* faults = nullptr, OwnWrites* own = nullptr);

// The manifest, or none when missing, oversized, unreadable or corrupt (logged).
std::optional<SyncManifest> load_manifest(const std::filesystem::path& root);

// Every palette file of "templates". Only regular files are read (links and special files
// are skipped with a record). Error "Read templates dir: …" when it cannot be listed or
// "Corvella Sync" or "templates" is no real folder.
Result<CloudTemplates> read_cloud_templates(const std::filesystem::path& root,
                                            std::uintmax_t budget = kMaxScanBytes);

// Forgets the readings kept from earlier calls, so the next reads every file (tests).
void forget_folder_readings();

// The palette in one file of "templates" (id upper case), read as read_cloud_templates reads
// it; none when it is no regular file or is refused.
std::optional<SyncableTemplate> read_cloud_template(const OpenFolder& folder, const std::string& name);

// The first reason a palette read from the folder is refused, or none.
std::optional<std::string> validate_cloud_template(const SyncableTemplate& record);

// The names in "templates" ending ".json" whose stems are no UUIDs, in byte order.
std::vector<std::string> list_non_uuid_files(const std::filesystem::path& root);

}  // namespace corvella
