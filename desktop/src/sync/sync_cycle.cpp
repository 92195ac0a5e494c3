#include "sync/sync_cycle.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/file_ops.h"
#include "storage/content_hash.h"
#include "storage/diagnostics.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "sync/friendly_error.h"
#include "sync/merge.h"
#include "sync/sync_notices.h"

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

// Loads the store under storage_mutex and the lock file and hands it to `use`, whose answer
// (the outcome of its save, if any) is returned.
template <class Use>
Status with_locked_store(const SyncContext& ctx, Use&& use) {
  std::lock_guard<std::mutex> guard(storage_mutex());
  Result<StorageLock> lock = open_storage_lock(ctx.storage_path);
  if (!lock) return make_error(lock.error());
  if (!acquire_storage_lock(*lock, ctx.lock_timeout)) {
    lock->close();
    return make_error(storage_busy_text(ctx.lock_timeout));
  }
  Result<StoreDocument> loaded = load_storage_document_checked(ctx.storage_path);
  if (!loaded) {
    release_storage_lock(*lock);
    return make_error(loaded.error());
  }
  Status saved = use(*loaded);
  release_storage_lock(*lock);
  return saved;
}

// The store's values the merge rewrites: the palettes and the shadow as their entries' stored
// texts (as trees where a text does not split into entries), the active palette as a tree.
// They borrow the document's text.
struct MergeableStore {
  StoredPalettes palettes;
  StoredShadow shadow;
  StorageMap rest;
  nlohmann::json last_modified;
};

MergeableStore mergeable_store(const StoreDocument& doc) {
  MergeableStore out;
  if (std::optional<StoredPalettes> texts = stored_palettes_of(doc)) {
    out.palettes = std::move(*texts);
  } else {
    StorageMap trees{{kKeyTemplates, doc.value(kKeyTemplates)}};
    out.palettes = stored_palettes_of(trees);
  }
  out.shadow = StoredShadow::from_text(doc.text_of(kKeySyncShadow));
  if (doc.contains(kKeyActiveTemplate)) out.rest[kKeyActiveTemplate] = doc.value(kKeyActiveTemplate);
  return out;
}

// Saves the view as the store's own save does: the palettes saved are recorded as those seen
// last while the disk writes them (their fingerprint is taken only when a later reading brings
// other palette texts to compare), so the store's watcher takes the cycle's save for its own.
Status save_view(const SyncContext& ctx, const StorageView& view) {
  Result<StoreText> text = make_store_text(view);
  std::optional<StoreDocument> written;
  if (text) written = StoreDocument::from_written(text->text, text->spans);
  return save_store_text(ctx.storage_path, std::move(text), nullptr, [&] {
    if (written) record_templates_of(*written);
  });
}

// Saves `doc` with the merged values in place of those read; every other value goes back as
// the text it was read as, and so does every palette the merge left alone.
Status save_merged(const SyncContext& ctx, const StoreDocument& doc, MergeableStore& merged, bool palettes_changed) {
  std::vector<std::string> written;
  Result<std::vector<std::string_view>> items = item_texts_of(merged.palettes.entries, written);
  if (!items) return make_error("Serialize error: " + items.error());
  Result<std::string> shadow = merged.shadow.text();
  if (!shadow) return make_error("Serialize error: " + shadow.error());
  StorageView view = storage_view_of(doc);
  view.insert_or_assign(std::string_view(kKeyTemplates), StoreEntryRef(&*items));
  view.insert_or_assign(std::string_view(kKeySyncShadow), StoreEntryRef(std::string_view(*shadow)));
  if (auto it = merged.rest.find(kKeyActiveTemplate); it != merged.rest.end())
    view.insert_or_assign(std::string_view(kKeyActiveTemplate), StoreEntryRef(&it->second));
  else
    view.erase(std::string_view(kKeyActiveTemplate));
  // Palettes pulled from the folder are a palette write like any other.
  if (palettes_changed) {
    merged.last_modified = now_ms(ctx);
    view.insert_or_assign(std::string_view(kKeyLastModified), StoreEntryRef(&merged.last_modified));
  }
  return save_view(ctx, view);
}

