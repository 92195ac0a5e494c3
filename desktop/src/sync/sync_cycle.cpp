#include "sync/sync_cycle.h"

#include <map>
#include <mutex>

#include "platform/file_ops.h"
#include "storage/content_hash.h"
#include "storage/diagnostics.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "sync/merge.h"

namespace corvella {
namespace fs = std::filesystem;

namespace {

const char* kTarget = "app_lib::sync";

// Cycles of this process run one at a time, so no two write the same temporary file.
std::mutex& cycle_mutex() {
  static std::mutex m;
  return m;
}

void checkpoint(const SyncContext& ctx, std::string_view step) {
  if (ctx.faults && ctx.faults->checkpoint) ctx.faults->checkpoint(step);
}

double now_ms(const SyncContext& ctx) { return ctx.clock->wall_ms(); }

// Loads, changes and saves the store under storage_mutex and the lock file. `change` answers
// whether the palettes changed (then the fingerprint is recorded after the save).
// `change` answers whether the map must be written back; an unchanged store is left as it is.
template <class Change>
Status store_transaction(const SyncContext& ctx, Change&& change) {
  std::lock_guard<std::mutex> guard(storage_mutex());
  Result<StorageLock> lock = open_storage_lock(ctx.storage_path);
  if (!lock) return make_error(lock.error());
  if (!acquire_storage_lock(*lock, ctx.lock_timeout)) {
    lock->close();
    return make_error(storage_busy_text(ctx.lock_timeout));
  }
  Result<StorageMap> loaded = load_storage_checked(ctx.storage_path);
  if (!loaded) {
    release_storage_lock(*lock);
    return make_error(loaded.error());
  }
  StorageMap& map = *loaded;
  Status saved;
  if (change(map)) {
    saved = save_storage(ctx.storage_path, map);
    if (saved) (void)templates_changed(map);
  }
  release_storage_lock(*lock);
  return saved;
}

void write_manifest_entry(SyncManifest& m, const SyncContext& ctx) {
  m.last_synced_at = now_ms(ctx);
  m.devices[ctx.device_id] = DeviceInfo{std::string(kAppVersion), now_ms(ctx), ctx.device_name, kPlatformWord};
}

// The file's content when it is a regular file of the folder (links and special files are
// never read, so never removed).
Result<std::string> read_own_file(const OpenFolder& folder, const std::string& name) {
  return folder.fs().read_file(folder.id(), name, kMaxSyncFileBytes);
}

// Deletes the stray files the merge took in, unless they changed since they were read.
void remove_strays(const SyncContext& ctx, const CloudTemplates& scan, const std::vector<std::string>& consumed) {
  std::map<std::string, const StrayFile*> by_name;
  for (const StrayFile& s : scan.strays) by_name[s.file_name] = &s;
  Result<OpenFolder> folder = open_templates_folder(ctx.root);
  if (!folder) return;
  for (const std::string& name : consumed) {
    auto it = by_name.find(name);
    if (it == by_name.end()) continue;
    Result<std::string> now = read_own_file(*folder, name);
    if (!now || *now != it->second->content) continue;
    log_record(LogLevel::info, kTarget, __LINE__, "Removing conflict copy: Some(\"" + name + "\")");
    (void)folder->fs().remove(folder->id(), name);
  }
  (void)folder->fs().flush_folder(folder->id());
}

}  // namespace

void purge_tombstones(const SyncContext& ctx) {
  Result<CloudTemplates> scan = read_cloud_templates(ctx.root);
  if (!scan) return;
  Result<OpenFolder> folder = open_templates_folder(ctx.root);
  if (!folder) return;
  double now = now_ms(ctx);
  for (const SyncableTemplate& r : scan->records) {
    if (!r.deleted || !r.deleted_at) continue;
    double age_days = (now - *r.deleted_at) / kDayMs;
    if (age_days >= 365.0) {
      const std::string name = r.id + ".json";
      Result<FileInfo> info = folder->fs().inspect(folder->id(), name);
      if (!info || info->kind != FileKind::regular) continue;  // already gone, or not our file
      if (!folder->fs().remove(folder->id(), name)) return;
      (void)folder->fs().flush_folder(folder->id());
    } else if (age_days >= 7.0 && !r.colors.empty()) {
      SyncableTemplate stripped = r;
      stripped.colors.clear();
      if (Status s = write_cloud_template(ctx.root, stripped, ctx.faults); !s)
        log_record(LogLevel::warn, kTarget, __LINE__,
                   "Could not strip the colours from tombstone " + r.id + ": " + s.error());
    }
  }
}

Result<SyncStatus> run_sync(const SyncContext& ctx, bool emit_change) {
  std::lock_guard<std::mutex> serial(cycle_mutex());

  // Scan, before any lock of the store.
  Result<CloudTemplates> scan = read_cloud_templates(ctx.root);
  if (!scan) return make_error(scan.error());
  std::map<std::string, SyncableTemplate> cloud;
  for (const SyncableTemplate& r : scan->records) cloud[r.id] = r;
  checkpoint(ctx, "scanned");

  // Merge under both store locks; a lock that stays busy ends the cycle before it loads.
  MergeResult merged;
  MergeEnv env{[&] { return now_ms(ctx); }, ctx.make_id};
  Status saved = store_transaction(ctx, [&](StorageMap& map) {
    merged = merge_templates(map, cloud, scan->skipped_ids, scan->strays, ctx.device_id, env);
    // Palettes pulled from the folder are a palette write like any other.
    if (merged.palettes_changed) map[kKeyLastModified] = now_ms(ctx);
    return merged.store_changed;
  });
  if (!saved) return make_error(saved.error());
  checkpoint(ctx, "store-saved");

  // Upload, holding no lock of the store.
  std::vector<ShadowChange> written;
  for (const Upload& up : merged.uploads) {
    if (Status s = write_cloud_template(ctx.root, up.record, ctx.faults); !s) {
      log_record(LogLevel::warn, kTarget, __LINE__,
                 "sync: failed to write template " + up.record.id + " to cloud: " + s.error());
      continue;
    }
    written.push_back(up.on_written);
    // The same palette under a name in other letters, read in this cycle, is now superseded.
    if (auto other = scan->other_case_files.find(up.record.id); other != scan->other_case_files.end()) {
      Result<OpenFolder> folder = open_templates_folder(ctx.root);
      Result<std::string> text = folder ? read_own_file(*folder, other->second) : Result<std::string>(make_error(""));
      Result<SyncableTemplate> was = text ? syncable_template_from_json(*text) : Result<SyncableTemplate>(make_error(""));
      if (was && cloud.count(up.record.id) && was->content_hash == cloud[up.record.id].content_hash &&
          was->revision == cloud[up.record.id].revision) {
        (void)folder->fs().remove(folder->id(), other->second);
        (void)folder->fs().flush_folder(folder->id());
      }
    }
    checkpoint(ctx, "uploaded");
  }

  // Only now are the uploaded palettes synced: a second, short store write records them.
  if (!written.empty()) {
    Status confirmed = store_transaction(ctx, [&](StorageMap& map) {
      apply_shadow_changes(map, written, now_ms(ctx));
      return true;
    });
    if (!confirmed)
      log_record(LogLevel::warn, kTarget, __LINE__, "sync: could not record the uploaded palettes: " + confirmed.error());
    checkpoint(ctx, "shadow-recorded");
  }

  // Manifest.
  SyncManifest manifest = load_manifest(ctx.root).value_or(SyncManifest{{}, 0, 2, "1.0"});
  write_manifest_entry(manifest, ctx);
  if (Status s = write_manifest(ctx.root, manifest, ctx.faults); !s)
    return make_error(s.error());
  checkpoint(ctx, "manifest-written");

  purge_tombstones(ctx);
  remove_strays(ctx, *scan, merged.consumed_strays);

  if (emit_change && ctx.events) ctx.events->emit("sync-templates-changed", nullptr);

  SyncStatus status;
  status.status = kSyncStatusSynced;
  status.last_sync_time = now_ms(ctx);
  status.device_name = ctx.device_name;
  status.folder_path = ctx.root.string();
  status.is_enabled = true;
  return status;
}

Status push_sync(const SyncContext& ctx, OwnWriteStamp& stamp) {
  {
    std::lock_guard<std::mutex> guard(stamp.mutex);
    stamp.at = ctx.clock->steady();
  }
  log_record(LogLevel::info, kTarget, __LINE__, "sync_push: starting push sync");
  Result<SyncStatus> r = run_sync(ctx, false);
  if (!r) {
    log_record(LogLevel::warn, kTarget, __LINE__, "sync_push: failed: " + r.error());
    return make_error(r.error());
  }
  log_record(LogLevel::info, kTarget, __LINE__, "sync_push: completed successfully");
  return {};
}

}  // namespace corvella
