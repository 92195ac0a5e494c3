// The desktop program's one sync state: this device's configuration, the running folder
// watcher, the outcome of the last command cycle and the own-write stamp the watcher shares.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "storage/records.h"
#include "sync/sync_clock.h"

namespace corvella {

class SyncFolderWatcher;

// When this program last pushed into the sync folder (monotonic); the watcher drops change
// batches that come within 2000 ms of it. Its mutex is taken alone, never with another lock.
struct OwnWriteStamp {
  std::mutex mutex;
  std::chrono::steady_clock::time_point at;
};

struct SyncState {
  SyncState(SyncConfig config, const SyncClock& clock = system_sync_clock());
  ~SyncState();  // stops the folder watcher
  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;

  // Lock order: this mutex, then storage_mutex, then storage.json.lock.
  std::mutex mutex;
  SyncConfig config;
  std::unique_ptr<SyncFolderWatcher> folder_watcher;
  std::optional<double> last_sync_time;
  std::optional<std::string> last_error;
  std::shared_ptr<OwnWriteStamp> last_own_write;
  bool is_syncing = false;
  const SyncClock* clock;  // never null; outlives the state
};

}  // namespace corvella
