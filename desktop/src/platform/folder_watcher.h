// Watches one folder, not recursively, and reports what happens to the entries directly inside it.
// The callback runs on the watcher's own thread, one event at a time; debouncing is left to callers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace corvella {

enum class FolderChange {
  created,       // an entry was added
  modified,      // the contents or the metadata of an entry changed
  removed,       // an entry was deleted
  renamed_from,  // first half of a rename: the entry's old name
  renamed_to,    // second half of a rename: the new name (a replace-by-rename lands here)
  overflow,      // the system dropped events: anything in the folder may have changed; name is empty
};

struct FolderEvent {
  FolderChange change = FolderChange::modified;
  std::string name;  // the entry's name inside the folder, as the system gives its bytes
};

// True for additions and modifications, both halves of a rename counting as modifications.
bool is_create_or_modify(FolderChange change);

class FolderWatcher {
 public:
  using Callback = std::function<void(const FolderEvent&)>;

  FolderWatcher();
  ~FolderWatcher();  // stops the watcher
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Sets up the system's change notification with the callback that will receive the events.
  // The error is the system's description of the failure.
  Status open(Callback callback);

  // Starts watching `folder` (only its own entries) and starts the notification thread.
  // Call once, after open(). The error is the system's description of the failure.
  Status watch(const std::filesystem::path& folder);

  // Stops the notification thread; a callback already running finishes first. Safe to call more
  // than once, and from inside the callback (the thread then ends after the callback returns).
  void stop();

  bool is_running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvella
