#include "sync/sync_commands.h"

#include <gio/gio.h>

#include "storage/diagnostics.h"
#include "storage/store_lock.h"
#include "storage/sync_config.h"
#include "sync/enable_storage.h"
#include "sync/folder_checks.h"
#include "sync/friendly_error.h"
#include "sync/sync_cycle.h"
#include "sync/sync_folder.h"
#include "sync/sync_watcher.h"

namespace corvella {
namespace fs = std::filesystem;

namespace {

const char* kTarget = "app_lib";

void log_error(int line, std::string text) { log_record(LogLevel::error, kTarget, line, std::move(text)); }

SyncContext context_for(const SyncState& sync, const fs::path& storage_path, const fs::path& root, EventSink* events) {
  SyncContext ctx;
  ctx.storage_path = storage_path;
  ctx.root = root;
  ctx.device_id = sync.config.device_id;
  ctx.device_name = sync.config.device_name;
  ctx.events = events;
  ctx.clock = sync.clock;
  return ctx;
}

SyncStatus disabled_status(const SyncState& sync, bool with_folder) {
  SyncStatus s;
  s.status = kSyncStatusDisabled;
  s.device_name = sync.config.device_name;
  s.folder_path = with_folder ? sync.config.folder_path : std::nullopt;
  s.is_enabled = false;
  return s;
}

// The root as text, with anything that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& p) {
  std::string raw = p.string(), out;
  for (size_t i = 0; i < raw.size();) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= raw.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(raw, i, len);
    i += len;
  }
  return out;
}

// Records a failed cycle of `command` (held under the sync mutex): logs it and keeps the
// user's sentence as the sync error, which is also the command's failure.
Error record_cycle_failure(SyncState& sync, int line, const char* command, const std::string& cause) {
  log_error(line, std::string(command) + " failed: " + cause);
  sync.last_error = friendly_sync_error(cause);
  return make_error(*sync.last_error);
}

}  // namespace

SyncState::SyncState(SyncConfig cfg, const SyncClock& c)
    : config(std::move(cfg)), last_own_write(std::make_shared<OwnWriteStamp>()), clock(&c) {
  last_own_write->at = clock->steady();
}

SyncState::~SyncState() {
  if (folder_watcher) folder_watcher->stop();
}

std::unique_ptr<SyncState> create_sync_state(const fs::path& storage_path) {
  return std::make_unique<SyncState>(load_sync_config(storage_path));
}

void run_startup_sync(SyncState& sync, const fs::path& storage_path, EventSink& events) {
  std::lock_guard<std::mutex> guard(sync.mutex);
  if (!sync.config.is_enabled) return;
  SavedFolderCheck check = check_saved_sync_folder(sync.config.folder_path);
  switch (check.kind) {
    case SavedFolderCheck::Usable: {
      fs::path templates = templates_folder_path(check.path);
      std::error_code ec;
      if (!fs::is_directory(templates, ec)) return;
      SyncContext ctx = context_for(sync, storage_path, check.path, &events);
      if (Status s = start_sync_watcher(sync.folder_watcher, templates, ctx, sync.last_own_write); !s)
        log_error(__LINE__, "Failed to start sync watcher on startup: " + s.error());
      if (Result<SyncStatus> r = run_sync(ctx, true)) sync.last_sync_time = r->last_sync_time;
      return;
    }
    case SavedFolderCheck::Refused: {
      log_record(LogLevel::warn, kTarget, __LINE__, "Saved sync folder refused at startup; sync turned off");
      sync.config.is_enabled = false;
      if (Status s = save_sync_config(storage_path, sync.config); !s)
        log_error(__LINE__, "Could not save sync turned off: " + s.error());
      sync.last_error = check.message;
      return;
    }
    case SavedFolderCheck::Unavailable:
      log_record(LogLevel::warn, kTarget, __LINE__,
                 "Saved sync folder not available at startup; not syncing this session");
      sync.last_error = check.message;
      return;
  }
}

Result<nlohmann::json> sync_get_status(SyncState& sync) {
  std::lock_guard<std::mutex> guard(sync.mutex);
  SyncStatus s;
  s.device_name = sync.config.device_name;
  s.error_message = sync.last_error;
  s.folder_path = sync.config.folder_path;
  s.is_enabled = sync.config.is_enabled;
  s.last_sync_time = sync.last_sync_time;
  s.status = !sync.config.is_enabled ? kSyncStatusDisabled
             : sync.is_syncing       ? kSyncStatusSyncing
             : !sync.last_error      ? kSyncStatusSynced
                                     : kSyncStatusError;
  return sync_status_to_value(s);
}

Result<nlohmann::json> sync_get_config(SyncState& sync) {
  std::lock_guard<std::mutex> guard(sync.mutex);
  return sync_config_to_json(sync.config);
}

