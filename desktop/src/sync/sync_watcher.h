// The sync folder watcher: the folder's change events, gathered over 500 ms into batches, run
// one sync cycle each unless every file they name holds exactly what this program wrote. A
// slow poll of the folder backs the events up, since cloud-drive mounts often report no change,
// watches the folder again when it went away and came back, and runs a cycle again after one
// that failed once the folder can be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_identity.h"
#include "platform/folder_watcher.h"
#include "base/result.h"
#include "platform/file_identity.h"
#include "sync/sync_cycle.h"
#include "sync/sync_state.h"

namespace corvella {

inline constexpr std::chrono::milliseconds kDebounceWindow{500};
inline constexpr std::chrono::milliseconds kSlowPollInterval{15000};

// One batch handed to the handler: file events, or errors of the watcher.
struct FolderBatch {
  std::vector<FolderEvent> events;
  std::vector<std::string> errors;
};

// Gathers events until none has come for the window (or, under a steady stream, until they
// have waited four windows), then hands them out as one batch. Not thread-safe on its own.
class DebounceBuffer {
 public:
  explicit DebounceBuffer(std::chrono::milliseconds window = kDebounceWindow) : window_(window) {}
  void add(FolderEvent event, std::chrono::steady_clock::time_point now);
  void add_error(std::string error, std::chrono::steady_clock::time_point now);
  // When the pending batch becomes due, or none when nothing is pending.
  std::optional<std::chrono::steady_clock::time_point> due() const;
  // The pending batch when it is due at `now`.
  std::optional<FolderBatch> take(std::chrono::steady_clock::time_point now);

 private:
  void touch(std::chrono::steady_clock::time_point now);
  std::chrono::milliseconds window_;
  FolderBatch pending_;
  std::chrono::steady_clock::time_point first_{}, last_{};
  bool has_ = false;
};

// The folder's entries as the slow poll last saw them, renewed in place by each look: one
// status per entry, taken relative to the opened folder, compared with the record kept.
class FolderLook {
 public:
  // Looks at the folder again: the names whose look differs from the last look's (new, changed
  // or gone; an empty name: the folder itself, when its identity or readability moved).
  std::vector<std::string> look_again(const std::filesystem::path& folder);
  // "device:inode" of the folder, "!<error>" when it cannot be read (empty before the first look).
  const std::string& identity() const { return identity_; }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  struct Entry {
    FileIdentity look;  // a write, a replacement or a change of its times moves it
    std::uint64_t seen = 0;  // the last look that found it
  };
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries_;
  std::string identity_;
  std::uint64_t looks_ = 0;
};

// Whether a batch runs a cycle: not for errors alone, nor when every palette file it names
// holds exactly what this program left there (other names, such as temporary files, are
// never read by a cycle; the rename that completes one is an event of its own).
bool batch_runs_cycle(const FolderBatch& batch, const OwnWrites& own, const std::filesystem::path& templates);

class SyncFolderWatcher {
 public:
  ~SyncFolderWatcher();  // stops it
  // Starts watching `folder`; each batch that passes runs a cycle of `ctx` with the change event.
  // Errors "Debouncer error: …", "Watch error: …".
  static Result<std::unique_ptr<SyncFolderWatcher>> start(const std::filesystem::path& folder, SyncContext ctx,
                                                          std::chrono::milliseconds poll_interval = kSlowPollInterval);
  // Tells the watcher to stop; its thread ends after a cycle it is running.
  void stop();
  const std::filesystem::path& folder() const { return folder_; }
  // Cycles run by this watcher (tests).
  int cycles_run() const;

 private:
  struct Shared;
  SyncFolderWatcher() = default;
  std::filesystem::path folder_;
  std::shared_ptr<Shared> shared_;
};

// Starts a watcher and, when it runs, puts it in the slot in place of an earlier one. On an
// error the slot is left as it was.
Status start_sync_watcher(std::unique_ptr<SyncFolderWatcher>& slot, const std::filesystem::path& folder,
                          const SyncContext& ctx, std::chrono::milliseconds poll_interval = kSlowPollInterval);

}  // namespace corvella
