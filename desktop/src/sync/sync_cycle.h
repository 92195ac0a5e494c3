// One sync cycle: read the folder, merge under the store's locks, save, write the changed
// palette files and the manifest, purge old tombstones and take in cloud clients' copies.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "storage/event_sink.h"
#include "storage/records.h"
#include "base/result.h"
#include "storage/store_limits.h"
#include "storage/store_lock.h"
#include "sync/sync_clock.h"
#include "sync/sync_folder.h"
#include "sync/sync_state.h"
#include "sync/upload_records.h"

namespace corvella {

inline constexpr const char* kAppVersion = "6.3.0";
inline constexpr double kDayMs = 86400000.0;

// What a cycle works on.
struct SyncContext {
  std::filesystem::path storage_path;
  std::filesystem::path root;  // the folder holding "Corvella Sync"
  std::string device_id;
  std::string device_name;
  EventSink* events = nullptr;  // receives "sync-templates-changed"; may be null
  const SyncClock* clock = &system_sync_clock();
  const SyncFaults* faults = nullptr;
  IdMaker make_id;
  std::chrono::milliseconds lock_timeout = kStorageLockTimeout;
  std::shared_ptr<OwnWrites> own_writes;   // records what the cycle writes into the folder; may be null
  std::shared_ptr<SyncProgress> progress;  // receives the cycle's outcome; may be null
  // The store's limits for palettes taken in, and the bytes of palette files one reading takes in.
  std::size_t max_palettes = kMaxStoredPalettes;
  std::size_t max_store_bytes = kMaxStoreBytes;
  std::uintmax_t scan_budget = kMaxScanBytes;
};

// Runs one cycle on the calling thread. Cycles of this process run one at a time. A palette
// file that another computer changed between the cycle's reading and its writing is never
// written over: the cycle reads the folder again (a few times at most) instead. A success may
// carry a warning for the user in `error_message` (with status "error"): palettes held back by
// the store's limits, damaged palettes that are not synced. The outcome goes to `progress`.
Result<SyncStatus> run_sync(const SyncContext& ctx, bool emit_change);

// The cycle that follows a store write of the palettes: no change event.
Status push_sync(const SyncContext& ctx);

// Records a cycle's outcome: the time of a success and its warning, or the user's text of a
// failure (friendly_sync_error).
void record_cycle_outcome(SyncProgress& progress, const Result<SyncStatus>& outcome);

// Empties tombstones 7 days old and deletes those 365 days old. Never fails.
void purge_tombstones(const SyncContext& ctx);

// The same for the records (by id) of a reading of the folder taken earlier in the cycle, with
// the names of the files read under other letters: a file is purged only while it still
// holds the record as read.
void purge_tombstones(const SyncContext& ctx, const std::map<std::string, SyncableTemplate>& records,
                      const std::map<std::string, std::string>& other_case_files);

}  // namespace corvella
