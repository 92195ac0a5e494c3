// Sync cycles on real folders: what reaches the store and the folder, the purge of old
// tombstones, cloud clients' copies, failures at each step, and preparing palettes for sync.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "platform/file_lock.h"
#include "json/json_writer.h"
#include "storage/content_hash.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"
#include "sync/enable_storage.h"
#include "sync/friendly_error.h"
#include "sync/merge.h"
#include "sync/sync_cycle.h"
#include "sync_sim/support.h"

namespace corvella {
namespace {

using Json = nlohmann::json;
using testing::page_palette;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

const std::string A = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string B = "BBBBBBBB-0000-4000-8000-000000000002";

struct RecordingSink : EventSink {
  std::mutex m;
  std::vector<std::string> events;
  void emit(const std::string& e, const Json&) override {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
  }
};

// One computer: its own store and clock, syncing with a shared root.
struct Device {
  TempDir data;
  std::filesystem::path store = data / "storage.json";
  double wall = 1734567890000.0;
  SyncClock clock{[this] { return wall; }, [] { return std::chrono::steady_clock::now(); }};
  RecordingSink sink;
  SyncFaults faults;
  SyncContext ctx;

  Device(const std::filesystem::path& root, const std::string& id) {
    ctx.storage_path = store;
    ctx.root = root;
    ctx.device_id = id;
    ctx.device_name = "computer " + id;
    ctx.events = &sink;
    ctx.clock = &clock;
    ctx.faults = &faults;
    ctx.lock_timeout = std::chrono::milliseconds(100);
    (void)ensure_sync_folder(root);
  }
  StorageMap map() { return read_storage(store); }
  void put(const Json& templates) {
    StorageMap m = map();
    m[kKeyTemplates] = templates;
    ASSERT_TRUE(save_storage(store, m));
  }
  Json templates() { return map()[kKeyTemplates]; }
  Result<SyncStatus> cycle(bool emit = true) { return run_sync(ctx, emit); }
};

std::filesystem::path file_of(const std::filesystem::path& root, const std::string& id) {
  return templates_folder_path(root) / (id + ".json");
}

TEST(SyncCycle, EmptyFolderAndEmptyStore) {
  TempDir root;
  Device d(root.path(), "DEV-1");
  ASSERT_TRUE(ensure_sync_folder(root.path()));
  Result<SyncStatus> s = d.cycle();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->status, "synced");
  EXPECT_EQ(s->last_sync_time, d.wall);
  EXPECT_EQ(s->folder_path, root.path().string());
  EXPECT_TRUE(std::filesystem::exists(d.store));
  EXPECT_TRUE(std::filesystem::is_empty(templates_folder_path(root.path())));
  std::optional<SyncManifest> m = load_manifest(root.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->schema_version, 2);
  EXPECT_EQ(m->version, "1.0");
  ASSERT_EQ(m->devices.size(), 1u);
  EXPECT_EQ(m->devices["DEV-1"], (DeviceInfo{std::string("6.3.0"), d.wall, "computer DEV-1", "linux"}));
  EXPECT_EQ(d.sink.events, std::vector<std::string>{"sync-templates-changed"});
  ASSERT_TRUE(d.cycle(false));
  EXPECT_EQ(d.sink.events.size(), 1u);  // a push sends no event
}

TEST(SyncCycle, FailuresBeforeTheStoreLeaveItUntouched) {
  TempDir root;
  Device d(root.path(), "DEV-1");
  std::filesystem::remove_all(templates_folder_path(root.path()));
  write_text(templates_folder_path(root.path()), "not a folder");
  Result<SyncStatus> s = d.cycle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Read templates dir: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(d.store));

  // The store's lock file held by another program for longer than the limit.
  TempDir root2;
  Device e(root2.path(), "DEV-2");
  e.put(Json::array({page_palette(A, "Mine", {})}));
  std::string before = read_text(e.store);
  Result<LockFile> held = LockFile::open(storage_lock_path(e.store));
  ASSERT_TRUE(held && held->try_lock());
  s = e.cycle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "storage.json is in use by another Corvella process and did not come free within 0s");
  EXPECT_EQ(read_text(e.store), before);
  EXPECT_FALSE(std::filesystem::exists(file_of(root2.path(), A)));
}

// A store kept aside as damaged (no store, no backup) is not a new one to fill from the folder.
TEST(SyncCycle, AKeptDamagedStoreIsNotFilledFromTheFolder) {
  TempDir root;
  Device a(root.path(), "DEV-A"), b(root.path(), "DEV-B");
  a.put(Json::array({page_palette(A, "Brand", {{"Ink", "#111111"}})}));
  ASSERT_TRUE(a.cycle());
  const std::filesystem::path kept = b.data / "storage.json.damaged-20260101T000000Z";
  write_text(kept, "{\"corvella_templates\": [");
  Result<SyncStatus> s = b.cycle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), damaged_store_text(kept));
  EXPECT_FALSE(std::filesystem::exists(b.store));
  EXPECT_EQ(read_text(kept), "{\"corvella_templates\": [");
}

TEST(SyncCycle, ManifestKeepsOtherDevicesAndReplacesACorruptOne) {
  TempDir root;
  ASSERT_TRUE(ensure_sync_folder(root.path()));
  SyncManifest theirs;
  theirs.schema_version = 3;
  theirs.version = "2.5";
  theirs.devices["OTHER"] = DeviceInfo{std::nullopt, 9.0, "same name", "windows"};
  write_text(manifest_path(root.path()), *write_json_pretty(sync_manifest_to_json(theirs)));
  Device d(root.path(), "DEV-1");
  d.ctx.device_name = "same name";
  ASSERT_TRUE(d.cycle());
  SyncManifest m = *load_manifest(root.path());
  EXPECT_EQ(m.schema_version, 3);
  EXPECT_EQ(m.version, "2.5");
  EXPECT_EQ(m.devices.size(), 2u);
  EXPECT_EQ(m.devices["OTHER"], theirs.devices["OTHER"]);
  EXPECT_EQ(m.last_synced_at, d.wall);

  write_text(manifest_path(root.path()), "{ corrupt");
  ASSERT_TRUE(d.cycle());
  m = *load_manifest(root.path());
  EXPECT_EQ(m.devices.size(), 1u);
  EXPECT_EQ(m.schema_version, 2);
}

