// The sync commands the page calls and the start-up sync decision. Each command runs on a
// worker thread of the dispatcher (several may run at once) and answers the command's JSON
// result or its exact error text.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/event_sink.h"
#include "base/result.h"
#include "storage/storage_state.h"
#include "sync/sync_state.h"

namespace corvella {

// Start-up, after the data folder exists: the SyncState holding the configuration loaded
// from the store (a fresh disabled one when none is stored).
std::unique_ptr<SyncState> create_sync_state(const std::filesystem::path& storage_path);

// The start-up sync decision, run once after create_sync_state when the configuration says
// sync is on: checks the saved folder; a usable folder holding "Corvella Sync/templates" gets
// the folder watcher and one sync cycle (which ends with "sync-templates-changed"); a refused
// folder switches sync off and saves that; an unavailable one only records the message.
// The cycle blocks for as long as it runs: call this from a worker thread, not the GTK thread.
void run_startup_sync(SyncState& sync, const std::filesystem::path& storage_path, EventSink& events);

// The SyncStatus object.
Result<nlohmann::json> sync_get_status(SyncState& sync);

// The SyncConfig object (deviceId, deviceName, folderPath or null, isEnabled).
Result<nlohmann::json> sync_get_config(SyncState& sync);

// Switches sync on for `folder_path` (`existing`: connect to sync data already there; a
// missing or null argument counts as false). Answers the SyncStatus of its first cycle.
Result<nlohmann::json> sync_enable(SyncState& sync, const StorageState& storage, EventSink& events,
                                   const std::string& folder_path, bool existing);

// Stops the watcher and switches sync off (the folder is kept). Answers the SyncStatus.
Result<nlohmann::json> sync_disable(SyncState& sync, const StorageState& storage);

// Runs one cycle that ends with "sync-templates-changed". Answers the SyncStatus.
Result<nlohmann::json> sync_now(SyncState& sync, const StorageState& storage, EventSink& events);

// The cycle that follows each store write of the palettes; no event. Answers null.
Result<nlohmann::json> sync_push(SyncState& sync, const StorageState& storage, EventSink& events);

// Opens the sync folder in the file manager (no shell involved). Answers null.
Result<nlohmann::json> sync_show_folder(SyncState& sync);

}  // namespace corvella
