// The host's access to storage.json: the lock file waited for at most 5 seconds, and the
// palette state in the shape the browser extension receives.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"

namespace corvella {

// What a read hands to the request handlers.
struct PaletteState {
  nlohmann::json templates = nlohmann::json::array();  // extension shape, tombstones removed
  std::string active_template_id;                       // empty when missing or not text
  double last_modified = 0;                             // 0 when missing or not a number
};

// The store path of the host: storage.json in the same data folder as the desktop program.
// Empty when the user's data folder cannot be found.
std::filesystem::path host_storage_path();

// Runs `action` while holding the exclusive lock on storage.json.lock. Like the store's other
// callers it waits at most 5 seconds for another holder, so that a lock kept for ever cannot
// hang the host. Errors: "Lock file open error: …", the store's busy text ("storage.json is in
// use by another Corvella process and did not come free within 5s").
Status with_storage_lock(const std::filesystem::path& storage_path, const std::function<void()>& action,
                         const LockWaitClock& clock = system_lock_wait_clock());

// The stamp of a loaded store: corvella_last_modified when a number, else 0.
double stored_last_modified(const StorageMap& map);

// The palette state of a loaded store (taken apart to build it).
PaletteState palette_state_of(StorageMap map);

// Loads the store under the lock file; the lock's error text when it cannot be had.
Result<PaletteState> read_palette_state(const std::filesystem::path& storage_path,
                                        const LockWaitClock& clock = system_lock_wait_clock());

// Stored palettes in the extension's shape ("colors", "id", "isLocked", "name"; colours with
// their seven keys), values copied as stored; entries whose "deleted" is true are left out.
nlohmann::json to_extension_templates(nlohmann::json list);
nlohmann::json to_extension_template(nlohmann::json value);
nlohmann::json to_extension_color(nlohmann::json value);

}  // namespace corvella
