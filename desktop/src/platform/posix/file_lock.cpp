// flock(2) form of the whole-file lock: one kind of lock in both programs, so that
// util-linux flock and the other program see it.
#include "platform/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvella {

Result<LockFile> LockFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(std::strerror(errno));
  LockFile f;
  f.handle_ = fd;
  return f;
}

bool LockFile::is_open() const { return handle_ >= 0; }

bool LockFile::try_lock() {
  if (handle_ < 0) return false;
  int rc;
  do {
    rc = ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  locked_ = rc == 0;
  return locked_;
}

Status LockFile::lock() {
  if (handle_ < 0) return make_error(std::strerror(EBADF));
  int rc;
  do {
    rc = ::flock(static_cast<int>(handle_), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return make_error(std::strerror(errno));
  locked_ = true;
  return {};
}

void LockFile::unlock() {
  if (handle_ >= 0 && locked_) ::flock(static_cast<int>(handle_), LOCK_UN);
  locked_ = false;
}

void LockFile::close() {
  if (handle_ < 0) return;
  unlock();
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace corvella
