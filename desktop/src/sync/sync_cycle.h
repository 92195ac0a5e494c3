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
};

// Runs one cycle on the calling thread. Cycles of this process run one at a time.
Result<SyncStatus> run_sync(const SyncContext& ctx, bool emit_change);

// Stamps the own-write time, then runs a cycle without the change event.
Status push_sync(const SyncContext& ctx, OwnWriteStamp& stamp);

// Empties tombstones 7 days old and deletes those 365 days old. Never fails.
void purge_tombstones(const SyncContext& ctx);

// The same for the records (by id) of a reading of the folder taken earlier in the cycle, with
// the names of the files read under other letters: a file is purged only while it still
// holds the record as read.
void purge_tombstones(const SyncContext& ctx, const std::map<std::string, SyncableTemplate>& records,
                      const std::map<std::string, std::string>& other_case_files);

}  // namespace corvella