TEST(SyncCycle, PurgeAgesOfTombstones) {
  TempDir root;
  Device d(root.path(), "DEV-1");
  ASSERT_TRUE(ensure_sync_folder(root.path()));
  struct Case {
    const char* id;
    double age_days;
    bool colours;
    const char* outcome;  // "deleted", "stripped", "kept"
  } cases[] = {
      {"10000000-0000-4000-8000-000000000001", 365.0, true, "deleted"},
      {"10000000-0000-4000-8000-000000000002", 364.9, true, "stripped"},
      {"10000000-0000-4000-8000-000000000003", 7.0, true, "stripped"},
      {"10000000-0000-4000-8000-000000000004", 6.9, true, "kept"},
      {"10000000-0000-4000-8000-000000000005", 30.0, false, "kept"},
      {"10000000-0000-4000-8000-000000000006", -1.0, true, "kept"},
  };
  for (const Case& c : cases) {
    SyncableTemplate t = *to_template_record(page_palette(c.id, "old", {{"Ink", "#111111"}}), "X", 1.0);
    if (!c.colours) t.colors.clear();
    t.deleted = true;
    t.deleted_at = d.wall - c.age_days * kDayMs;
    ASSERT_TRUE(write_cloud_template(root.path(), t));
  }
  SyncableTemplate no_time = *to_template_record(page_palette("10000000-0000-4000-8000-000000000007", "x", {{"I", "#111"}}), "X", 1.0);
  no_time.deleted = true;
  ASSERT_TRUE(write_cloud_template(root.path(), no_time));
  std::string before_hash = read_text(file_of(root.path(), cases[1].id));

  purge_tombstones(d.ctx);
  for (const Case& c : cases) {
    std::filesystem::path f = file_of(root.path(), c.id);
    std::string outcome = !std::filesystem::exists(f) ? "deleted"
                          : syncable_template_from_json(read_text(f))->colors.empty() && c.colours ? "stripped"
                                                                                                    : "kept";
    EXPECT_EQ(outcome, c.outcome) << c.age_days;
  }
  SyncableTemplate stripped = *syncable_template_from_json(read_text(file_of(root.path(), cases[1].id)));
  SyncableTemplate original = *syncable_template_from_json(before_hash);
  EXPECT_EQ(stripped.content_hash, original.content_hash);
  EXPECT_EQ(stripped.last_modified, original.last_modified);
  EXPECT_EQ(syncable_template_from_json(read_text(file_of(root.path(), no_time.id)))->colors.size(), 1u);
}

// Within a cycle the purge works from the cycle's own reading of the folder: a file that
// changed since then (pushed back by this cycle, or replaced by another computer) is left.
TEST(SyncCycle, ACycleOnlyPurgesTombstonesStillAsRead) {
  TempDir root;
  Device d(root.path(), "DEV-1");
  const std::string old_gone = "10000000-0000-4000-8000-000000000001";    // 365 days: deleted
  const std::string old_kept = "10000000-0000-4000-8000-000000000002";    // 30 days: stripped
  const std::string edited_here = "10000000-0000-4000-8000-000000000003"; // pushed back by this cycle
  const std::string revived = "10000000-0000-4000-8000-000000000004";     // revived elsewhere after the reading
  auto tombstone = [&](const std::string& id, double age_days) {
    SyncableTemplate t = *to_template_record(page_palette(id, "old " + id, {{"Ink", "#111111"}}), "X", 1.0);
    t.deleted = true;
    t.deleted_at = d.wall - age_days * kDayMs;
    ASSERT_TRUE(write_cloud_template(root.path(), t));
  };
  tombstone(old_gone, 365.0);
  tombstone(old_kept, 30.0);
  tombstone(edited_here, 400.0);
  tombstone(revived, 400.0);
  d.put(Json::array({page_palette(edited_here, "Still here", {{"Ink", "#222222"}})}));
  SyncableTemplate live = *to_template_record(page_palette(revived, "Back", {{"Ink", "#333333"}}), "OTHER", d.wall);
  d.faults.checkpoint = [&](std::string_view step) {
    if (step == "scanned") {
      ASSERT_TRUE(write_cloud_template(root.path(), live));
    }
  };
  ASSERT_TRUE(d.cycle());
  d.faults.checkpoint = nullptr;

  EXPECT_FALSE(std::filesystem::exists(file_of(root.path(), old_gone)));
  EXPECT_TRUE(syncable_template_from_json(read_text(file_of(root.path(), old_kept)))->colors.empty());
  Result<SyncableTemplate> pushed = syncable_template_from_json(read_text(file_of(root.path(), edited_here)));
  ASSERT_TRUE(pushed);
  EXPECT_FALSE(pushed->deleted);
  EXPECT_EQ(pushed->name, "Still here");
  EXPECT_EQ(*syncable_template_from_json(read_text(file_of(root.path(), revived))), live);
  ASSERT_TRUE(d.cycle());  // the next cycle takes the revived palette in
  EXPECT_EQ(d.templates().size(), 2u);
}