// Records uploaded palettes in the shadow. Only the shadow is made anew: every other value
// goes back as the text it was read as.
Status record_uploads(const SyncContext& ctx, const std::vector<ShadowChange>& written) {
  return with_locked_store(ctx, [&](const StoreDocument& doc) -> Status {
    StoredShadow shadow = StoredShadow::from_text(doc.text_of(kKeySyncShadow));
    apply_shadow_changes(shadow, written, now_ms(ctx));
    Result<std::string> text = shadow.text();
    if (!text) return make_error("Serialize error: " + text.error());
    StorageView view = storage_view_of(doc);
    view.insert_or_assign(std::string_view(kKeySyncShadow), StoreEntryRef(std::string_view(*text)));
    return save_view(ctx, view);
  });
}

// What the merge reads: the store's palettes, shadow and active palette as stored, and the
// folder's records. The merge is a function of these (its clock and new ids are used only
// for what it changes), so inputs equal to those of a merge that changed nothing would
// change nothing again.
struct MergeInputs {
  std::optional<std::string> templates, shadow, active;
  std::uint64_t records_version = 0;  // the folder's records, as its reading numbers them
  std::set<std::string> skipped_ids;
  std::vector<std::pair<std::string, std::string>> strays;  // file name, content
  // What that merge had to tell the user, told again while nothing changes.
  std::vector<std::string> damaged_names;
  std::size_t held_back = 0;

  bool same_store(const StoreDocument& doc) const {
    return doc.text_of(kKeyTemplates) == templates && doc.text_of(kKeySyncShadow) == shadow &&
           doc.text_of(kKeyActiveTemplate) == active;
  }
  bool same_folder(const CloudTemplates& scan) const {
    if (scan.records_version != records_version || scan.skipped_ids != skipped_ids ||
        scan.strays.size() != strays.size())
      return false;
    for (size_t i = 0; i < strays.size(); ++i)
      if (scan.strays[i].file_name != strays[i].first || scan.strays[i].content != strays[i].second) return false;
    return true;
  }
};

// The inputs of the last merge that changed nothing, per store, folder and device.
struct IdleMerges {
  std::mutex mutex;
  std::map<std::string, MergeInputs> by_place;
};
IdleMerges& idle_merges() {
  static IdleMerges memo;
  return memo;
}
std::string place_key(const SyncContext& ctx) {
  return ctx.storage_path.string() + '\n' + ctx.root.string() + '\n' + ctx.device_id + '\n' +
         std::to_string(ctx.max_palettes) + '\n' + std::to_string(ctx.max_store_bytes);
}

bool merge_is_idle(const MergeResult& r) {
  return !r.store_changed && r.uploads.empty() && r.consumed_strays.empty();
}

std::optional<std::string> owned_text(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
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
    if (folder->fs().remove(folder->id(), name) && ctx.own_writes) ctx.own_writes->removed(name);
  }
  (void)folder->fs().flush_folder(folder->id());
}

}  // namespace

void purge_tombstones(const SyncContext& ctx) {
  Result<CloudTemplates> scan = read_cloud_templates(ctx.root);
  if (!scan) return;
  purge_tombstones(ctx, *scan->records, scan->other_case_files);
}

void purge_tombstones(const SyncContext& ctx, const std::map<std::string, SyncableTemplate>& records,
                      const std::map<std::string, std::string>& other_case_files) {
  std::vector<const SyncableTemplate*> old;
  double now = now_ms(ctx);
  auto age_days = [&](const SyncableTemplate& r) { return (now - *r.deleted_at) / kDayMs; };
  for (const auto& [id, r] : records)
    if (r.deleted && r.deleted_at && (age_days(r) >= 365.0 || (age_days(r) >= 7.0 && !r.colors.empty())))
      old.push_back(&r);
  if (old.empty()) return;
  Result<OpenFolder> folder = open_templates_folder(ctx.root);
  if (!folder) return;
  for (const SyncableTemplate* r : old) {
    // Only a file that still holds the tombstone as read is purged; one changed since (written
    // by this cycle or another computer) waits for the next cycle's reading.
    auto other = other_case_files.find(r->id);
    const std::string read_from = other != other_case_files.end() ? other->second : r->id + ".json";
    std::optional<SyncableTemplate> now_there = read_cloud_template(*folder, read_from);
    if (!now_there || *now_there != *r) continue;
    // Both actions address the file just checked, under its own name.
    const std::string& name = read_from;
    if (age_days(*r) >= 365.0) {
      Result<FileInfo> info = folder->fs().inspect(folder->id(), name);
      if (!info || info->kind != FileKind::regular) continue;  // already gone, or not our file
      if (!folder->fs().remove(folder->id(), name)) return;
      (void)folder->fs().flush_folder(folder->id());
      if (ctx.own_writes) ctx.own_writes->removed(name);
    } else {
      SyncableTemplate stripped = *r;
      stripped.colors.clear();
      if (Status s = write_cloud_template_named(*folder, ctx.root, name, stripped, ctx.faults, ctx.own_writes.get()); !s)
        log_record(LogLevel::warn, kTarget, __LINE__,
                   "Could not strip the colours from tombstone " + r->id + ": " + s.error());
    }
  }
}

