// The locks around storage.json: the process-wide storage mutex and the exclusive
// whole-file lock on storage.json.lock shared with the other program.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/file_lock.h"
#include "base/result.h"

namespace corvella {

// Every time-out used with the lock file, and the pause between attempts.
inline constexpr std::chrono::milliseconds kStorageLockTimeout{5000};
inline constexpr std::chrono::milliseconds kStorageLockRetry{25};

// The one mutex that every access to storage.json inside a process holds.
// Lock order: StorageState mutex, storage_mutex, lock file, fingerprint mutex.
std::mutex& storage_mutex();

// "storage.json is in use by another Corvella process and did not come free within 5s"
// (the time-out in whole seconds).
std::string storage_busy_text(std::chrono::milliseconds timeout);

// An open storage.json.lock; closing (or destroying) it releases any lock it holds.
using StorageLock = LockFile;

// Opens storage.json.lock beside the store (created when missing, never truncated).
// Error: "Lock file open error: " followed by the system's description.
Result<StorageLock> open_storage_lock(const std::filesystem::path& storage_path);

// Monotonic time and sleep, injectable for tests.
struct LockWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
const LockWaitClock& system_lock_wait_clock();

// Tries the exclusive lock at once, then every 25 ms until `timeout` has passed.
// The first attempt is always made. True when the lock was taken.
bool acquire_storage_lock(StorageLock& lock, std::chrono::milliseconds timeout,
                          const LockWaitClock& clock = system_lock_wait_clock());

// Waits for the lock without a time-out (the store tool, which a test may hold up on purpose).
// Error: "File lock error: " followed by the system's description.
Status acquire_storage_lock_blocking(StorageLock& lock);

// Releases the range (errors ignored) and closes the handle.
void release_storage_lock(StorageLock& lock);

}  // namespace corvella