// Idle cycles remember that nothing changed; each kind of change after them is still seen.
TEST(SyncCycle, IdleCyclesStillSeeEachChange) {
  TempDir root;
  Device a(root.path(), "DEV-A"), b(root.path(), "DEV-B");
  a.put(Json::array({page_palette(A, "Brand", {{"Ink", "#111111"}}), page_palette(B, "Web", {{"Sky", "#0000FF"}})}));
  ASSERT_TRUE(a.cycle());
  ASSERT_TRUE(b.cycle());
  auto file_name_of = [&](const std::string& id) {
    return syncable_template_from_json(read_text(file_of(root.path(), id)))->name;
  };
  struct Case {
    const char* change;
    std::function<void()> make;
    std::function<bool()> seen;
  } cases[] = {
      {"the page renames a palette",
       [&] {
         Json list = a.templates();
         list[0]["name"] = "Brand 2";
         a.put(list);
       },
       [&] { return file_name_of(A) == "Brand 2"; }},
      {"another computer renames a palette",
       [&] {
         ASSERT_TRUE(b.cycle());
         Json list = b.templates();
         for (Json& e : list)
           if (e["id"] == B) e["name"] = "Web 2";
         b.put(list);
         ASSERT_TRUE(b.cycle());
       },
       [&] {
         for (const Json& e : a.templates())
           if (e["id"] == B) return e["name"] == "Web 2";
         return false;
       }},
      {"a writer drops the shadow",
       [&] {
         StorageMap m = a.map();
         m[kKeySyncShadow] = Json::object();
         ASSERT_TRUE(save_storage(a.store, m));
       },
       [&] { return a.map()[kKeySyncShadow].size() == 2u; }},
      {"the page deletes a palette",
       [&] {
         Json list = a.templates();
         list.erase(list.begin());
         a.put(list);
       },
       [&] { return syncable_template_from_json(read_text(file_of(root.path(), A)))->deleted; }},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(a.cycle());
    ASSERT_TRUE(a.cycle());  // idle
    c.make();
    ASSERT_TRUE(a.cycle()) << c.change;
    EXPECT_TRUE(c.seen()) << c.change;
  }
}

TEST(SyncCycle, AFailedUploadIsRetriedAndTheEditNeverReverts) {
  TempDir root;
  Device a(root.path(), "DEV-A");
  a.put(Json::array({page_palette(A, "Brand", {{"Ink", "#111111"}})}));
  ASSERT_TRUE(a.cycle());
  ASSERT_TRUE(std::filesystem::exists(file_of(root.path(), A)));

  for (const char* fault : {"write", "crash"}) {
    Json edited = a.templates();
    edited[0]["colors"][0]["hex"] = std::string(fault) == "write" ? "#AA0000" : "#BB0000";
    a.put(edited);
    if (std::string(fault) == "write") {
      a.faults.write_error = [](const std::filesystem::path& p) {
        return p.extension() == ".json" && p.filename() != "manifest.json"
                   ? std::optional<std::string>("Input/output error")
                   : std::nullopt;
      };
      ASSERT_TRUE(a.cycle());  // a palette file that cannot be written does not fail the cycle
      a.faults.write_error = nullptr;
    } else {
      a.faults.checkpoint = [](std::string_view step) {
        if (step == "store-saved") throw std::runtime_error("power cut");
      };
      EXPECT_THROW((void)a.cycle(), std::runtime_error);
      a.faults.checkpoint = nullptr;
    }
    EXPECT_EQ(a.templates()[0]["colors"][0]["hex"], edited[0]["colors"][0]["hex"]) << fault;
    ASSERT_TRUE(a.cycle());  // the next cycle pushes the edit instead of pulling the old file back
    EXPECT_EQ(a.templates()[0]["colors"][0]["hex"], edited[0]["colors"][0]["hex"]) << fault;
    SyncableTemplate file = *syncable_template_from_json(read_text(file_of(root.path(), A)));
    EXPECT_EQ(file.colors[0].hex, edited[0]["colors"][0]["hex"]) << fault;
  }
}

TEST(SyncCycle, PalettesPulledFromTheFolderStampTheStore) {
  TempDir root;
  Device a(root.path(), "DEV-A"), b(root.path(), "DEV-B");
  a.put(Json::array({page_palette(A, "Brand", {{"Ink", "#111111"}})}));
  ASSERT_TRUE(a.cycle());
  b.put(Json::array());
  b.wall += 1000;
  ASSERT_TRUE(b.cycle());
  EXPECT_EQ(b.templates().size(), 1u);
  EXPECT_EQ(b.map()[kKeyLastModified], b.wall);
  b.wall += 1000;
  ASSERT_TRUE(b.cycle());  // nothing new: the stamp stays
  EXPECT_EQ(b.map()[kKeyLastModified], b.wall - 1000);
  // An idle cycle writes no palette file.
  auto before = std::filesystem::last_write_time(file_of(root.path(), A));
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(std::filesystem::last_write_time(file_of(root.path(), A)), before);
}

TEST(SyncCycle, DeletionsTravelBothWays) {
  TempDir root;
  Device a(root.path(), "DEV-A"), b(root.path(), "DEV-B");
  a.put(Json::array({page_palette(A, "One", {}), page_palette(B, "Two", {})}));
  ASSERT_TRUE(a.cycle());
  b.put(Json::array({Json{{"name", "placeholder without id"}}}));
  ASSERT_TRUE(b.cycle());
  ASSERT_EQ(b.templates().size(), 3u);
  // B deletes One; A learns it and drops One too.
  Json kept = Json::array();
  for (const Json& e : b.templates())
    if (e.value("name", "") != "One") kept.push_back(e);
  b.put(kept);
  ASSERT_TRUE(b.cycle());
  EXPECT_TRUE(syncable_template_from_json(read_text(file_of(root.path(), A)))->deleted);
  ASSERT_TRUE(a.cycle());
  ASSERT_EQ(a.templates().size(), 1u);
  EXPECT_EQ(a.templates()[0]["name"], "Two");
}

