// Win32 form of the one-folder watcher: ReadDirectoryChangesW with overlapped reads on a
// thread that also waits on an event to stop.
#include "platform/folder_watcher.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace corvella {

// Reports changes in one folder through a callback, using overlapped directory reads. The calls go
// open, watch, stop: open makes the two events, watch opens the folder and starts the thread, and
// stop signals the thread and ends it. On the thread, run issues one read at a time, waits for it
// or for the stop event, and walks the returned entries through deliver. The predicate here also
// accepts both halves of a rename, and rejects removals and overflow.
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

// Takes an explicit length because names in change records are not zero-terminated. The first
// conversion call measures and the second fills; a zero length returns early, as the system call
// treats it as an error.
std::string utf8_of(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so it must be released with LocalFree. A code without a message becomes text such as
  // "error 12345".
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? utf8_of(buffer, static_cast<int>(n)) : "error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::wstring wide_of(const std::filesystem::path& path) { return path.wstring(); }

// Held by both the watcher and its thread. The handles close when the last reference goes, so a
// detached thread can still use them while its callback returns.
struct Shared {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE stop_event = nullptr;
  HANDLE read_event = nullptr;
  std::atomic<bool> stopping{false};
  FolderWatcher::Callback callback;

  ~Shared() {
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    if (stop_event) CloseHandle(stop_event);
    if (read_event) CloseHandle(read_event);
  }
};

// Size, attribute, write time and creation time changes all arrive as modified, so one save may
// give several events. Last access is left out, so reading a file is not reported.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

void deliver(Shared& shared, const FILE_NOTIFY_INFORMATION& info) {
  FolderChange change;
  switch (info.Action) {
    case FILE_ACTION_ADDED: change = FolderChange::created; break;
    case FILE_ACTION_REMOVED: change = FolderChange::removed; break;
    case FILE_ACTION_MODIFIED: change = FolderChange::modified; break;
    case FILE_ACTION_RENAMED_OLD_NAME: change = FolderChange::renamed_from; break;
    case FILE_ACTION_RENAMED_NEW_NAME: change = FolderChange::renamed_to; break;
    default: return;
  }
  // FileNameLength counts bytes: 10 bytes are 5 UTF-16 units.
  std::string name = utf8_of(info.FileName, static_cast<int>(info.FileNameLength / sizeof(wchar_t)));
  if (name.empty()) return;
  shared.callback(FolderEvent{change, std::move(name)});
}

// The watcher whose notification thread this is, so that stop() can tell a call from inside
// the callback.
thread_local const Shared* current_watcher = nullptr;

void run(std::shared_ptr<Shared> shared) {
  current_watcher = shared.get();
  // 16384 DWORDs are 64 KB, the largest buffer this call accepts for a folder on a network share.
  std::vector<DWORD> buffer(16 * 1024);  // DWORD-aligned, as the call requires
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
  while (!shared->stopping.load()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = shared->read_event;
    // The event is manual-reset and stays set after a finished read; left set, it would wake the
    // next wait at once.
    ResetEvent(shared->read_event);
    // FALSE limits the watch to the folder's direct entries. Changes made between two reads are
    // kept by the system for the next one.
    if (!ReadDirectoryChangesW(shared->folder, buffer.data(), bytes, FALSE, kNotifyFilter, nullptr,
                               &overlapped, nullptr)) {
      return;
    }
    HANDLE waits[2] = {shared->read_event, shared->stop_event};
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // When both events are set, the wait reports the lower index, the read; the flag is tested too
    // so that stop still wins.
    if (woke != WAIT_OBJECT_0 || shared->stopping.load()) {
      CancelIoEx(shared->folder, &overlapped);
      DWORD ignored = 0;
      // Waits until the cancelled read has really ended. The system may write to buffer and
      // overlapped until then, and both go away when this function returns.
      GetOverlappedResult(shared->folder, &overlapped, &ignored, TRUE);
      return;
    }
    DWORD got = 0;
    if (!GetOverlappedResult(shared->folder, &overlapped, &got, FALSE)) {
      // Too many changes to list: the caller gets an overflow event without a name, and watching
      // goes on.
      if (GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
        shared->callback(FolderEvent{FolderChange::overflow, {}});
        continue;
      }
      return;
    }
    if (got == 0) {  // the system's buffer overflowed: events were lost
      shared->callback(FolderEvent{FolderChange::overflow, {}});
      continue;
    }
    const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
      // The callback may have called stop during the previous entry; the remaining ones are then
      // dropped.
      if (shared->stopping.load()) return;
      deliver(*shared, *info);
      if (info->NextEntryOffset == 0) break;
      // The offset counts from the current entry, not from the start of the buffer, and is 0 on
      // the last one.
      at += info->NextEntryOffset;
    }
  }
}

}  // namespace

// The mutex guards both members; the thread works on its own reference to Shared and does not take
// the mutex itself.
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
  shared->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  shared->read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // If just one event was made, ~Shared closes it on this return.
  if (!shared->stop_event || !shared->read_event) return make_error(system_text(GetLastError()));
  shared->callback = std::move(callback);
  impl_->shared = std::move(shared);
  return {};
}

Status FolderWatcher::watch(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& shared = impl_->shared;
  if (!shared) return make_error("the watcher is not open");
  // Still joinable after the thread has ended by itself, so watching again takes stop and open
  // first.
  if (impl_->thread.joinable()) return make_error("the watcher is already watching a folder");
  // BACKUP_SEMANTICS is required to open a folder at all, and OVERLAPPED lets the read be waited
  // on together with the stop event. Sharing delete lets others rename or remove the folder
  // meanwhile.
  shared->folder = CreateFileW(wide_of(folder).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (shared->folder == INVALID_HANDLE_VALUE) return make_error(system_text(GetLastError()));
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
  // Taken out under the lock, so a second stop finds nothing and returns, and open can start
  // afresh.
  std::shared_ptr<Shared> shared = std::move(impl_->shared);
  std::thread thread = std::move(impl_->thread);
  // The join must happen unlocked: a callback calling is_running would otherwise block on the
  // mutex while stop waits for that callback.
  lock.unlock();
  if (!shared) return;
  // Set before the event, so the thread finds the flag already true when it wakes.
  shared->stopping.store(true);
  SetEvent(shared->stop_event);
  if (thread.joinable()) {
    // A thread cannot join itself. Detaching also lets the watcher be destroyed from inside its
    // own callback.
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
