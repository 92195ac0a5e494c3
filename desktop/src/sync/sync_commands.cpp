/*
 * Answers the page's sync commands and makes the start-up decision: the configuration is checked
 * first, then the engine runs a cycle where one is due. sync.mutex guards the configuration and
 * the watcher pointer; the progress record has its own mutex, taken second where both are held.
 * sync_enable and the start-up sync keep sync.mutex through their cycle, while sync_now and
 * sync_push fill a SyncContext under it and release it before the cycle runs. A failed cycle is
 * logged with its cause, and the page gets a plainer sentence.
 */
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

// Call with sync.mutex held, since sync_disable changes both the configuration and the progress
// pointer read here. The context keeps the record it was given even if sync.progress is replaced
// later.
SyncContext context_for(const SyncState& sync, const fs::path& storage_path, const fs::path& root, EventSink* events) {
  SyncContext ctx;
  ctx.storage_path = storage_path;
  ctx.root = root;
  ctx.device_id = sync.config.device_id;
  ctx.device_name = sync.config.device_name;
  ctx.events = events;
  ctx.clock = sync.clock;
  ctx.own_writes = sync.own_writes;
  ctx.progress = sync.progress;
  return ctx;
}

// Under the progress mutex.
template <class Change>
void with_progress(SyncState& sync, Change&& change) {
  // sync.progress is itself replaced by sync_disable, so callers hold sync.mutex as well. `change`
  // must not call with_progress again: this mutex is not recursive.
  std::lock_guard<std::mutex> guard(sync.progress->mutex);
  change(*sync.progress);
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
    // The lead byte gives the length of the sequence, and 0 marks a byte that cannot lead one. For
    // 0xC3, c >> 5 is 6, so one continuation byte must follow.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= raw.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    // Only one byte is given up, so a valid character after a broken sequence survives: the bytes
    // C3 41 become U+FFFD and then "A".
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

// A failed cycle of `command` (its outcome is already recorded): logs it and answers the
// user's sentence.
Error cycle_failure(int line, const char* command, const std::string& cause) {
  log_error(line, std::string(command) + " failed: " + cause);
  return make_error(friendly_sync_error(cause));
}

}  // namespace

SyncState::SyncState(SyncConfig cfg, const SyncClock& c) : config(std::move(cfg)), clock(&c) {}

SyncState::~SyncState() {
  // The destructor's body runs before the members are destroyed, so the watcher stops while the
  // rest of the state still exists.
  if (folder_watcher) folder_watcher->stop();
}

std::unique_ptr<SyncState> create_sync_state(const fs::path& storage_path) {
  return std::make_unique<SyncState>(load_sync_config(storage_path));
}

void run_startup_sync(SyncState& sync, const fs::path& storage_path, EventSink& events) {
  // Held through the first cycle too, so commands that need this mutex, sync_get_status included,
  // wait until the start-up sync is done.
  std::lock_guard<std::mutex> guard(sync.mutex);
  if (!sync.config.is_enabled) return;
  SavedFolderCheck check = check_saved_sync_folder(sync.config.folder_path);
  switch (check.kind) {
    case SavedFolderCheck::Usable: {
      fs::path templates = templates_folder_path(check.path);
      std::error_code ec;
      // A usable folder without a templates folder gets no watcher, no cycle and no error, and
      // sync stays switched on. A failed check counts as no folder.
      if (!fs::is_directory(templates, ec)) return;
      SyncContext ctx = context_for(sync, storage_path, check.path, &events);
      // A watcher that does not start is only logged here; the cycle runs all the same and its
      // outcome replaces the recorded error.
      if (Status s = start_sync_watcher(sync.folder_watcher, templates, ctx, sync.folder_poll_interval); !s)
        log_error(__LINE__, "Failed to start sync watcher on startup: " + s.error());
      (void)run_sync(ctx, true);  // its outcome is the status
      return;
    }
    case SavedFolderCheck::Refused: {
      log_record(LogLevel::warn, kTarget, __LINE__, "Saved sync folder refused at startup; sync turned off");
      // Memory is switched off before the save and stays off if the save fails, so the refused
      // folder is not used in this session either way. The folder path is kept.
      sync.config.is_enabled = false;
      if (Status s = save_sync_config(storage_path, sync.config); !s)
        log_error(__LINE__, "Could not save sync turned off: " + s.error());
      with_progress(sync, [&](SyncProgress& p) { p.last_error = check.message; });
      return;
    }
    case SavedFolderCheck::Unavailable:
      log_record(LogLevel::warn, kTarget, __LINE__,
                 "Saved sync folder not available at startup; not syncing this session");
      // The configuration stays as saved, so the next start checks the folder again.
      with_progress(sync, [&](SyncProgress& p) { p.last_error = check.message; });
      return;
  }
}