TEST(SyncCycle, CloudClientCopyIsTakenInThenRemoved) {
  TempDir root;
  Device a(root.path(), "DEV-A");
  a.put(Json::array({page_palette(A, "Brand", {{"Ink", "#111111"}})}));
  ASSERT_TRUE(a.cycle());
  SyncableTemplate theirs = *syncable_template_from_json(read_text(file_of(root.path(), A)));
  theirs.colors[0].hex = "#999999";
  theirs.content_hash = template_content_hash(theirs.name, theirs.colors);
  std::filesystem::path copy = templates_folder_path(root.path()) / (A + " (conflicted copy).json");
  write_text(copy, *write_json_pretty(syncable_template_to_json(theirs)));
  write_text(templates_folder_path(root.path()) / "junk (1).json", "{ half a file");

  a.faults.write_error = [](const std::filesystem::path& p) {
    return p.filename() == "manifest.json" ? std::optional<std::string>("No space left on device") : std::nullopt;
  };
  Result<SyncStatus> failed = a.cycle();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Write error: No space left on device");
  EXPECT_TRUE(std::filesystem::exists(copy));  // not removed when the manifest failed
  a.faults.write_error = nullptr;

  ASSERT_TRUE(a.cycle());
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(templates_folder_path(root.path()) / "junk (1).json"));  // never read: kept
  Json list = a.templates();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["name"], "Brand (Conflict)");
  EXPECT_EQ(list[1]["colors"][0]["hex"], "#999999");
  EXPECT_TRUE(std::filesystem::exists(file_of(root.path(), list[1]["id"])));
}

TEST(SyncCycle, AFileNamedInLowerCaseIsReplacedNotResurrected) {
  TempDir root;
  Device a(root.path(), "DEV-A");
  Json entry = page_palette(A, "Brand", {{"Ink", "#111111"}});
  SyncableTemplate theirs = *to_template_record(entry, "OTHER", 1.0);
  std::string lower = "aaaaaaaa-0000-4000-8000-000000000001";
  write_text(templates_folder_path(root.path()) / (lower + ".json"), *write_json_pretty(syncable_template_to_json(theirs)));
  a.put(Json::array({entry}));
  ASSERT_TRUE(a.cycle());  // same content: nothing to write
  Json edited = a.templates();
  edited[0]["name"] = "Brand, edited";
  a.put(edited);
  ASSERT_TRUE(a.cycle());
  ASSERT_TRUE(a.cycle());
  EXPECT_FALSE(std::filesystem::exists(templates_folder_path(root.path()) / (lower + ".json")));
  ASSERT_EQ(a.templates().size(), 1u);
  EXPECT_EQ(a.templates()[0]["name"], "Brand, edited");
}

// A store damaged after this computer's last edit was synced, and another computer's later edit
// of the same palette: the next cycle starts from the store this computer last wrote (the edit,
// and the shadow that records it as synced), so it takes the other edit in as a plain update and
// no "(Conflict)" copy is made for every computer.
TEST(SyncCycle, AStoreRestoredAfterDamageInventsNoConflict) {
  TempDir root;
  Device a(root.path(), "DEV-A");
  a.put(Json::array({page_palette(A, "Brand", {{"Ink", "#111111"}})}));
  ASSERT_TRUE(a.cycle());
  Json edited = a.templates();
  edited[0]["colors"][0]["hex"] = "#AA0000";
  a.wall += 1000;
  a.put(edited);
  ASSERT_TRUE(a.cycle());  // the edit goes to the folder and the shadow records it
  // The other computer takes the edit in, then edits the palette again.
  SyncableTemplate theirs = *syncable_template_from_json(read_text(file_of(root.path(), A)));
  ASSERT_EQ(theirs.colors[0].hex, "#AA0000");
  theirs.colors[0].hex = "#BB0000";
  theirs.content_hash = template_content_hash(theirs.name, theirs.colors);
  theirs.revision += 1;
  write_text(file_of(root.path(), A), *write_json_pretty(syncable_template_to_json(theirs)));

  write_text(a.store, "{\"corvella_templates\": [{\"id\": \"" + A + "\", \"na");
  a.wall += 1000;
  ASSERT_TRUE(a.cycle());
  Json list = a.templates();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["name"], "Brand");
  EXPECT_EQ(list[0]["colors"][0]["hex"], "#BB0000");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(templates_folder_path(root.path())))
    files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{A + ".json"});
}

TEST(SyncCycle, PushSendsNoChangeEvent) {
  TempDir root;
  Device d(root.path(), "DEV-1");
  ASSERT_TRUE(push_sync(d.ctx));
  EXPECT_TRUE(d.sink.events.empty());
}

TEST(SyncCycle, RecordingUploadsWritesTheStoreAsTheTreeWriterWould) {
  // Only the shadow is made anew after an upload; every other value goes back as the text it
  // was read as, which must be byte for byte what writing the whole store would give.
  TempDir root;
  Device d(root.path(), "DEV-1");
  StorageMap m;
  m[kKeyTemplates] = Json::array({page_palette(A, "Ünïcode \"quoted\"", {{"Ink", "#111111"}}), page_palette(B, "Two", {})});
  m[kKeySettings] = {{"theme", "dark"}, {"nested", {{"list", {1, 2.5, "x"}}}}};
  m[kKeyActiveTemplate] = B;
  ASSERT_TRUE(save_storage(d.store, m));
  ASSERT_TRUE(push_sync(d.ctx));
  const StorageMap after = d.map();
  ASSERT_TRUE(after.at(kKeySyncShadow).contains(A));
  ASSERT_TRUE(after.at(kKeySyncShadow).contains(B));
  TempDir other;
  ASSERT_TRUE(save_storage(other / "storage.json", after));
  EXPECT_EQ(read_text(d.store), read_text(other / "storage.json"));
  // An edit pushed later records its palette the same way.
  m = after;
  m[kKeyTemplates][0]["name"] = "Edited";
  ASSERT_TRUE(save_storage(d.store, m));
  ASSERT_TRUE(push_sync(d.ctx));
  ASSERT_TRUE(save_storage(other / "storage.json", d.map()));
  EXPECT_EQ(read_text(d.store), read_text(other / "storage.json"));
  EXPECT_EQ(d.map().at(kKeySyncShadow)[A]["contentHash"], entry_content_hash(d.map().at(kKeyTemplates)[0]));
}

