#include "sync/sync_watcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_ops.h"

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

namespace {

std::string identity_of(int folder_fd) {
  struct stat self {};
  if (::fstat(folder_fd, &self) != 0) return "?";
  return std::to_string(self.st_dev) + ":" + std::to_string(self.st_ino);
}

}  // namespace

std::vector<std::string> FolderLook::look_again(const fs::path& folder) {
  std::vector<std::string> changed;
  const std::uint64_t look = ++looks_;
  std::string identity;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    identity = "!" + std::system_category().message(errno);
    if (fd >= 0) ::close(fd);
  } else {
    identity = identity_of(fd);
    while (const struct dirent* item = ::readdir(dir)) {
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const FileIdentity now = file_identity_of(st);
      auto known = entries_.find(name);
      if (known == entries_.end()) {
        entries_.emplace(std::string(name), Entry{now, look});
        changed.emplace_back(name);
        continue;
      }
      if (known->second.look != now) {
        known->second.look = now;
        changed.push_back(known->first);
      }
      known->second.seen = look;
    }
    ::closedir(dir);
  }
  if (identity != identity_) changed.emplace_back();
  identity_ = std::move(identity);
  std::erase_if(entries_, [&](const auto& entry) {
    if (entry.second.seen == look) return false;
    changed.push_back(entry.first);
    return true;
  });
  return changed;
}

bool batch_runs_cycle(const FolderBatch& batch, const OwnWrites& own, const fs::path& templates) {
  if (batch.events.empty()) return false;
  Result<OpenFolder> folder = open_folder(file_system(), templates);
  if (!folder) return true;  // gone or unreadable: the cycle finds out and says so
  for (const FolderEvent& e : batch.events) {
    if (e.change == FolderChange::overflow || e.name.empty()) return true;
    if (!e.name.ends_with(".json")) continue;
    if (!own.is_own(*folder, e.name)) return true;
  }
  return false;
}

struct SyncFolderWatcher::Shared : std::enable_shared_from_this<SyncFolderWatcher::Shared> {
  SyncContext ctx;
  fs::path folder;
  std::chrono::milliseconds poll_interval;
  std::mutex mutex;
  std::condition_variable wake;
  DebounceBuffer buffer;
  bool stopping = false;
  std::uint64_t arrivals = 0;  // events pushed so far; a new one wakes the loop to re-plan
  std::atomic<int> cycles{0};
  std::thread thread;
  std::unique_ptr<FolderWatcher> events;  // touched only by start and by the loop's thread
  std::string watched;                    // the identity of the folder the events come from
  FolderLook baseline;                    // the slow poll's last look, touched by start and the loop's thread

  void push(FolderEvent event) {
    std::lock_guard<std::mutex> guard(mutex);
    buffer.add(std::move(event), Clock::now());
    ++arrivals;
    wake.notify_all();
  }

  // Watches the folder as it is now; the error of the system when it cannot.
  Status watch_now(const std::string& identity) {
    auto next = std::make_unique<FolderWatcher>();
    std::weak_ptr<Shared> weak = weak_from_this();
    Status opened = next->open([weak](const FolderEvent& e) {
      if (auto s = weak.lock()) s->push(e);
    });
    if (!opened) return make_error("Debouncer error: " + opened.error());
    if (Status watching = next->watch(folder); !watching) return make_error("Watch error: " + watching.error());
    if (events) events->stop();
    events = std::move(next);
    watched = identity;
    return {};
  }

  bool last_cycle_failed() const {
    if (!ctx.progress) return false;
    std::lock_guard<std::mutex> guard(ctx.progress->mutex);
    return ctx.progress->failed;
  }

  // Folder events on the debounce thread: batches out after the window, a poll now and then.
  void loop() {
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
        std::vector<std::string> names = baseline.look_again(folder);
        // A folder that went away and came back is a new folder: its events need a new watch.
        const std::string& identity = baseline.identity();
        const bool readable = !identity.starts_with("!");
        if (identity != watched && readable) (void)watch_now(identity);
        // The last cycle failed (the folder was out of reach, say, even when it was back before
        // this look, so that nothing in it changed): once the folder can be read, a cycle runs
        // again, and what it does is the status.
        if (readable && names.empty() && last_cycle_failed()) names.emplace_back();
        lock.lock();
        for (std::string& name : names) buffer.add(FolderEvent{FolderChange::modified, std::move(name)}, now);
      }
      std::optional<FolderBatch> batch = buffer.take(Clock::now());
      if (!batch) continue;
      lock.unlock();
      if (!ctx.own_writes || batch_runs_cycle(*batch, *ctx.own_writes, folder)) {
        (void)run_sync(ctx, true);  // the outcome goes to the sync status
        ++cycles;
      }
      lock.lock();
    }
    lock.unlock();
    if (events) events->stop();
  }
};

Result<std::unique_ptr<SyncFolderWatcher>> SyncFolderWatcher::start(const fs::path& folder, SyncContext ctx,
                                                                    std::chrono::milliseconds poll_interval) {
  std::unique_ptr<SyncFolderWatcher> w(new SyncFolderWatcher());
  w->folder_ = folder;
  auto shared = std::make_shared<Shared>();
  shared->ctx = std::move(ctx);
  shared->folder = folder;
  shared->poll_interval = poll_interval;
  (void)shared->baseline.look_again(folder);
  if (Status watching = shared->watch_now(shared->baseline.identity()); !watching) return make_error(watching.error());
  w->shared_ = shared;
  shared->thread = std::thread([shared] { shared->loop(); });
  return w;
}

void SyncFolderWatcher::stop() {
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
                          std::chrono::milliseconds poll_interval) {
  Result<std::unique_ptr<SyncFolderWatcher>> started = SyncFolderWatcher::start(folder, ctx, poll_interval);
  if (!started) return make_error(started.error());
  if (slot) slot->stop();
  slot = std::move(started).value();
  return {};
}

}  // namespace corvella