Result<nlohmann::json> sync_enable(SyncState& sync, const StorageState& storage, EventSink& events,
                                   const std::string& folder_path, bool existing) {
  fs::path storage_path = storage.path();
  ResolvedFolder resolved = resolve_sync_folder(folder_path);
  if (!resolved.ok) return make_error(resolved.message);
  fs::path root = resolved.path;

  // Picking the "Corvella Sync" folder itself means the folder that holds it.
  std::error_code ec;
  if (root.filename() == kSyncFolderName &&
      (fs::exists(root / kManifestFileName, ec) || fs::exists(root / kTemplatesFolderName, ec)))
    root = root.parent_path();

  if (existing)
    if (std::optional<std::string> refused = check_sync_folder_contents(root)) return make_error(*refused);
  if (Status s = ensure_sync_folder(root); !s) return make_error(s.error());

  std::lock_guard<std::mutex> guard(sync.mutex);
  const std::string root_text = path_text(root);
  const bool folder_changes = sync.config.folder_path != root_text;
  {
    std::lock_guard<std::mutex> store(storage_mutex());
    // The shadow describes the folder it was made with; another folder starts without it.
    if (Status s = enable_sync_storage(storage_path, kStorageLockTimeout, sync.config.device_id,
                                       sync.clock->wall_ms(), folder_changes);
        !s)
      return make_error(s.error());
  }

  SyncConfig before = sync.config;
  sync.config.is_enabled = true;
  sync.config.folder_path = root_text;
  if (Status s = save_sync_config(storage_path, sync.config); !s) {
    sync.config = before;  // nothing was switched: memory keeps what the store says
    return make_error(s.error());
  }

  // A watcher on another folder no longer watches the configured one.
  fs::path templates = templates_folder_path(root);
  if (sync.folder_watcher && sync.folder_watcher->folder() != templates) {
    sync.folder_watcher->stop();
    sync.folder_watcher.reset();
  }

  sync.is_syncing = true;
  sync.last_error.reset();
  SyncContext ctx = context_for(sync, storage_path, root, &events);
  Result<SyncStatus> cycle = run_sync(ctx, true);
  sync.is_syncing = false;
  if (!cycle) {
    return record_cycle_failure(sync, __LINE__, "sync_enable", cycle.error());
  }
  sync.last_sync_time = cycle->last_sync_time;
  sync.last_error.reset();
  if (Status s = start_sync_watcher(sync.folder_watcher, templates, ctx, sync.last_own_write); !s) {
    sync.last_error = s.error();  // the status tells the page that no watcher runs
    return make_error(s.error());
  }
  return sync_status_to_value(*cycle);
}

Result<nlohmann::json> sync_disable(SyncState& sync, const StorageState& storage) {
  fs::path storage_path = storage.path();
  std::lock_guard<std::mutex> guard(sync.mutex);
  if (sync.folder_watcher) {
    sync.folder_watcher->stop();
    sync.folder_watcher.reset();
  }
  sync.config.is_enabled = false;
  sync.last_error.reset();
  sync.is_syncing = false;
  if (Status s = save_sync_config(storage_path, sync.config); !s) return make_error(s.error());
  return sync_status_to_value(disabled_status(sync, true));
}

Result<nlohmann::json> sync_now(SyncState& sync, const StorageState& storage, EventSink& events) {
  fs::path storage_path = storage.path();
  SyncContext ctx;
  {
    std::lock_guard<std::mutex> guard(sync.mutex);
    if (!sync.config.is_enabled) return sync_status_to_value(disabled_status(sync, false));
    if (!sync.config.folder_path) return make_error("No sync folder configured");
    ctx = context_for(sync, storage_path, *sync.config.folder_path, &events);
    sync.is_syncing = true;
    sync.last_error.reset();
  }
  Result<SyncStatus> cycle = run_sync(ctx, true);
  std::lock_guard<std::mutex> guard(sync.mutex);
  sync.is_syncing = false;
  if (!cycle) {
    return record_cycle_failure(sync, __LINE__, "sync_now", cycle.error());
  }
  sync.last_sync_time = cycle->last_sync_time;
  sync.last_error.reset();
  return sync_status_to_value(*cycle);
}

Result<nlohmann::json> sync_push(SyncState& sync, const StorageState& storage, EventSink& events) {
  fs::path storage_path = storage.path();
  SyncContext ctx;
  std::shared_ptr<OwnWriteStamp> stamp;
  {
    std::lock_guard<std::mutex> guard(sync.mutex);
    if (!sync.config.is_enabled) return nlohmann::json(nullptr);
    if (!sync.config.folder_path) return make_error("No sync folder");
    ctx = context_for(sync, storage_path, *sync.config.folder_path, &events);
    stamp = sync.last_own_write;
    sync.is_syncing = true;
    sync.last_error.reset();
  }
  Status pushed = push_sync(ctx, *stamp);
  std::lock_guard<std::mutex> guard(sync.mutex);
  sync.is_syncing = false;
  if (!pushed) {
    return record_cycle_failure(sync, __LINE__, "sync_push", pushed.error());
  }
  sync.last_error.reset();
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> sync_show_folder(SyncState& sync) {
  fs::path root;
  {
    std::lock_guard<std::mutex> guard(sync.mutex);
    if (!sync.config.is_enabled || !sync.config.folder_path) return make_error("Sync is not configured");
    root = *sync.config.folder_path;
  }
  std::error_code ec;
  fs::path target = fs::is_directory(sync_folder_path(root), ec) ? sync_folder_path(root) : root;

  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, &error);
  if (uri) {
    g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
  }
  if (error) {
    log_error(__LINE__, std::string("Could not open the sync folder: ") + error->message);
    g_error_free(error);
    return make_error("The sync folder couldn't be opened.");
  }
  return nlohmann::json(nullptr);
}

}  // namespace corvella