// The cycle merges the palettes and the shadow as their entries' stored texts and writes back
// only what changed; the store it saves, and the store once its uploads are recorded, must be
// byte for byte those the merge over whole trees gives.
TEST(SyncCycle, TheMergeSavesTheStoreAsTheTreeMergeWould) {
  const std::string C = "CCCCCCCC-0000-4000-8000-000000000003", D = "DDDDDDDD-0000-4000-8000-000000000004",
                    E = "EEEEEEEE-0000-4000-8000-000000000005";
  auto record = [](const Json& entry, std::int64_t revision) {
    SyncableTemplate r = *to_template_record(entry, "OTHER", 100.0);
    r.revision = revision;
    return r;
  };
  auto shadow_of = [](std::initializer_list<Json> entries) {
    Json shadow = Json::object();
    for (const Json& e : entries) shadow[e["id"].get<std::string>()] = shadow_state_to_json({entry_content_hash(e), 4, 1.0});
    return shadow;
  };
  auto stored = [](const StorageMap& m) { return *storage_map_to_text(m); };
  const Json a = page_palette(A, "Alpha", {{"Ink", "#111111"}}), b = page_palette(B, "Beta", {{"Sky", "#2233FF"}});
  const Json c = page_palette(C, "Gamma", {{"Leaf", "#00AA00"}, {"Sand", "#EEDDCC"}});
  const Json unicode = page_palette(D, "\xC3\x9Cn\xC3\xAF \"quoted\" \xE2\x9C\x93 \xF0\x9F\x98\x80 tab\t\x01", {{"\xC3\xA9t\xC3\xA9", "#ABCDEF"}});
  auto edited = [](Json e, const std::string& name) { e["name"] = name; return e; };

  struct Case {
    const char* what;
    std::string store;                                        // the store file's text
    std::function<void(const std::filesystem::path&)> folder;  // what the folder holds
  };
  auto put_records = [&](std::vector<SyncableTemplate> records) {
    return [records](const std::filesystem::path& root) {
      for (const SyncableTemplate& r : records) ASSERT_TRUE(write_cloud_template(root, r));
    };
  };
  const Case cases[] = {
      {"a conflict", stored({{kKeyTemplates, Json::array({edited(a, "Mine"), b})}, {kKeySyncShadow, shadow_of({a, b})},
                             {kKeyActiveTemplate, A}}),
       put_records({record(edited(a, "Theirs"), 5), record(b, 4)})},
      {"a pull and tombstones",
       stored({{kKeyTemplates, Json::array({a, b, edited(c, "Kept here")})}, {kKeySyncShadow, shadow_of({a, b, c})}}),
       put_records({record(edited(a, "Pulled"), 5), make_tombstone(record(b, 4), "OTHER", 50.0),
                    make_tombstone(record(c, 4), "OTHER", 50.0)})},
      {"damaged entries and items of every kind",
       stored({{kKeyTemplates, Json::array({{{"id", A}, {"name", "Alpha"}, {"colors", {{"oops", 1}}}}, nullptr,
                                            {{"id", C}, {"name", "No copy"}, {"colors", 5}},
                                            {{"id", E}, {"name", "Old form"}, {"colors", {{"primary", "#102030"}}}},
                                            Json::array({1, Json::array({2, "]"})}), Json::object(), Json::array(),
                                            7.5, b, "text, with commas,"})},
               {kKeySyncShadow, shadow_of({a})}}),
       put_records({record(a, 4)})},
      {"non-ASCII names", stored({{kKeyTemplates, Json::array({unicode, a})}, {kKeySyncShadow, shadow_of({unicode, a})}}),
       put_records({record(edited(unicode, "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA8"), 5), record(a, 4),
                    record(page_palette(E, "\xC3\x85ngstr\xC3\xB6m", {{"\xC3\x98", "#000001"}}), 2)})},
      {"keys out of order in another layout",
       R"({"corvella_templates":[{"name":"Beta","isLocked":false,"id":")" + B +
           R"(","colors":[{"name":"Sky","id":"c1","hex":"#2233FF","isLocked":false,"isAutoNamed":false,"dividerLabel":"","dividerBefore":false}]}],)"
           R"("corvella_settings":{"z":[1.0,-0.0,1e300,-5],"a":{"y":null,"b":true}},"corvella_active_template":"gone"})",
       put_records({record(c, 3)})},
      {"palettes that are not a list", stored({{kKeyTemplates, {{"x", 1}}}, {kKeySettings, {{"theme", "dark"}}}}),
       put_records({record(b, 2)})},
      {"ids equal once upper-cased, and a cloud client's copy",
       stored({{kKeyTemplates, Json::array({edited(a, "lower"), a})}, {kKeySyncShadow, shadow_of({a})}}),
       [&](const std::filesystem::path& root) {
         put_records({record(a, 4)})(root);
         write_text(templates_folder_path(root) / (A + " (conflicted copy).json"),
                    *write_json_pretty(syncable_template_to_json(record(edited(a, "Client edit"), 5))));
       }},
      {"nothing to change", stored({{kKeyTemplates, Json::array({a, b})}, {kKeySyncShadow, shadow_of({a, b})}}),
       put_records({record(a, 4), record(b, 4)})},
      {"shadow entries in other forms beside a pull and a push",
       stored({{kKeyTemplates, Json::array({a, edited(b, "Pushed"), c})},
               {kKeySyncShadow, [&] {
                  Json shadow = shadow_of({a, b, c});
                  shadow[C]["syncedAt"] = 1;  // a whole number where the writer puts "1.0"
                  shadow["\xC3\x9C-id"] = shadow_state_to_json({"h", 1, 2.5});
                  return shadow;
                }()}}),
       put_records({record(edited(a, "Pulled"), 5), record(b, 4), record(c, 4)})},
      {"escapes in a shadow id",
       stored({{kKeyTemplates, Json::array({a, edited(b, "Pushed")})},
               {kKeySyncShadow, [&] {
                  Json shadow = shadow_of({a, b});
                  shadow["lower-case \u00e9 \"id\"\t"] = shadow_state_to_json({"h", 1, 2.5});
                  return shadow;
                }()}}),
       put_records({record(edited(a, "Pulled"), 5), record(b, 4)})},
      {"a shadow entry that is no shadow state",
       stored({{kKeyTemplates, Json::array({a, b})},
               {kKeySyncShadow, [&] {
                  Json shadow = shadow_of({a, b});
                  shadow[B]["note"] = "a key no shadow state has";
                  return shadow;
                }()}}),
       put_records({record(a, 4)})},
      {"a shadow entry of the wrong type",
       stored({{kKeyTemplates, Json::array({a, b})},
               {kKeySyncShadow, [&] {
                  Json shadow = shadow_of({a, b});
                  shadow[A]["revision"] = "two";
                  return shadow;
                }()}}),
       put_records({record(a, 4)})},
      {"a shadow that is a list", stored({{kKeyTemplates, Json::array({a})}, {kKeySyncShadow, Json::array({1})}}),
       put_records({record(a, 4)})},
      {"an empty list as the shadow", stored({{kKeyTemplates, Json::array({a})}, {kKeySyncShadow, Json::array()}}),
       put_records({record(a, 4)})},
      {"no shadow, and every palette new", stored({{kKeyTemplates, Json::array({a, b})}}), put_records({})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir root;
    Device d(root.path(), "DEV-1");
    int ids = 0;
    d.ctx.make_id = [&ids] { return "0000000" + std::to_string(ids++) + "-1111-4000-8000-000000000000"; };
    write_text(d.store, test.store);
    test.folder(root.path());
    if (::testing::Test::HasFatalFailure()) return;
    // The merge over whole trees, on the same inputs.
    Result<CloudTemplates> scan = read_cloud_templates(root.path());
    ASSERT_TRUE(scan);
    const CloudRecords& cloud = *scan->records;
    StorageMap map = d.map();
    MergeEnv env{[&] { return d.wall; }, d.ctx.make_id};
    env.store_bytes = std::filesystem::file_size(d.store);
    MergeResult merged = merge_templates(map, cloud, scan->skipped_ids, scan->strays, d.ctx.device_id, env);
    if (merged.palettes_changed) map[kKeyLastModified] = d.wall;
    const std::string expected = merged.store_changed ? stored(map) : read_text(d.store);
    std::vector<ShadowChange> uploaded;
    for (const Upload& up : merged.uploads) uploaded.push_back(up.on_written);
    if (!uploaded.empty()) apply_shadow_changes(map, uploaded, d.wall);
    StorageMap on_disk = *StoreDocument::from_text(expected);
    if (!uploaded.empty()) on_disk[kKeySyncShadow] = map[kKeySyncShadow];
    const std::string expected_recorded = stored(on_disk);
    // The cycle, its store as saved before any upload is recorded, and once they are.
    ids = 0;
    std::optional<std::string> saved, recorded;
    d.faults.checkpoint = [&](std::string_view step) {
      if (step == "store-saved" && !saved) saved = read_text(d.store);
      if (step == "shadow-recorded" && !recorded) recorded = read_text(d.store);
    };
    ASSERT_TRUE(d.cycle());
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(recorded.has_value(), !uploaded.empty());
    if (recorded) {
      EXPECT_EQ(*recorded, expected_recorded);
    }
    // The cycle's last save recorded the palettes it wrote as this process's own.
    if (merged.store_changed) {
      EXPECT_FALSE(templates_changed(*StoreDocument::from_text(read_text(d.store))));
    }
  }
}

