// Test helper: writes the store in a loop, alternating two known maps, until it is killed.
// usage: store_crash_writer STORAGE_PATH
#include <iostream>

#include "store/crash_maps.h"
#include "storage/store_access.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path path = argv[1];
  const corvella::StorageMap maps[2] = {corvella::testing::crash_map(0), corvella::testing::crash_map(1)};
  // Starts with the second map: the store begins with the first.
  for (unsigned i = 1;; ++i) {
    std::lock_guard<std::mutex> guard(corvella::storage_mutex());
    auto saved = corvella::set_storage_values(path, corvella::kStorageLockTimeout, maps[i % 2]);
    if (!saved) {
      std::cerr << saved.error() << std::endl;
      return 1;
    }
  }
}
