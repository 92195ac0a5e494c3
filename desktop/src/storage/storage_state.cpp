/*
 * Gives out the store's path, either with the mutex held through an Access or as an independent
 * copy.
 */
#include "storage/storage_state.h"

namespace corvella {

StorageState::StorageState(std::filesystem::path storage_path) : path_(std::move(storage_path)) {}

StorageState::Access StorageState::lock() const { return Access(mutex_, path_); }

std::filesystem::path StorageState::path() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return path_;
}

}  // namespace corvella