TEST(SyncEnableStorage, PalettesGetTheSyncFields) {
  TempDir data;
  std::filesystem::path store = data / "storage.json";
  Json page = page_palette("aaaaaaaa-0000-4000-8000-000000000001", "Brand", {{"Ink", "#111111"}});
  Json older = {{"id", "b"}, {"name", "Old"}, {"revision", 7}, {"createdAt", nullptr}};
  Json odd_colours = {{"id", "c"}, {"name", "Odd"}, {"colors", {{{"id", "x1"}, {"name", 5}}}}};
  StorageMap m;
  m[kKeyTemplates] = Json::array({page, older, odd_colours, "text", 4});
  m[kKeyActiveTemplate] = "aaaaaaaa-0000-4000-8000-000000000001";
  m[kKeySyncShadow] = {{"X", shadow_state_to_json({"h", 1, 1.0})}};
  m[kKeySettings] = {{"theme", "dark"}};
  ASSERT_TRUE(save_storage(store, m));

  ASSERT_TRUE(enable_sync_storage(store, std::chrono::milliseconds(100), "DEV", 1234.0, false));
  StorageMap out = read_storage(store);
  const Json& l = out[kKeyTemplates];
  EXPECT_EQ(l[0]["id"], A);
  EXPECT_EQ(l[0]["colors"][0]["id"], "AAAAAAAA-0000-4000-8000-000000000001-C0");
  for (const char* key : {"createdAt", "lastModified"}) EXPECT_EQ(l[0][key], 1234.0);
  for (const char* key : {"createdBy", "modifiedBy"}) EXPECT_EQ(l[0][key], "DEV");
  EXPECT_EQ(l[0]["revision"], 1);
  EXPECT_EQ(l[0]["deleted"], false);
  EXPECT_TRUE(l[0]["deletedAt"].is_null() && l[0].contains("deletedBy"));
  EXPECT_EQ(l[0]["contentHash"], template_entry_content_hash(page));
  EXPECT_EQ(l[1]["revision"], 7);
  EXPECT_TRUE(l[1]["createdAt"].is_null());
  EXPECT_EQ(l[2]["contentHash"], template_content_hash("Odd", {}));
  EXPECT_EQ(l[2]["colors"][0]["id"], "X1");
  EXPECT_EQ(l[2]["colors"][0]["name"], 5);
  EXPECT_EQ(l[3], "text");
  EXPECT_EQ(l[4], 4);
  EXPECT_EQ(out[kKeyActiveTemplate], A);
  EXPECT_EQ(out[kKeySettings], m[kKeySettings]);
  EXPECT_FALSE(out.count(kKeyLastModified));
  EXPECT_EQ(out[kKeySyncShadow].size(), 1u);

  // Moving to another folder forgets the shadow of the old one.
  ASSERT_TRUE(enable_sync_storage(store, std::chrono::milliseconds(100), "DEV", 1234.0, true));
  EXPECT_EQ(read_storage(store)[kKeySyncShadow], Json::object());

  Result<LockFile> held = LockFile::open(storage_lock_path(store));
  ASSERT_TRUE(held && held->try_lock());
  std::string before = read_text(store);
  Status busy = enable_sync_storage(store, std::chrono::milliseconds(50), "DEV", 1.0, false);
  EXPECT_EQ(busy.error(), "storage.json is in use by another Corvella process and did not come free within 0s");
  EXPECT_EQ(read_text(store), before);
}


