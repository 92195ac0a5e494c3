// LockFileEx form of the whole-file lock: exclusive, offset 0, both length halves 0xFFFFFFFF.
#include "platform/file_lock.h"

#include <windows.h>

#include "platform/win32/win_text.h"

namespace corvella {
namespace {

// Locks a whole file between processes through one Win32 handle, kept as an integer where -1 means
// closed. The handle comes from open, and locked_ records whether unlock has anything to release.
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool lock_range(std::intptr_t h, DWORD flags) {
  // The zeroed structure gives offset 0. The range may reach past the end of the file, so an empty
  // file can be locked too.
  OVERLAPPED overlapped{};
  return LockFileEx(as_handle(h), flags, 0, 0xFFFFFFFF, 0xFFFFFFFF, &overlapped) != 0;
}

}  // namespace

Result<LockFile> LockFile::open(const std::filesystem::path& path) {
  // Full sharing lets other processes open the same file and compete for the lock; OPEN_ALWAYS
  // creates it if absent and keeps existing content.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return make_error(win32::last_error_text());
  LockFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

bool LockFile::is_open() const { return handle_ != -1; }

bool LockFile::try_lock() {
  if (!is_open()) return false;
  locked_ = lock_range(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
  return locked_;
}

Status LockFile::lock() {
  if (!is_open()) return make_error(win32::error_text(ERROR_INVALID_HANDLE));
  if (!lock_range(handle_, LOCKFILE_EXCLUSIVE_LOCK)) return make_error(win32::last_error_text());
  locked_ = true;
  return {};
}

void LockFile::unlock() {
  if (is_open() && locked_) UnlockFile(as_handle(handle_), 0, 0, 0xFFFFFFFF, 0xFFFFFFFF);
  locked_ = false;
}

void LockFile::close() {
  if (!is_open()) return;
  // Unlocked explicitly, since Windows may release a closed handle's locks only after a delay.
  unlock();
  CloseHandle(as_handle(handle_));
  handle_ = -1;
}

}  // namespace corvella
