// StorageState: the path of storage.json, held by the desktop program behind a mutex of
// its own and handed to the storage and sync commands.
#pragma once

#include <filesystem>
#include <mutex>

namespace corvella {

class StorageState {
 public:
  explicit StorageState(std::filesystem::path storage_path);
  StorageState(const StorageState&) = delete;
  StorageState& operator=(const StorageState&) = delete;

  // Holds the state's mutex for as long as it lives (storage_get and storage_set keep it
  // for their whole store operation).
  class Access {
   public:
    const std::filesystem::path& path() const { return *path_; }

   private:
    friend class StorageState;
    Access(std::mutex& m, const std::filesystem::path& p) : lock_(m), path_(&p) {}
    std::unique_lock<std::mutex> lock_;
    const std::filesystem::path* path_;
  };

  Access lock() const;

  // Takes the mutex only to copy the path (the sync commands' use).
  std::filesystem::path path() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
};

}  // namespace corvella