// A tombstone read from a file under a lower-case name is purged in that file: the purge
// deletes or empties exactly the file it checked, and makes no second one.
TEST(SyncCycle, ThePurgeActsOnTheFileItChecked) {
  TempDir root;
  Device d(root.path(), "DEV-1");
  const std::string old_id = "cccccccc-0000-4000-8000-000000000001";   // 400 days: deleted
  const std::string month_id = "cccccccc-0000-4000-8000-000000000002"; // 30 days: emptied
  auto lower_tombstone = [&](const std::string& id, double age_days) {
    SyncableTemplate t = *to_template_record(page_palette(id, "old", {{"Ink", "#111111"}}), "X", 1.0);
    t.id = id;  // as another program wrote it: lower case, inside and in the name
    t.deleted = true;
    t.deleted_at = d.wall - age_days * kDayMs;
    write_text(templates_folder_path(root.path()) / (id + ".json"), *write_json_pretty(syncable_template_to_json(t)));
  };
  lower_tombstone(old_id, 400.0);
  lower_tombstone(month_id, 30.0);
  ASSERT_TRUE(d.cycle());
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(templates_folder_path(root.path())))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{month_id + ".json"});
  EXPECT_TRUE(syncable_template_from_json(read_text(templates_folder_path(root.path()) / (month_id + ".json")))->colors.empty());
}

// A palette whose colours are neither a list nor the older form never reaches the folder:
// where the folder holds a readable copy, that copy comes back and the damaged entry is kept
// in a file beside the store, named to the user; where it does not, the entry stays as it is
// and the cycle says it is not synced. Nothing else is held up, and the older form travels
// once brought into today's form.
TEST(SyncCycle, ADamagedPaletteNeverTravels) {
  TempDir root;
  Device a(root.path(), "DEV-A"), b(root.path(), "DEV-B");
  const std::string C = "CCCCCCCC-0000-4000-8000-000000000003", D = "DDDDDDDD-0000-4000-8000-000000000004",
                    E = "EEEEEEEE-0000-4000-8000-000000000005";
  a.put(Json::array({page_palette(A, "Example", {{"Ink", "#112233"}, {"Paper", "#FAFAFA"}})}));
  ASSERT_TRUE(a.cycle());
  ASSERT_TRUE(b.cycle());
  const std::string good_file = read_text(file_of(root.path(), A));

  Json list = b.templates();
  list[0]["colors"] = {{"oops", 1}};
  list.push_back(nullptr);
  list.push_back({{"id", C}, {"name", "Never synced"}, {"colors", 5}});
  list.push_back(page_palette(D, "Fresh", {{"Leaf", "#00AA00"}}));
  list.push_back({{"id", E}, {"name", "Old form"}, {"colors", {{"primary", "#102030"}}}});
  b.put(list);
  b.ctx.progress = std::make_shared<SyncProgress>();
  Result<SyncStatus> s = b.cycle();
  ASSERT_TRUE(s) << s.error();

  // The folder keeps the good copy; nothing of the damaged entries went up.
  EXPECT_EQ(read_text(file_of(root.path(), A)), good_file);
  EXPECT_FALSE(std::filesystem::exists(file_of(root.path(), C)));
  // The good copy is back in the store, the others are where they were.
  Json now = b.templates();
  ASSERT_EQ(now.size(), 5u);
  EXPECT_EQ(now[0]["colors"].size(), 2u);
  EXPECT_EQ(now[0]["colors"][0]["hex"], "#112233");
  EXPECT_TRUE(now[1].is_null());
  EXPECT_EQ(now[2]["colors"], 5);
  // The damaged entry's text is kept beside the store, and the notice names that file.
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(b.data.path()))
    if (e.path().filename().string().rfind("storage.json.palette-damaged-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Json::parse(read_text(kept[0]))["colors"], Json({{"oops", 1}}));
  ASSERT_TRUE(b.ctx.progress->notice);
  EXPECT_NE(b.ctx.progress->notice->find(kept[0].string()), std::string::npos);
  // The palette with no copy anywhere is named as not synced, cycle after cycle.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, "error");
    ASSERT_TRUE(s->error_message);
    EXPECT_NE(s->error_message->find("\u201CNever synced\u201D is damaged, so it is not synced"), std::string::npos);
    EXPECT_EQ(b.ctx.progress->last_error, s->error_message);
    s = b.cycle();
  }
  // The good new palette went up; the older form went up as three colours.
  EXPECT_TRUE(std::filesystem::exists(file_of(root.path(), D)));
  SyncableTemplate old_form = *syncable_template_from_json(read_text(file_of(root.path(), E)));
  ASSERT_EQ(old_form.colors.size(), 3u);
  EXPECT_EQ(old_form.colors[0].hex, "#102030");
  EXPECT_EQ(old_form.colors[1].hex, "#E5E5E5");
  EXPECT_EQ(b.templates()[4]["colors"][0]["name"], "Primary");
  // The other computer still holds the good copy and takes the new ones in.
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(a.templates()[0]["colors"][0]["hex"], "#112233");
  EXPECT_EQ(a.templates().size(), 3u);
}

