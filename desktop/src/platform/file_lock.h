// An exclusive whole-file lock on an open file (flock here, LockFileEx on Windows).
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace corvella {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens `path` for writing, creating it when missing and never truncating it, shared
  // for reading, writing and deletion. Error: the system's description.
  static Result<LockFile> open(const std::filesystem::path& path);

  bool is_open() const;
  // One attempt at the exclusive lock over the whole file, without waiting.
  bool try_lock();
  // Waits for the exclusive lock as long as it takes. Error: the system's description.
  Status lock();
  // Releases the lock; errors are ignored.
  void unlock();
  // Releases any lock and closes the file.
  void close();

 private:
  std::intptr_t handle_ = -1;
  bool locked_ = false;
};

}  // namespace corvella
