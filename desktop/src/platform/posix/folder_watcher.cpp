// Linux form of the one-folder watcher: inotify, read by a thread that also waits on an eventfd to stop.
#include "platform/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace corvella {

// Reports changes in one folder through a callback. The calls go open, watch, stop: open makes the
// two descriptors, watch adds the folder and starts the thread, and stop wakes and ends that
// thread, after which open may be called again. On the thread, run polls, reads a batch of records
// and passes them to deliver, which makes FolderEvents of them. The predicate here also accepts
// both halves of a rename, and rejects removals and overflow.
bool is_create_or_modify(FolderChange change) {
  switch (change) {
    case FolderChange::created:
    case FolderChange::modified:
    case FolderChange::renamed_from:
    case FolderChange::renamed_to:
      return true;
    default:
      return false;
  }
}

namespace {

std::string system_text(int err) { return std::strerror(err); }

// Owned jointly by the watcher and its thread, so that a thread stopped from inside its own
// callback can finish after the watcher object is gone.
struct Shared {
  int inotify_fd = -1;
  int stop_fd = -1;
  std::atomic<bool> stopping{false};
  FolderWatcher::Callback callback;

  ~Shared() {
    if (inotify_fd >= 0) close(inotify_fd);
    if (stop_fd >= 0) close(stop_fd);
  }
};

// IN_ONLYDIR makes adding the watch fail when the path is not a folder; IN_EXCL_UNLINK drops
// events for files already unlinked but still held open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

void deliver(Shared& shared, const inotify_event& ev) {
  // Tested first because an overflow record carries no name and would be dropped by the empty-name
  // check below.
  if (ev.mask & IN_Q_OVERFLOW) {
    shared.callback(FolderEvent{FolderChange::overflow, {}});
    return;
  }
  // The kernel pads the name with zero bytes and counts them in len: "a.txt" may come with len 16,
  // and strnlen cuts it back to 5.
  std::string name = ev.len > 0 ? std::string(ev.name, strnlen(ev.name, ev.len)) : std::string();
  if (name.empty()) return;  // events about the folder itself
  FolderChange change;
  if (ev.mask & IN_CREATE) {
    change = FolderChange::created;
  } else if (ev.mask & IN_DELETE) {
    change = FolderChange::removed;
  } else if (ev.mask & IN_MOVED_FROM) {
    change = FolderChange::renamed_from;
  } else if (ev.mask & IN_MOVED_TO) {
    change = FolderChange::renamed_to;
  } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
    change = FolderChange::modified;
  } else {
    return;
  }
  shared.callback(FolderEvent{change, std::move(name)});
}

// The watcher whose notification thread this is, so that stop() can tell a call from inside
// the callback.
thread_local const Shared* current_watcher = nullptr;

void run(std::shared_ptr<Shared> shared) {
  current_watcher = shared.get();
  // Records are read in place through a cast, hence the alignment.
  alignas(inotify_event) char buffer[16 * 1024];
  pollfd fds[2] = {{shared->inotify_fd, POLLIN, 0}, {shared->stop_fd, POLLIN, 0}};
  while (!shared->stopping.load()) {
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is looked at before the folder, so events still queued when stop is called are not
    // read.
    if (fds[1].revents != 0 || shared->stopping.load()) return;
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents != 0) return;
      continue;
    }
    ssize_t got = read(shared->inotify_fd, buffer, sizeof buffer);
    if (got < 0) {
      // The descriptor is non-blocking, so a read that finds nothing goes back to poll instead of
      // hanging where stop could not wake it.
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is a 16-byte header plus len bytes, so with len 16 the next one starts 32
      // bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (at > got) break;
      // The callback itself may have called stop; the rest of the batch is then dropped.
      if (shared->stopping.load()) return;
      deliver(*shared, *ev);
    }
  }
}

}  // namespace

// The mutex guards both members. shared is set from open to stop, and thread is joinable from
// watch to stop.
struct FolderWatcher::Impl {
  std::mutex mutex;
  std::shared_ptr<Shared> shared;
  std::thread thread;
};

FolderWatcher::FolderWatcher() : impl_(std::make_unique<Impl>()) {}

FolderWatcher::~FolderWatcher() { stop(); }

Status FolderWatcher::open(Callback callback) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->shared) return make_error("the watcher is already open");
  auto shared = std::make_shared<Shared>();
  shared->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (shared->inotify_fd < 0) return make_error(system_text(errno));
  shared->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The early return drops the only reference, and ~Shared closes the inotify descriptor.
  if (shared->stop_fd < 0) return make_error(system_text(errno));
  shared->callback = std::move(callback);
  impl_->shared = std::move(shared);
  return {};
}

Status FolderWatcher::watch(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& shared = impl_->shared;
  if (!shared) return make_error("the watcher is not open");
  // A thread that has ended by itself is still joinable, so a second watch needs stop and open
  // first.
  if (impl_->thread.joinable()) return make_error("the watcher is already watching a folder");
  if (inotify_add_watch(shared->inotify_fd, folder.c_str(), kWatchMask) < 0) {
    return make_error(system_text(errno));
  }
  try {
    impl_->thread = std::thread(run, shared);
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return {};
}

void FolderWatcher::stop() {
  if (!impl_) return;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Both members are moved out under the lock, so of two simultaneous calls just one gets the
  // thread to join.
  std::shared_ptr<Shared> shared = std::move(impl_->shared);
  std::thread thread = std::move(impl_->thread);
  // Released before the join: a callback that calls is_running needs this mutex, and would
  // otherwise wait for stop while stop waits for it.
  lock.unlock();
  if (!shared) return;
  shared->stopping.store(true);
  // An eventfd takes exactly 8 bytes. Nothing reads the counter back, so it stays readable and
  // poll cannot miss it.
  uint64_t one = 1;
  ssize_t ignored = write(shared->stop_fd, &one, sizeof one);
  (void)ignored;
  if (thread.joinable()) {
    if (current_watcher == shared.get()) {
      thread.detach();  // called from the callback: the thread ends when it returns
    } else {
      thread.join();
    }
  }
}

bool FolderWatcher::is_running() const {
  if (!impl_) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->shared && impl_->thread.joinable() && !impl_->shared->stopping.load();
}

}  // namespace corvella