// A cycle takes palettes in up to the store's limit and leaves the rest in the folder as they
// were, and says so; a reading of the folder takes in no more than its budget.
TEST(SyncCycle, TheStoreLimitHoldsPalettesBackInTheFolder) {
  TempDir root;
  Device a(root.path(), "DEV-A"), b(root.path(), "DEV-B");
  Json many = Json::array();
  for (int n = 0; n < 6; ++n) {
    char id[40];
    std::snprintf(id, sizeof id, "F0000000-0000-4000-8000-%012d", n);
    many.push_back(page_palette(id, "Palette " + std::to_string(n), {{"Ink", "#123456"}}));
  }
  a.put(many);
  ASSERT_TRUE(a.cycle());
  std::map<std::string, std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(templates_folder_path(root.path())))
    before[e.path().filename().string()] = read_text(e.path());

  b.put(Json::array({page_palette(B, "Own", {{"Ink", "#000000"}})}));
  b.ctx.max_palettes = 4;
  b.ctx.progress = std::make_shared<SyncProgress>();
  for (int round = 0; round < 2; ++round) {
    Result<SyncStatus> s = b.cycle();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->status, "error");
    ASSERT_TRUE(s->error_message);
    EXPECT_NE(s->error_message->find("You have reached the limit of 10,000 palettes"), std::string::npos);
    EXPECT_NE(s->error_message->find("3 palettes in the sync folder were not added here"), std::string::npos);
    EXPECT_EQ(b.templates().size(), 4u);
  }
  for (const auto& [name, text] : before)
    EXPECT_EQ(read_text(templates_folder_path(root.path()) / name), text) << name;  // untouched, no tombstones

  // Room again: the rest comes in, and the warning goes.
  b.ctx.max_palettes = 100;
  Result<SyncStatus> s = b.cycle();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "synced") << s->error_message.value_or("");
  EXPECT_EQ(b.templates().size(), 7u);
  EXPECT_FALSE(b.ctx.progress->last_error);

  // A reading that may take in only about two files leaves the others unread and says so.
  Device c(root.path(), "DEV-C");
  c.ctx.scan_budget = 2 * read_text(file_of(root.path(), B)).size() + 10;
  s = c.cycle();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "error");
  EXPECT_LE(c.templates().size(), 2u);
}

// Another computer's file that lands between this cycle's reading and its writing is never
// written over: the cycle reads the folder again, and both edits survive.
TEST(SyncCycle, AFileChangedDuringTheCycleIsNotWrittenOver) {
  TempDir root;
  Device a(root.path(), "DEV-A");
  a.put(Json::array({page_palette(A, "Brand", {{"Ink", "#111111"}})}));
  ASSERT_TRUE(a.cycle());
  Json edited = a.templates();
  edited[0]["colors"][0]["hex"] = "#AA0000";
  a.put(edited);

  SyncableTemplate theirs = *syncable_template_from_json(read_text(file_of(root.path(), A)));
  theirs.colors[0].hex = "#00BB00";
  theirs.content_hash = template_content_hash(theirs.name, theirs.colors);
  theirs.revision += 1;
  theirs.modified_by = "DEV-B";
  int arrivals = 0;
  a.faults.checkpoint = [&](std::string_view step) {
    if (step == "store-saved" && arrivals++ == 0) {
      ASSERT_TRUE(write_cloud_template(root.path(), theirs));
    }
  };
  a.ctx.progress = std::make_shared<SyncProgress>();
  Result<SyncStatus> s = a.cycle();
  a.faults.checkpoint = nullptr;
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->status, "synced");

  std::multiset<std::string> in_folder;
  for (const auto& e : std::filesystem::directory_iterator(templates_folder_path(root.path())))
    in_folder.insert(syncable_template_from_json(read_text(e.path()))->colors[0].hex);
  EXPECT_EQ(in_folder, (std::multiset<std::string>{"#AA0000", "#00BB00"}));
  std::multiset<std::string> in_store;
  for (const Json& p : a.templates()) in_store.insert(p["colors"][0]["hex"].get<std::string>());
  EXPECT_EQ(in_store, in_folder);
}

// The outcome of every cycle, whoever ran it, is the status: a failure names itself in the
// user's words, and the next success clears it.
TEST(SyncCycle, EveryCycleReportsItsOutcome) {
  TempDir root;
  Device d(root.path(), "DEV-1");
  d.ctx.progress = std::make_shared<SyncProgress>();
  std::filesystem::remove_all(templates_folder_path(root.path()));
  write_text(templates_folder_path(root.path()), "not a folder");
  EXPECT_FALSE(d.cycle());
  ASSERT_TRUE(d.ctx.progress->last_error);
  EXPECT_EQ(*d.ctx.progress->last_error, friendly_sync_error("Read templates dir: templates is not a folder"));
  EXPECT_FALSE(d.ctx.progress->last_sync_time);
  std::filesystem::remove(templates_folder_path(root.path()));
  ASSERT_TRUE(ensure_sync_folder(root.path()));
  ASSERT_TRUE(d.cycle());
  EXPECT_FALSE(d.ctx.progress->last_error);
  EXPECT_EQ(d.ctx.progress->last_sync_time, d.wall);
  EXPECT_EQ(d.ctx.progress->running, 0);
}

}  // namespace
}  // namespace corvella