namespace {

// Whether the file an upload replaces still holds what the cycle's reading found there: the
// record as read, or no file at all.
bool still_as_read(const OpenFolder& folder, const std::string& name, const SyncableTemplate* as_read) {
  Result<FileInfo> info = folder.fs().inspect(folder.id(), name);
  if (!info) return false;
  if (info->kind == FileKind::missing) return as_read == nullptr;
  if (!as_read) return false;
  std::optional<SyncableTemplate> now = read_cloud_template(folder, name);
  return now && *now == *as_read;
}

struct CycleRun {
  SyncStatus status;
  bool folder_moved = false;  // an upload was held back: another computer changed its file meanwhile
};

Result<CycleRun> run_cycle_once(const SyncContext& ctx, bool emit_change, bool last_attempt) {
  // Scan, before any lock of the store.
  Result<CloudTemplates> scan = read_cloud_templates(ctx.root, ctx.scan_budget);
  if (!scan) return make_error(scan.error());
  const CloudRecords& cloud = *scan->records;
  checkpoint(ctx, "scanned");

  // Merge under both store locks; a lock that stays busy ends the cycle before it loads.
  MergeResult merged;
  MergeEnv env{[&] { return now_ms(ctx); }, ctx.make_id};
  env.max_palettes = ctx.max_palettes;
  env.max_bytes = ctx.max_store_bytes;
  {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(ctx.storage_path, ec);
    env.store_bytes = ec ? 0 : static_cast<std::size_t>(size);
  }
  const std::string place = place_key(ctx);
  std::optional<std::filesystem::path> kept;  // the file that keeps the damaged entries replaced
  Status keeping;
  Status saved = with_locked_store(ctx, [&](const StoreDocument& doc) -> Status {
    {
      std::lock_guard<std::mutex> guard(idle_merges().mutex);
      auto memo = idle_merges().by_place.find(place);
      if (memo != idle_merges().by_place.end() && memo->second.same_store(doc) &&
          memo->second.same_folder(*scan)) {
        merged.damaged_names = memo->second.damaged_names;
        merged.held_back = memo->second.held_back;
        return {};
      }
    }
    MergeableStore store = mergeable_store(doc);
    merged = merge_palettes(store.palettes, store.shadow, store.rest, cloud, scan->skipped_ids, scan->strays, ctx.device_id, env);
    // The damaged entries replaced are kept, all in one file, before the store forgets them.
    if (!merged.set_aside.empty()) {
      Result<std::filesystem::path> file = keep_damaged_palettes(ctx.storage_path, merged.set_aside);
      if (!file) {
        keeping = make_error("Could not keep " + std::to_string(merged.set_aside.size()) +
                             " damaged palette(s) beside the store: " + file.error());
        return {};
      }
      kept = std::move(file).value();
    }
    {
      std::lock_guard<std::mutex> guard(idle_merges().mutex);
      if (merge_is_idle(merged)) {
        MergeInputs inputs{owned_text(doc.text_of(kKeyTemplates)), owned_text(doc.text_of(kKeySyncShadow)),
                           owned_text(doc.text_of(kKeyActiveTemplate)), scan->records_version, scan->skipped_ids, {},
                           merged.damaged_names, merged.held_back};
        for (const StrayFile& stray : scan->strays) inputs.strays.emplace_back(stray.file_name, stray.content);
        idle_merges().by_place[place] = std::move(inputs);
        return {};
      }
      idle_merges().by_place.erase(place);
    }
    if (!merged.store_changed) return {};
    return save_merged(ctx, doc, store, merged.palettes_changed);
  });
  if (!saved) return make_error(saved.error());
  if (!keeping) return make_error(keeping.error());
  checkpoint(ctx, "store-saved");
  if (kept && ctx.progress) {
    std::lock_guard<std::mutex> guard(ctx.progress->mutex);
    ctx.progress->notice = set_aside_notice(merged.set_aside, *kept);
  }

  // Upload, holding no lock of the store. A file that changed since the reading above is
  // another computer's newer work: it is not written over, and the cycle runs again.
  CycleRun run;
  OwnWrites* own = ctx.own_writes.get();
  std::vector<ShadowChange> written;
  Result<OpenFolder> templates = merged.uploads.empty() ? Result<OpenFolder>(make_error("")) : open_templates_folder(ctx.root);
  for (const Upload& up : merged.uploads) {
    const std::string name = up.record.id + ".json";
    if (templates) {
      auto as_read = cloud.find(up.record.id);
      const bool read_under_name = as_read != cloud.end() && !scan->other_case_files.count(up.record.id);
      if (!still_as_read(*templates, name, read_under_name ? &as_read->second : nullptr)) {
        log_record(LogLevel::info, kTarget, __LINE__,
                   "sync: " + name + " changed in the folder during this cycle \xE2\x80\x94 reading it again");
        run.folder_moved = true;
        continue;
      }
    }
    Status s = templates ? write_cloud_template_named(*templates, ctx.root, name, up.record, ctx.faults, own)
                         : write_cloud_template(ctx.root, up.record, ctx.faults, own);
    if (!s) {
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
      auto known = cloud.find(up.record.id);
      if (was && known != cloud.end() && was->content_hash == known->second.content_hash &&
          was->revision == known->second.revision) {
        if (folder->fs().remove(folder->id(), other->second) && own) own->removed(other->second);
        (void)folder->fs().flush_folder(folder->id());
      }
    }
    checkpoint(ctx, "uploaded");
  }

  // Only now are the uploaded palettes synced: a second, short store write records them.
  if (!written.empty()) {
    Status confirmed = record_uploads(ctx, written);
    if (!confirmed)
      log_record(LogLevel::warn, kTarget, __LINE__, "sync: could not record the uploaded palettes: " + confirmed.error());
    checkpoint(ctx, "shadow-recorded");
  }
  if (run.folder_moved && !last_attempt) return run;

  // Manifest.
  SyncManifest manifest = load_manifest(ctx.root).value_or(SyncManifest{{}, 0, 2, "1.0"});
  write_manifest_entry(manifest, ctx);
  if (Status s = write_manifest(ctx.root, manifest, ctx.faults, own); !s) return make_error(s.error());
  checkpoint(ctx, "manifest-written");

  purge_tombstones(ctx, cloud, scan->other_case_files);
  remove_strays(ctx, *scan, merged.consumed_strays);

  if (emit_change && ctx.events) ctx.events->emit("sync-templates-changed", nullptr);

  run.status.status = kSyncStatusSynced;
  run.status.last_sync_time = now_ms(ctx);
  run.status.device_name = ctx.device_name;
  run.status.folder_path = ctx.root.string();
  run.status.is_enabled = true;
  // The skipped files are those left for a later reading (deferred) and those that could not be read.
  const std::size_t unreadable = scan->skipped_ids.size() - scan->deferred;
  if (std::optional<std::string> warning = cycle_warning(merged.damaged_names, merged.held_back + scan->deferred, unreadable)) {
    run.status.status = kSyncStatusError;
    run.status.error_message = std::move(warning);
  }
  return run;
}

constexpr int kCycleAttempts = 3;

}  // namespace

