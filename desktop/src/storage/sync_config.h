// This device's sync configuration: a fresh default, loading it from the store at
// start-up, and saving it back under the store's locks.
#pragma once

#include <filesystem>
#include <string>

#include "storage/records.h"
#include "base/result.h"

namespace corvella {

// A new random version-4 UUID, 36 characters, upper-case hexadecimal digits.
std::string new_device_id();

// This computer's host name, or "Linux PC" when it cannot be read.
std::string this_device_name();

// New id, this computer's name, no folder, sync off. Stores nothing.
SyncConfig default_sync_config();

// The stored corvella_sync_config (read without the lock file), or a fresh default when it
// is missing or unreadable. Never fails; stores nothing.
SyncConfig load_sync_config(const std::filesystem::path& storage_path);

// Takes storage_mutex and stores the configuration with store_sync_config (5 s).
Status save_sync_config(const std::filesystem::path& storage_path, const SyncConfig& config);

}  // namespace corvella
