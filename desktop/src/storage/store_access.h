// Read and write transactions on storage.json: the unlocked read, setting keys for the
// page, and saving the sync configuration, each under the storage mutex and lock file.
#pragma once

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"

namespace corvella {

// Takes storage_mutex, loads the store without the lock file, releases the mutex.
// Never fails.
StoreDocument read_storage(const std::filesystem::path& storage_path);

// The same, failing (with damaged_store_text) when the store exists but neither it nor its
// backup can be read.
Result<StoreDocument> read_storage_checked(const std::filesystem::path& storage_path);

// The transaction behind storage_set; the caller holds storage_mutex. Takes the lock file
// (busy text after `timeout`), loads, sets every value, stamps corvella_last_modified when
// the palettes or the active palette are among the keys, records the templates
// fingerprint, saves and releases. Errors: the lock texts, damaged_store_text,
// store_too_large_text and those of save_storage.
Status set_storage_values(const std::filesystem::path& storage_path,
                          std::chrono::milliseconds timeout, const StorageMap& values);

// "This change would make the store <n> MiB, past its limit of 40 MiB; nothing was stored":
// set_storage_values refuses a write that makes the store larger than kMaxStoreBytes and larger
// than it was.
std::string store_too_large_text(std::size_t bytes);

// Puts `config_value` under corvella_sync_config in one locked transaction; the caller
// holds storage_mutex. No stamp, no fingerprint.
Status store_sync_config(const std::filesystem::path& storage_path,
                         std::chrono::milliseconds timeout, const nlohmann::json& config_value);

// The current system time as whole milliseconds since 1970-01-01 UTC (0 before 1970).
double unix_millis_now();

}  // namespace corvella
