// The desktop program's one sync state: this device's configuration, the running folder
// watcher, what this program last wrote into the sync folder and the outcome of the last
// cycle, the last two shared with the folder watcher.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/records.h"
#include "sync/sync_clock.h"

namespace corvella {

class SyncFolderWatcher;
class OpenFolder;

// What this program last left in the sync folder's files, file by file: the SHA-256 of the
// bytes it wrote, or that it removed the file. A change in the folder is this program's own
// only while the file holds exactly that; anything else came from another computer. Its
// mutex is taken alone, never with another lock.
class OwnWrites {
 public:
  void wrote(const std::string& name, std::string_view bytes);
  void removed(const std::string& name);
  // Whether `name` in `folder` (a file of "templates") holds exactly what this program left there.
  bool is_own(const OpenFolder& folder, const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> last_;  // name -> hash of the bytes; none: removed
};

// The outcome of the last cycle that ran, whoever started it (start-up, a command, the folder
// watcher, a change of the store by another program). Its mutex is taken alone or last.
struct SyncProgress {
  std::mutex mutex;
  std::optional<double> last_sync_time;
  std::optional<std::string> last_error;  // the user's text of the last cycle's failure or warning
  // A palette kept aside by a cycle, named to the user until the user next acts on sync.
  std::optional<std::string> notice;
  bool failed = false;  // the last cycle failed: the folder watcher's slow look tries again
  int running = 0;      // cycles running now
};

struct SyncState {
  SyncState(SyncConfig config, const SyncClock& clock = system_sync_clock());
  ~SyncState();  // stops the folder watcher
  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;

  // Lock order: this mutex, then storage_mutex, then storage.json.lock; `progress`'s mutex last.
  std::mutex mutex;
  SyncConfig config;
  std::unique_ptr<SyncFolderWatcher> folder_watcher;
  std::shared_ptr<OwnWrites> own_writes = std::make_shared<OwnWrites>();
  // Replaced (not cleared) when sync is switched off, so a cycle still finishing reports nowhere.
  std::shared_ptr<SyncProgress> progress = std::make_shared<SyncProgress>();
  const SyncClock* clock;  // never null; outlives the state
  // How often the folder watcher looks at the folder itself.
  std::chrono::milliseconds folder_poll_interval{15000};
};

}  // namespace corvella
