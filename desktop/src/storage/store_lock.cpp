/*
 * Guards the store on two levels: a mutex between the threads of one process, and a file lock
 * between processes that is opened, then acquired by polling or blocking, then released.
 */
#include "storage/store_lock.h"

#include <thread>

#include "storage/store_file.h"

namespace corvella {

std::mutex& storage_mutex() {
  static std::mutex m;
  return m;
}

std::string storage_busy_text(std::chrono::milliseconds timeout) {
  // The cast drops the fraction, so 1500 ms reads as "1s".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return "storage.json is in use by another Corvella process and did not come free within " +
         std::to_string(seconds) + "s";
}

Result<StorageLock> open_storage_lock(const std::filesystem::path& storage_path) {
  auto lock = LockFile::open(storage_lock_path(storage_path));
  if (!lock) return make_error("Lock file open error: " + lock.error());
  return std::move(lock.value());
}

const LockWaitClock& system_lock_wait_clock() {
  static const LockWaitClock clock{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
  return clock;
}

bool acquire_storage_lock(StorageLock& lock, std::chrono::milliseconds timeout, const LockWaitClock& clock) {
  const auto deadline = clock.now() + timeout;
  for (;;) {
    if (lock.try_lock()) return true;
    // Checked only after a failed try, and the pause is not shortened to fit: a 30 ms time-out
    // tries at about 0, 25 and 50 ms.
    if (clock.now() >= deadline) return false;
    clock.sleep(kStorageLockRetry);
  }
}

Status acquire_storage_lock_blocking(StorageLock& lock) {
  if (auto s = lock.lock(); !s) return make_error("File lock error: " + s.error());
  return {};
}

void release_storage_lock(StorageLock& lock) {
  lock.unlock();
  lock.close();
}

}  // namespace corvella