void record_cycle_outcome(SyncProgress& progress, const Result<SyncStatus>& outcome) {
  std::lock_guard<std::mutex> guard(progress.mutex);
  progress.failed = !outcome;
  if (outcome) {
    progress.last_sync_time = outcome->last_sync_time;
    progress.last_error = outcome->error_message;
  } else {
    progress.last_error = friendly_sync_error(outcome.error());
  }
}

Result<SyncStatus> run_sync(const SyncContext& ctx, bool emit_change) {
  if (ctx.progress) {
    std::lock_guard<std::mutex> guard(ctx.progress->mutex);
    ++ctx.progress->running;
  }
  Result<SyncStatus> outcome = make_error("no cycle ran");
  {
    std::lock_guard<std::mutex> serial(cycle_mutex());
    for (int attempt = 1; attempt <= kCycleAttempts; ++attempt) {
      Result<CycleRun> run = run_cycle_once(ctx, emit_change, attempt == kCycleAttempts);
      if (!run) {
        outcome = make_error(run.error());
        break;
      }
      if (run->folder_moved && attempt < kCycleAttempts) continue;
      outcome = std::move(run->status);
      break;
    }
  }
  if (ctx.progress) {
    record_cycle_outcome(*ctx.progress, outcome);
    std::lock_guard<std::mutex> guard(ctx.progress->mutex);
    --ctx.progress->running;
  }
  return outcome;
}

Status push_sync(const SyncContext& ctx) {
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