Result<nlohmann::json> sync_get_status(SyncState& sync) {
  std::lock_guard<std::mutex> guard(sync.mutex);
  SyncStatus s;
  s.device_name = sync.config.device_name;
  s.folder_path = sync.config.folder_path;
  s.is_enabled = sync.config.is_enabled;
  bool running = false;
  with_progress(sync, [&](SyncProgress& p) {
    // An error hides a notice; the notice shows only while there is no error.
    s.error_message = p.last_error ? p.last_error : p.notice;
    s.last_sync_time = p.last_sync_time;
    running = p.running > 0;
  });
  // The order decides. Disabled wins over everything, and a running cycle hides an earlier error.
  // A notice on its own also fills error_message, so with no cycle running it gives the error
  // status.
  s.status = !sync.config.is_enabled ? kSyncStatusDisabled
             : running               ? kSyncStatusSyncing
             : !s.error_message      ? kSyncStatusSynced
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
  // The folder is resolved, checked and created before sync.mutex is taken, so a slow folder does
  // not hold up other commands, and a failure up to here leaves the configuration as it was.
  ResolvedFolder resolved = resolve_sync_folder(folder_path);
  if (!resolved.ok) return make_error(resolved.message);
  // Picking the "Corvella Sync" folder itself means the folder that holds it.
  fs::path root = sync_root_for_choice(folder_path, resolved.path);

  if (existing)
    if (std::optional<std::string> refused = check_sync_folder_contents(root)) return make_error(*refused);
  if (Status s = ensure_sync_folder(root); !s) return make_error(s.error());

  std::lock_guard<std::mutex> guard(sync.mutex);
  const std::string root_text = path_text(root);
  // Also true when no folder was configured yet, because an empty optional differs from any text.
  // The comparison uses path_text's form, which is the form saved below.
  const bool folder_changes = sync.config.folder_path != root_text;
  {
    // Taken after sync.mutex and released at the end of this block. run_sync locks storage_mutex
    // again on this same thread, so holding it until then would deadlock.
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

  // Cleared before the cycle and not after it, because the cycle may leave a new notice of its
  // own.
  with_progress(sync, [](SyncProgress& p) { p.notice.reset(); });
  SyncContext ctx = context_for(sync, storage_path, root, &events);
  Result<SyncStatus> cycle = run_sync(ctx, true);
  // A failed cycle returns before a watcher is started, but sync stays switched on in memory and
  // in the store, so sync_now can try again.
  if (!cycle) return cycle_failure(__LINE__, "sync_enable", cycle.error());
  if (Status s = start_sync_watcher(sync.folder_watcher, templates, ctx, sync.folder_poll_interval); !s) {
    // the status tells the page that no watcher runs
    with_progress(sync, [&](SyncProgress& p) { p.last_error = s.error(); });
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
  // A cycle still finishing reports into the old record, which nothing reads any more.
  auto fresh = std::make_shared<SyncProgress>();
  // Only the time of the last sync carries over. The error, the notice and the count of running
  // cycles start fresh, so a cycle still finishing does not show as syncing.
  with_progress(sync, [&](SyncProgress& p) { fresh->last_sync_time = p.last_sync_time; });
  // The swap waits until with_progress has released the old record's mutex; done inside the
  // callback, it could destroy that mutex while it is locked.
  sync.progress = std::move(fresh);
  // If the save fails the command answers an error, yet the watcher is already stopped and memory
  // already says off.
  if (Status s = save_sync_config(storage_path, sync.config); !s) return make_error(s.error());
  return sync_status_to_value(disabled_status(sync, true));
}

Result<nlohmann::json> sync_now(SyncState& sync, const StorageState& storage, EventSink& events) {
  fs::path storage_path = storage.path();
  SyncContext ctx;
  {
    // Covers only the filling of the context. The cycle runs after the release, so a status call
    // can report it as syncing, and sync_disable may switch sync off while it runs.
    std::lock_guard<std::mutex> guard(sync.mutex);
    if (!sync.config.is_enabled) return sync_status_to_value(disabled_status(sync, false));
    if (!sync.config.folder_path) return make_error("No sync folder configured");
    ctx = context_for(sync, storage_path, *sync.config.folder_path, &events);
    with_progress(sync, [](SyncProgress& p) { p.notice.reset(); });  // the user acted on it
  }
  Result<SyncStatus> cycle = run_sync(ctx, true);
  if (!cycle) return cycle_failure(__LINE__, "sync_now", cycle.error());
  return sync_status_to_value(*cycle);
}

Result<nlohmann::json> sync_push(SyncState& sync, const StorageState& storage, EventSink& events) {
  fs::path storage_path = storage.path();
  SyncContext ctx;
  {
    std::lock_guard<std::mutex> guard(sync.mutex);
    // Sync being off is no error here: store writes ask for a push whether or not sync is on.
    if (!sync.config.is_enabled) return nlohmann::json(nullptr);
    if (!sync.config.folder_path) return make_error("No sync folder");
    // Unlike sync_now, this leaves the notice standing, since a push follows a store write and
    // does not show that the user has read it.
    ctx = context_for(sync, storage_path, *sync.config.folder_path, &events);
  }
  Status pushed = push_sync(ctx);
  if (!pushed) return cycle_failure(__LINE__, "sync_push", pushed.error());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> sync_show_folder(SyncState& sync) {
  fs::path root;
  {
    std::lock_guard<std::mutex> guard(sync.mutex);
    if (!sync.config.is_enabled || !sync.config.folder_path) return make_error("Sync is not configured");
    root = *sync.config.folder_path;
  }
  // The same folders the engine accepts: a link or a file in the place of "Corvella Sync" is
  // refused, never followed.
  Result<OpenFolder> top = open_folder(file_system(), root);
  if (!top) {
    log_error(__LINE__, "Could not open the sync folder: " + top.error());
    return make_error("The sync folder couldn't be opened.");
  }
  Result<FileInfo> inner = top->fs().inspect(top->id(), kSyncFolderName);
  // A missing inner folder is accepted, and the chosen root is then opened in its place. A link or
  // a plain file ends here.
  if (!inner || (inner->kind != FileKind::folder && inner->kind != FileKind::missing)) {
    log_error(__LINE__, std::string("Could not open the sync folder: ") + kSyncFolderName + " is not a folder");
    return make_error("The sync folder couldn't be opened.");
  }
  fs::path target = inner->kind == FileKind::folder ? sync_folder_path(root) : root;

  GError* error = nullptr;
  // One error pointer serves both calls. The launch runs only when a URI was made, so the pointer
  // is still null as GLib requires, and one check afterwards covers either failure. The URI is
  // ours to free.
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
