// The store watcher: inotify wake-ups, a 500 ms throttle with a made-up look, and the
// templates fingerprint that tells other processes' writes from this process's own.
#include "storage/store_watcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/folder_watcher.h"
#include "storage/content_hash.h"
#include "storage/diagnostics.h"
#include "storage/store_access.h"
#include "storage/store_notices.h"

namespace corvella {

WakeThrottle::WakeThrottle(TimePoint start) : last_look_(start) {}

bool WakeThrottle::passed(TimePoint now) const { return now - last_look_ > kStoreWatchThrottle; }

bool WakeThrottle::on_wake(TimePoint now) {
  if (passed(now)) {
    last_look_ = now;
    pending_ = false;
    return true;
  }
  pending_ = true;
  return false;
}

bool WakeThrottle::on_tick(TimePoint now) {
  if (!pending_ || !passed(now)) return false;
  last_look_ = now;
  pending_ = false;
  return true;
}

std::optional<WakeThrottle::TimePoint> WakeThrottle::due() const {
  if (!pending_) return std::nullopt;
  return last_look_ + kStoreWatchThrottle + std::chrono::steady_clock::duration(1);
}

struct StoreWatcher::Impl {
  EventSink& sink;
  std::filesystem::path folder;
  std::filesystem::path storage_path;
  Clock clock;

  FolderWatcher watcher;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::size_t wakes = 0;
  bool stopping = false;
  std::atomic<std::size_t> wakeups{0};
  std::atomic<std::size_t> looks{0};
  std::uint64_t notices_seen = 0;  // store_notices_told() at the last look (the watcher's thread)

  Impl(EventSink& s, std::filesystem::path f, std::filesystem::path p, Clock c)
      : sink(s), folder(std::move(f)), storage_path(std::move(p)), clock(std::move(c)) {
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  }

  void look() {
    const Result<StoreDocument> doc = read_storage_checked(storage_path);
    const bool changed = doc ? templates_changed(*doc) : unreadable_store_changed(doc.error());
    // A notice about the store (a restore, by this look or by any other reader that wrote the
    // store since) reaches the page with the same refresh, even where the palettes read the same.
    const std::uint64_t told = store_notices_told();
    const bool news = told != notices_seen;
    notices_seen = told;
    if (changed || news) sink.emit(kTemplatesChangedEvent, nullptr);
    looks.fetch_add(1);
  }

  void run(WakeThrottle throttle) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (auto due = throttle.due()) {
        // The clock may be a test's own: wait in short steps and read it again.
        auto wait = std::clamp<std::chrono::steady_clock::duration>(
            *due - clock(), std::chrono::milliseconds(1), std::chrono::milliseconds(25));
        wake.wait_for(lock, wait, [&] { return stopping || wakes > 0; });
      } else {
        wake.wait(lock, [&] { return stopping || wakes > 0; });
      }
      if (stopping) return;
      std::size_t woken = wakes;  // wake-ups that came together need one look
      wakes = 0;
      lock.unlock();
      auto now = clock();
      bool go = woken > 0 ? throttle.on_wake(now) : throttle.on_tick(now);
      if (go) look();
      wakeups.fetch_add(woken);
      lock.lock();
    }
  }
};

StoreWatcher::StoreWatcher(EventSink& sink, std::filesystem::path store_folder,
                           std::filesystem::path storage_path, Clock clock)
    : impl_(std::make_unique<Impl>(sink, std::move(store_folder), std::move(storage_path),
                                   std::move(clock))) {}

StoreWatcher::~StoreWatcher() { stop(); }

Status StoreWatcher::start() {
  Impl& impl = *impl_;
  if (impl.thread.joinable()) return {};
  std::string file_name = impl.storage_path.filename().string();
  auto opened = impl.watcher.open([&impl, file_name](const FolderEvent& event) {
    // Lost events may hide a change of the store: they count as a wake-up.
    bool counts = event.change == FolderChange::overflow ||
                  (is_create_or_modify(event.change) && event.name == file_name);
    if (!counts) return;
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      ++impl.wakes;
    }
    impl.wake.notify_one();
  });
  if (!opened.ok()) {
    std::string text = "Failed to create storage watcher: " + opened.error();
    log_record(LogLevel::error, "app_lib", __LINE__, text);
    return make_error(text);
  }
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.stopping = false;
    impl.wakes = 0;
  }
  // Notices kept before watching began reach the page as it starts.
  impl.notices_seen = store_notices_told();
  try {
    // Watching begins now, not whenever the thread gets going.
    impl.thread = std::thread([&impl, throttle = WakeThrottle(impl.clock())] { impl.run(throttle); });
  } catch (const std::system_error& e) {
    impl.watcher.stop();
    std::string text = std::string("Failed to create storage watcher: ") + e.what();
    log_record(LogLevel::error, "app_lib", __LINE__, text);
    return make_error(text);
  }
  auto watching = impl.watcher.watch(impl.folder);
  if (!watching.ok()) {
    stop();
    std::string text = "Failed to watch storage dir: " + watching.error();
    log_record(LogLevel::error, "app_lib", __LINE__, text);
    return make_error(text);
  }
  return {};
}

void StoreWatcher::stop() {
  Impl& impl = *impl_;
  impl.watcher.stop();
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.stopping = true;
  }
  impl.wake.notify_one();
  if (impl.thread.joinable()) impl.thread.join();
}

std::size_t StoreWatcher::wakeups() const { return impl_->wakeups.load(); }

std::size_t StoreWatcher::looks() const { return impl_->looks.load(); }

}  // namespace corvella
