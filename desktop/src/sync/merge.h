// The three-way merge of the store's palettes with the sync folder's, palette by palette,
// against the shadow (what both sides agreed on at this computer's last sync).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/records.h"
#include "storage/store_limits.h"
#include "storage/store_file.h"
#include "sync/palette_entries.h"
#include "sync/stored_shadow.h"
#include "sync/sync_folder.h"
#include "sync/upload_records.h"

namespace corvella {

enum class SyncAction { NoChange, PushLocal, PullRemote, Conflict };
const char* sync_action_name(SyncAction action);

// The decision for a local palette with a live cloud record.
SyncAction decide_action(const std::string& local, const std::string& remote, const std::optional<std::string>& shadow);

// A change to the shadow: set an entry, or erase it when `state` is none.
struct ShadowChange {
  std::string id;
  std::optional<ShadowState> state;
};

// A record to write into the folder, and the shadow change that may be recorded only once the
// file is written (so a failed write or a crash never marks an unsent edit as synced).
struct Upload {
  SyncableTemplate record;
  ShadowChange on_written;
};

// A damaged store entry replaced by the folder's readable copy: kept whole in a file first.
struct SetAside {
  std::string name;
  nlohmann::json entry;
};

struct MergeResult {
  std::vector<Upload> uploads;
  std::vector<SetAside> set_aside;          // damaged entries the folder's copies replaced
  std::vector<std::string> damaged_names;   // damaged entries kept as they are, not synced
  std::size_t held_back = 0;                // folder palettes left out: the store is at its limit
  std::vector<std::string> consumed_strays;  // stray files whose palettes are now safe in the store
  bool palettes_changed = false;             // the palette list or the active palette changed
  bool shadow_changed = false;               // the shadow differs from the one read
  bool store_changed = false;                // the store must be written back
};

struct MergeEnv {
  std::function<double()> now;  // wall milliseconds
  IdMaker make_id;              // ids of conflict copies and re-identified duplicates
  // The store's limits: palettes taken in from the folder stop there.
  std::size_t max_palettes = kMaxStoredPalettes;
  std::size_t max_bytes = kMaxStoreBytes;
  std::size_t store_bytes = 0;  // the store file's size as loaded
};

// Adds "name:hex" of each colour of a JSON colour list to `keys`.
void collect_color_keys(const nlohmann::json& colors, std::set<std::string>& keys);

// Rewrites corvella_templates, corvella_sync_shadow and corvella_active_template of `map` in
// place and answers what to upload. Never fails.
MergeResult merge_templates(StorageMap& map, const std::map<std::string, SyncableTemplate>& cloud,
                            const std::set<std::string>& skipped_ids, const std::vector<StrayFile>& strays,
                            const std::string& device_id, const MergeEnv& env);

// The same over the store's palettes and shadow given apart, each rewritten in place (entries
// left as their stored texts are unchanged); `rest` holds the active palette.
MergeResult merge_palettes(StoredPalettes& palettes, StoredShadow& shadow, StorageMap& rest,
                           const std::map<std::string, SyncableTemplate>& cloud,
                           const std::set<std::string>& skipped_ids, const std::vector<StrayFile>& strays,
                           const std::string& device_id, const MergeEnv& env);

// Applies shadow changes to the shadow (a second, short store write). Entries set here are
// stamped `now`.
void apply_shadow_changes(StoredShadow& shadow, const std::vector<ShadowChange>& changes, double now);
// The same to the stored shadow of `map`.
void apply_shadow_changes(StorageMap& map, const std::vector<ShadowChange>& changes, double now);

}  // namespace corvella
