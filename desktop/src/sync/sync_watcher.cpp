#include "sync/sync_watcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvella {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void DebounceBuffer::touch(Clock::time_point now) {
  if (!has_) first_ = now;
  last_ = now;
  has_ = true;
}

void DebounceBuffer::add(FolderEvent event, Clock::time_point now) {
  touch(now);
  pending_.events.push_back(std::move(event));
}

void DebounceBuffer::add_error(std::string error, Clock::time_point now) {
  touch(now);
  pending_.errors.push_back(std::move(error));
}

std::optional<Clock::time_point> DebounceBuffer::due() const {
  if (!has_) return std::nullopt;
  return std::min(last_ + window_, first_ + 4 * window_);
}

std::optional<FolderBatch> DebounceBuffer::take(Clock::time_point now) {
  std::optional<Clock::time_point> at = due();
  if (!at || now < *at) return std::nullopt;
  FolderBatch out = std::move(pending_);
  pending_ = {};
  has_ = false;
  return out;
}

std::string folder_signature(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::string> lines;
  fs::directory_iterator it(folder, ec);
  if (ec) return "!" + ec.message();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    auto size = it->is_regular_file(e2) ? it->file_size(e2) : 0;
    auto time = it->last_write_time(e2).time_since_epoch().count();
    lines.push_back(it->path().filename().string() + "\t" + std::to_string(size) + "\t" + std::to_string(time));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool batch_runs_cycle(const FolderBatch& batch, OwnWriteStamp& stamp, Clock::time_point now) {
  if (batch.events.empty()) return false;
  std::lock_guard<std::mutex> guard(stamp.mutex);
  auto since = now > stamp.at ? std::chrono::duration_cast<std::chrono::milliseconds>(now - stamp.at)
                              : std::chrono::milliseconds(0);
  return since >= kOwnWriteQuiet;
}

struct SyncFolderWatcher::Shared {
  SyncContext ctx;
  std::shared_ptr<OwnWriteStamp> stamp;
  fs::path folder;
  std::chrono::milliseconds poll_interval;
  std::mutex mutex;
  std::condition_variable wake;
  DebounceBuffer buffer;
  bool stopping = false;
  std::uint64_t arrivals = 0;  // events pushed so far; a new one wakes the loop to re-plan
  std::atomic<int> cycles{0};
  std::thread thread;

  void push(FolderEvent event) {
    std::lock_guard<std::mutex> guard(mutex);
    buffer.add(std::move(event), Clock::now());
    ++arrivals;
    wake.notify_all();
  }

  // Folder events on the debounce thread: batches out after the window, a poll now and then.
  void loop() {
    std::string baseline = folder_signature(folder);
    Clock::time_point stamp_seen = read_stamp();
    Clock::time_point next_poll = Clock::now() + poll_interval;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      Clock::time_point wake_at = next_poll;
      if (auto due = buffer.due()) wake_at = std::min(wake_at, *due);
      std::uint64_t seen = arrivals;
      wake.wait_until(lock, wake_at, [&] { return stopping || arrivals != seen; });
      if (stopping) break;
      Clock::time_point now = Clock::now();
      if (now >= next_poll) {
        next_poll = now + poll_interval;
        lock.unlock();
        std::string sig = folder_signature(folder);
        Clock::time_point stamp_now = read_stamp();
        lock.lock();
        // A push since the last look has read the folder already; only unexplained changes count.
        if (sig != baseline && stamp_now == stamp_seen) buffer.add(FolderEvent{FolderChange::modified, {}}, now);
        baseline = std::move(sig);
        stamp_seen = stamp_now;
      }
      std::optional<FolderBatch> batch = buffer.take(Clock::now());
      if (!batch) continue;
      lock.unlock();
      if (batch_runs_cycle(*batch, *stamp, ctx.clock->steady())) {
        (void)run_sync(ctx, true);  // the outcome reaches no one; the next change tries again
        ++cycles;
        baseline = folder_signature(folder);
      }
      lock.lock();
    }
  }

  Clock::time_point read_stamp() {
    std::lock_guard<std::mutex> guard(stamp->mutex);
    return stamp->at;
  }
};

Result<std::unique_ptr<SyncFolderWatcher>> SyncFolderWatcher::start(const fs::path& folder, SyncContext ctx,
                                                                    std::shared_ptr<OwnWriteStamp> stamp,
                                                                    std::chrono::milliseconds poll_interval) {
  std::unique_ptr<SyncFolderWatcher> w(new SyncFolderWatcher());
  w->folder_ = folder;
  auto shared = std::make_shared<Shared>();
  shared->ctx = std::move(ctx);
  shared->stamp = std::move(stamp);
  shared->folder = folder;
  shared->poll_interval = poll_interval;
  w->shared_ = shared;
  w->watcher_ = std::make_unique<FolderWatcher>();
  std::weak_ptr<Shared> weak = shared;
  Status opened = w->watcher_->open([weak](const FolderEvent& e) {
    if (auto s = weak.lock()) s->push(e);
  });
  if (!opened) return make_error("Debouncer error: " + opened.error());
  if (Status watching = w->watcher_->watch(folder); !watching) return make_error("Watch error: " + watching.error());
  shared->thread = std::thread([shared] { shared->loop(); });
  return w;
}

void SyncFolderWatcher::stop() {
  if (watcher_) watcher_->stop();
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (shared_->thread.joinable()) {
    if (shared_->thread.get_id() == std::this_thread::get_id())
      shared_->thread.detach();
    else
      shared_->thread.join();
  }
}

int SyncFolderWatcher::cycles_run() const { return shared_ ? shared_->cycles.load() : 0; }

SyncFolderWatcher::~SyncFolderWatcher() { stop(); }

Status start_sync_watcher(std::unique_ptr<SyncFolderWatcher>& slot, const fs::path& folder, const SyncContext& ctx,
                          std::shared_ptr<OwnWriteStamp> stamp) {
  Result<std::unique_ptr<SyncFolderWatcher>> started = SyncFolderWatcher::start(folder, ctx, std::move(stamp));
  if (!started) return make_error(started.error());
  if (slot) slot->stop();
  slot = std::move(started).value();
  return {};
}

}  // namespace corvella
