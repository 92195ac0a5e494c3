// The whole-file lock's ownership rules, the same for every platform form.
#include "platform/file_lock.h"

namespace corvella {

LockFile::~LockFile() { close(); }

LockFile::LockFile(LockFile&& other) noexcept : handle_(other.handle_), locked_(other.locked_) {
  other.handle_ = -1;
  other.locked_ = false;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    locked_ = other.locked_;
    other.handle_ = -1;
    other.locked_ = false;
  }
  return *this;
}

}  // namespace corvella
