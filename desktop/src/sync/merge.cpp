#include "sync/merge.h"

#include <algorithm>
#include <string_view>

#include "storage/content_hash.h"
#include "storage/diagnostics.h"
#include "sync/palette_shape.h"
#include "sync/uuid_text.h"

namespace corvella {
namespace {

const char* kTarget = "app_lib::sync";
using Json = nlohmann::json;

void log_info(int line, std::string text) { log_record(LogLevel::info, kTarget, line, std::move(text)); }
void log_warn(int line, std::string text) { log_record(LogLevel::warn, kTarget, line, std::move(text)); }

StoredShadow shadow_of(const StorageMap& map) {
  auto it = map.find(kKeySyncShadow);
  return StoredShadow::from_tree(it == map.end() ? nullptr : &it->second);
}

std::set<std::string> record_keys(const SyncableTemplate& r) {
  std::set<std::string> keys;
  for (const SyncableColor& c : r.colors) keys.insert(c.name + ":" + c.hex);
  return keys;
}

// The position of the first entry of `list` that holds the same palette as `record` (same
// name, same colour keys).
std::optional<size_t> same_palette_at(std::vector<PaletteEntry>& list, const SyncableTemplate& record) {
  std::optional<std::set<std::string>> keys;
  for (size_t i = 0; i < list.size(); ++i) {
    PaletteEntry& entry = list[i];
    if (entry.facts().name != record.name) continue;
    if (!keys) keys = record_keys(record);
    std::set<std::string> entry_keys;
    const Json& tree = entry.tree();
    if (tree.is_object())
      if (auto it = tree.find("colors"); it != tree.end()) collect_color_keys(*it, entry_keys);
    if (entry_keys == *keys) return i;
  }
  return std::nullopt;
}

// The content hash of a palette's name and colours with the colours' ids left out.
std::string hash_without_colour_ids(const std::string& name, std::vector<SyncableColor> colors) {
  for (SyncableColor& c : colors) c.id.clear();
  return template_content_hash(name, colors);
}

// Whether a local entry (named `name`) and a cloud record differ in their colours' ids alone:
// ids completed apart on two computers, which no user made.
bool differs_only_in_colour_ids(const Json& entry, const std::string& name, const SyncableTemplate& remote) {
  std::vector<SyncableColor> colors;
  if (entry.is_object())
    if (auto it = entry.find("colors"); it != entry.end())
      if (auto read = syncable_colors_from_json(*it)) colors = std::move(read).value();
  return hash_without_colour_ids(name, std::move(colors)) == hash_without_colour_ids(remote.name, remote.colors);
}

// A cloud record taken in over a local entry, under the id as the entry holds it (the page and
// the browser extension find the palette by its id, letter case and all).
Json taken_over(const SyncableTemplate& remote, const std::string& held_id) {
  Json taken = syncable_template_to_json(remote);
  taken["id"] = held_id;
  return taken;
}

bool same_palette_in(std::vector<PaletteEntry>& list, const SyncableTemplate& record) {
  return same_palette_at(list, record).has_value();
}

// Palettes of the list that count towards the limit: objects not marked deleted.
std::size_t live_palettes(std::vector<PaletteEntry>& list) {
  std::size_t n = 0;
  for (PaletteEntry& e : list) n += e.facts().live;
  return n;
}

// About what a palette adds to the store file, where it stands four levels deep.
std::size_t store_bytes_of(const Json& palette) {
  std::string text = palette.dump(2);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return text.size() + lines * 8 + 4;
}

// Names compared as a person reads them: runs of digits by their value ("Bulk 9" before "Bulk 10").
bool reads_before(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ie = i, je = j;
      while (ie < a.size() && a[ie] >= '0' && a[ie] <= '9') ++ie;
      while (je < b.size() && b[je] >= '0' && b[je] <= '9') ++je;
      std::string_view na(a.data() + i, ie - i), nb(b.data() + j, je - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// The order in which the folder's live palettes that are not in the local list (their ids
// not in `seen`) join it: by creation time, palettes made at the same moment by name as read,
// then by id, so every computer takes them in the same order whatever their ids.
using CloudEntry = std::pair<const std::string, SyncableTemplate>;
std::vector<const CloudEntry*> arrival_order(const std::map<std::string, SyncableTemplate>& cloud,
                                             const std::set<std::string>& seen) {
  std::vector<const CloudEntry*> order;
  for (const CloudEntry& entry : cloud)
    if (!entry.second.deleted && !seen.count(entry.first)) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const CloudEntry* a, const CloudEntry* b) {
    if (a->second.created_at != b->second.created_at) return a->second.created_at < b->second.created_at;
    if (reads_before(a->second.name, b->second.name)) return true;
    if (reads_before(b->second.name, a->second.name)) return false;
    return a->first < b->first;
  });
  return order;
}

}  // namespace

const char* sync_action_name(SyncAction action) {
  switch (action) {
    case SyncAction::NoChange: return "NoChange";
    case SyncAction::PushLocal: return "PushLocal";
    case SyncAction::PullRemote: return "PullRemote";
    case SyncAction::Conflict: return "Conflict";
  }
  return "NoChange";
}

SyncAction decide_action(const std::string& l, const std::string& r, const std::optional<std::string>& s) {
  if (!s) return l == r ? SyncAction::NoChange : SyncAction::Conflict;
  bool local_same = l == *s, remote_same = r == *s;
  if (local_same && remote_same) return SyncAction::NoChange;
  if (!local_same && remote_same) return SyncAction::PushLocal;
  if (local_same && !remote_same) return SyncAction::PullRemote;
  return l == r ? SyncAction::NoChange : SyncAction::Conflict;
}

void collect_color_keys(const Json& colors, std::set<std::string>& keys) {
  if (!colors.is_array()) return;
  for (const Json& c : colors) {
    std::string name, hex;
    if (c.is_object()) {
      if (auto it = c.find("name"); it != c.end() && it->is_string()) name = it->get<std::string>();
      if (auto it = c.find("hex"); it != c.end() && it->is_string()) hex = it->get<std::string>();
    }
    keys.insert(name + ":" + hex);
  }
}

MergeResult merge_templates(StorageMap& map, const std::map<std::string, SyncableTemplate>& cloud,
                            const std::set<std::string>& skipped_ids, const std::vector<StrayFile>& strays,
                            const std::string& device_id, const MergeEnv& env) {
  StoredPalettes palettes = stored_palettes_of(map);
  StoredShadow shadow = shadow_of(map);
  MergeResult result = merge_palettes(palettes, shadow, map, cloud, skipped_ids, strays, device_id, env);
  Json list = Json::array();
  for (PaletteEntry& entry : palettes.entries) list.push_back(entry.take_tree());
  map[kKeyTemplates] = std::move(list);
  map[kKeySyncShadow] = shadow.tree();
  return result;
}

MergeResult merge_palettes(StoredPalettes& palettes, StoredShadow& shadow, StorageMap& map,
                           const std::map<std::string, SyncableTemplate>& cloud,
                           const std::set<std::string>& skipped_ids, const std::vector<StrayFile>& strays,
                           const std::string& device_id, const MergeEnv& env) {
  auto now = [&] { return env.now ? env.now() : 0.0; };
  auto new_id = [&] { return env.make_id ? upper_case(env.make_id()) : new_uuid_upper(); };
  MergeResult result;

  // 1. Read. Entries kept unchanged are moved, not copied, into the new list.
  std::vector<PaletteEntry> local = std::move(palettes.entries);
  palettes.entries.clear();
  bool changed = !palettes.is_list;  // the palette list differs from the one read (missing or not a list: written back as a list)
  // A missing or unreadable shadow is written back as what the merge makes of it.
  result.shadow_changed = !shadow.present() || shadow.unreadable();
  std::vector<PaletteEntry>& list = palettes.entries;
  list.reserve(local.size());
  std::set<std::string> seen;
  auto stored_hash = [&](const std::string& id) -> std::optional<std::string> {
    const ShadowState* state = shadow.stored(id);
    return state ? std::optional<std::string>(state->content_hash) : std::nullopt;
  };
  // An entry whose hash and revision stay as they were keeps its time, so an idle merge
  // changes nothing.
  auto set_now = [&](const std::string& id, std::string hash, std::int64_t revision) {
    const ShadowState* was = shadow.find(id);
    if (was && was->content_hash == hash && was->revision == revision) return;
    shadow.set(id, ShadowState{std::move(hash), revision, now()});
    result.shadow_changed = true;
  };
  auto later = [&](const std::string& id, std::string hash, std::int64_t revision) {
    return ShadowChange{id, ShadowState{std::move(hash), revision, 0}};
  };

  // 2. Guard: an empty list beside a known shadow is a damaged write, not a mass deletion.
  bool deletions_allowed = true;
  if (local.empty() && shadow.stored_size() != 0) {
    deletions_allowed = false;
    std::string n = std::to_string(shadow.stored_size());
    log_warn(__LINE__, "sync: local templates are empty but the shadow knows " + n +
                           " \xE2\x80\x94 treating this as a bad local write, not " + n +
                           " deletions; pulling the cloud copies back");
  }

  // 3. Local pass.
  for (PaletteEntry& entry : local) {
    std::optional<std::string> raw_id = entry.facts().id;
    if (!raw_id) {  // takes part in nothing, but is never dropped from the store
      list.push_back(std::move(entry));
      continue;
    }
    std::string id = upper_case(*raw_id);
    // A second palette under an id already seen (ids equal once upper-cased) goes on as a
    // palette of its own under a new id, so neither loses its edits to the other.
    if (std::optional<std::string> fresh = claim_palette_id(seen, id, new_id)) {
      id = std::move(*fresh);
      entry.tree_to_change()["id"] = id;
      changed = true;
    }
    const std::string held_id = *entry.facts().id;
    const std::string name = entry.facts().name;
    // An older-form palette is brought into today's form; a damaged one never travels: the
    // folder's readable copy takes its place (the entry is kept in a file), else it stays as it is.
    if (PaletteShape shape = entry.facts().shape; shape == PaletteShape::older_form) {
      migrate_older_colors(entry.tree_to_change(), env.make_id);
      changed = true;
    } else if (shape == PaletteShape::damaged) {
      auto copy = cloud.find(id);
      if (copy != cloud.end() && !copy->second.deleted) {
        log_warn(__LINE__, "sync: '" + name + "' (" + id + ") is damaged here \xE2\x80\x94 putting back its copy from the sync folder");
        result.set_aside.push_back(SetAside{name, entry.take_tree()});
        list.emplace_back(taken_over(copy->second, held_id));
        set_now(id, copy->second.content_hash, copy->second.revision);
        changed = true;
      } else {
        log_warn(__LINE__, "sync: keeping damaged '" + name + "' (" + id + ") as-is \xE2\x80\x94 it is not synced");
        result.damaged_names.push_back(name);
        list.push_back(std::move(entry));
      }
      continue;
    }
    const std::string lhash = entry.facts().hash;
    const std::size_t colour_count = entry.facts().colour_count;
    const bool lines_taken = log_takes(LogLevel::info);  // the two lines of each palette
    if (lines_taken)
      log_info(__LINE__, "sync: template '" + name + "' (" + id + "): local_hash=" + lhash + ", " +
                             std::to_string(colour_count) + " colors");

    auto found = cloud.find(id);
    if (found != cloud.end() && !found->second.deleted) {
      const SyncableTemplate& remote = found->second;
      std::optional<std::string> shash = stored_hash(id);
      SyncAction action = decide_action(lhash, remote.content_hash, shash);
      // Both sides hold the same palette but for colour ids: the folder's version is taken.
      if (action == SyncAction::Conflict && differs_only_in_colour_ids(entry.tree(), name, remote))
        action = SyncAction::PullRemote;
      if (lines_taken)
        log_info(__LINE__, "sync: template '" + name + "': remote_hash=" + remote.content_hash + ", shadow_hash=" +
                               (shash ? "Some(\"" + *shash + "\")" : std::string("None")) +
                               ", action=" + sync_action_name(action));
      switch (action) {
        case SyncAction::NoChange:
          list.push_back(std::move(entry));
          set_now(id, lhash, remote.revision);
          break;
        case SyncAction::PushLocal:
          if (auto rec = to_template_record(entry.tree(), device_id, now())) {
            std::int64_t rev = rec->revision;
            result.uploads.push_back({std::move(*rec), later(id, lhash, rev)});
          }
          list.push_back(std::move(entry));
          break;
        case SyncAction::PullRemote:
          list.emplace_back(taken_over(remote, held_id));
          changed = true;
          set_now(id, remote.content_hash, remote.revision);
          break;
        case SyncAction::Conflict: {
          SyncableTemplate copy = make_conflict_copy(remote, device_id, now(), env.make_id);
          changed = true;
          // The cloud version now lives on as the copy: until the local version is written, the
          // shadow holds the cloud's hash, so a failed write retries as a push, not a new conflict.
          set_now(id, remote.content_hash, remote.revision);
          if (auto rec = to_template_record(entry.tree(), device_id, now())) {
            std::int64_t rev = rec->revision;
            result.uploads.push_back({std::move(*rec), later(id, lhash, rev)});
          }
          list.push_back(std::move(entry));
          list.emplace_back(syncable_template_to_json(copy));
          std::string copy_id = copy.id, copy_hash = copy.content_hash;
          result.uploads.push_back({std::move(copy), later(copy_id, copy_hash, 1)});
          break;
        }
      }
    } else if (found != cloud.end()) {  // a tombstone
      const SyncableTemplate& tomb = found->second;
      std::optional<std::string> shash = stored_hash(id);
      if (shash && *shash == lhash) {
        shadow.erase(id);  // deleted elsewhere, unchanged here
        result.shadow_changed = changed = true;
        continue;
      }
      log_info(__LINE__, "sync: '" + name + "' (" + id + ") was deleted elsewhere but edited here \xE2\x80\x94 "
                         "keeping it and pushing it back");
      if (auto rec = to_template_record(entry.tree(), device_id, now())) {
        rec->revision = next_revision(tomb.revision);
        std::int64_t rev = rec->revision;
        result.uploads.push_back({std::move(*rec), later(id, lhash, rev)});
      }
      list.push_back(std::move(entry));
    } else if (skipped_ids.count(id)) {
      log_warn(__LINE__, "sync: keeping local '" + name + "' (" + id + ") as-is \xE2\x80\x94 its cloud file was skipped");
      list.push_back(std::move(entry));
    } else {
      if (auto rec = to_template_record(entry.tree(), device_id, now())) {
        std::int64_t rev = rec->revision;
        result.uploads.push_back({std::move(*rec), later(id, lhash, rev)});
      }
      list.push_back(std::move(entry));
    }
  }

  // 4. Cloud pass, oldest palette first (see arrival_order). Palettes are taken in up to the
  // store's limits; the rest stay in the folder untouched.
  std::size_t live = live_palettes(list), bytes = env.store_bytes;
  std::map<std::string, std::string> renamed;  // retired twin id -> the id kept in its place
  for (const CloudEntry* arriving : arrival_order(cloud, seen)) {
    const auto& [id, remote] = *arriving;
    if (const ShadowState* was = shadow.stored(id); deletions_allowed && was && was->content_hash == remote.content_hash) {
      // Deleted here: the shadow entry goes only once the tombstone is in the folder.
      result.uploads.push_back({make_tombstone(remote, device_id, now()), ShadowChange{id, std::nullopt}});
      continue;
    }
    // A palette deleted here but edited elsewhere since the last sync comes back with that edit,
    // as a palette edited here comes back from a deletion elsewhere.
    if (std::optional<size_t> twin = same_palette_at(list, remote)) {
      // Two files in the folder holding the same palette under two ids (conflict copies made
      // on two computers, starter palettes made on each): every computer keeps the smaller id and
      // retires the other, so all of them end with the same palettes.
      std::optional<std::string> twin_raw = list[*twin].facts().id;
      std::string twin_id = twin_raw ? upper_case(*twin_raw) : std::string();
      auto twin_cloud = cloud.find(twin_id);
      if (twin_raw && id < twin_id && twin_cloud != cloud.end() && !twin_cloud->second.deleted &&
          twin_cloud->second.content_hash == list[*twin].facts().hash) {
        list[*twin] = PaletteEntry(syncable_template_to_json(remote));
        set_now(id, remote.content_hash, remote.revision);
        result.uploads.push_back({make_tombstone(twin_cloud->second, device_id, now()), ShadowChange{twin_id, std::nullopt}});
        renamed[twin_id] = id;
        changed = true;
        continue;
      }
      log_info(__LINE__, "sync: remote '" + remote.name + "' (" + remote.id +
                             ") is the same palette as one already here \xE2\x80\x94 not adopting it");
      continue;
    }
    Json adopted = syncable_template_to_json(remote);
    std::size_t adds = live >= env.max_palettes || bytes >= env.max_bytes ? 0 : store_bytes_of(adopted);
    if (adds == 0 || bytes + adds > env.max_bytes) {
      ++result.held_back;
      continue;
    }
    ++live;
    bytes += adds;
    list.emplace_back(std::move(adopted));
    set_now(id, remote.content_hash, remote.revision);
    changed = true;
  }
  if (result.held_back)
    log_warn(__LINE__, "sync: the store is at its limit \xE2\x80\x94 " + std::to_string(result.held_back) +
                           " palettes stay in the folder");

  // 5. Cloud clients' copies and other stray files: an edit they hold is kept as a conflict copy.
  for (const StrayFile& stray : strays) {
    if (!stray.record) continue;  // unread or unusable: left in the folder
    const SyncableTemplate& r = *stray.record;
    bool redundant = r.deleted;
    if (!redundant) {
      auto c = cloud.find(r.id);
      // Redundant only when the same content is still live here or in the folder.
      redundant = (c != cloud.end() && !c->second.deleted && c->second.content_hash == r.content_hash) ||
                  same_palette_in(list, r);
      for (PaletteEntry& entry : list) {
        if (redundant) break;
        const PaletteFacts& facts = entry.facts();
        redundant = facts.id && upper_case(*facts.id) == r.id && facts.hash == r.content_hash;
      }
    }
    if (!redundant) {
      SyncableTemplate copy = make_conflict_copy(r, device_id, now(), env.make_id);
      if (same_palette_in(list, copy)) {
        redundant = true;
      } else {
        changed = true;
        list.emplace_back(syncable_template_to_json(copy));
        std::string copy_id = copy.id, copy_hash = copy.content_hash;
        result.uploads.push_back({std::move(copy), later(copy_id, copy_hash, 1)});
      }
    }
    result.consumed_strays.push_back(stray.file_name);
  }

  // 6. Active palette.
  bool active_changed = false;
  if (auto it = map.find(kKeyActiveTemplate); it != map.end() && it->second.is_string()) {
    std::string active = upper_case(it->second.get<std::string>());
    if (auto moved = renamed.find(active); moved != renamed.end()) {
      it->second = moved->second;
      active = moved->second;
      active_changed = true;
    }
    bool present = false;
    for (PaletteEntry& entry : list)
      if (const std::optional<std::string>& eid = entry.facts().id; eid && upper_case(*eid) == active) present = true;
    if (list.empty()) {
      map.erase(it);
      active_changed = true;
    } else if (!present) {
      if (std::optional<std::string> first = list.front().facts().id) {
        log_info(__LINE__, "sync: the active palette " + active + " is gone \xE2\x80\x94 showing " + *first + " instead");
        it->second = *first;
      } else {
        map.erase(it);
      }
      active_changed = true;
    }
  }

  // 7. Write back.
  result.palettes_changed = active_changed || (changed && !(list.empty() && !palettes.present));
  result.store_changed = changed || active_changed || result.shadow_changed;
  palettes.present = palettes.is_list = true;
  return result;
}

void apply_shadow_changes(StoredShadow& shadow, const std::vector<ShadowChange>& changes, double now) {
  for (const ShadowChange& c : changes) {
    if (c.state)
      shadow.set(c.id, ShadowState{c.state->content_hash, c.state->revision, now});
    else
      shadow.erase(c.id);
  }
}

void apply_shadow_changes(StorageMap& map, const std::vector<ShadowChange>& changes, double now) {
  StoredShadow shadow = shadow_of(map);
  apply_shadow_changes(shadow, changes, now);
  map[kKeySyncShadow] = shadow.tree();
}

}  // namespace corvella
