// The store watcher: notices when another process changed the palettes or the active palette
// in storage.json, or the store has news for the user (store_notices.h), and tells the page with
// "sync-templates-changed", after which the page reads the store and the notices again.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "storage/event_sink.h"
#include "base/result.h"

namespace corvella {

inline constexpr std::chrono::milliseconds kStoreWatchThrottle{500};
inline constexpr const char* kTemplatesChangedEvent = "sync-templates-changed";

// Decides which wake-ups lead to a look at the store: only those more than 500 ms after the
// last look (or the start). A wake-up dropped inside that window is made up once when the
// window ends, so that no change is left unannounced.
class WakeThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit WakeThrottle(TimePoint start);
  // A wake-up at `now`: true when the store is to be looked at now.
  bool on_wake(TimePoint now);
  // True, once, when a made-up look is due at `now`.
  bool on_tick(TimePoint now);
  // When the pending made-up look falls due; nothing when none is pending.
  std::optional<TimePoint> due() const;

 private:
  bool passed(TimePoint now) const;
  TimePoint last_look_;
  bool pending_ = false;
};

class StoreWatcher {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `store_folder` is the data folder, `storage_path` the storage.json inside it. The sink
  // receives "sync-templates-changed" with a null payload, on the watcher's thread.
  StoreWatcher(EventSink& sink, std::filesystem::path store_folder,
               std::filesystem::path storage_path, Clock clock = {});
  ~StoreWatcher();  // stops
  StoreWatcher(const StoreWatcher&) = delete;
  StoreWatcher& operator=(const StoreWatcher&) = delete;

  // Starts watching on a thread of its own; call it once the templates fingerprint has been
  // primed (prime_templates_fingerprint). Errors (also sent as error records, target app_lib):
  // "Failed to create storage watcher: …", "Failed to watch storage dir: …".
  Status start();
  // Stops watching and ends the thread. Safe to call more than once.
  void stop();

  // How many wake-ups have been taken in, and how many times the store has been looked at
  // (for tests that wait on the watcher).
  std::size_t wakeups() const;
  std::size_t looks() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvella
