// The sync commands and the start-up decision as the page sees them, and the folder watcher's
// batching, own-write test and replacement; a change of the store by another program.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "platform/file_lock.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"
#include "storage/sync_config.h"
#include "sync/folder_checks.h"
#include "sync/friendly_error.h"
#include "sync/sync_commands.h"
#include "sync/sync_folder.h"
#include "sync/store_change_sync.h"
#include "sync/sync_watcher.h"
#include "storage/store_watcher.h"
#include "sync/sync_cycle.h"
#include "sync_sim/support.h"

namespace corvella {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using testing::page_palette;
using testing::TempDir;
using testing::write_text;

struct NullSink : EventSink {
  std::atomic<int> count{0};
  void emit(const std::string&, const Json&) override { ++count; }
};

class SyncCommands : public ::testing::Test {
 protected:
  TempDir data, cloud;
  std::filesystem::path store = data / "storage.json";
  StorageState storage{store};
  NullSink sink;
  std::unique_ptr<SyncState> sync = create_sync_state(store);

  Json status() { return *sync_get_status(*sync); }
  SyncConfig stored_config() { return *sync_config_from_json(read_storage(store)[kKeySyncConfig]); }
  std::string canonical(const std::filesystem::path& p) { return std::filesystem::canonical(p).string(); }
};

TEST_F(SyncCommands, NeverSetUp) {
  EXPECT_EQ(status(), (Json{{"deviceName", this_device_name()}, {"errorMessage", nullptr}, {"folderPath", nullptr},
                            {"isEnabled", false}, {"lastSyncTime", nullptr}, {"status", "disabled"}}));
  Json config = *sync_get_config(*sync);
  EXPECT_EQ(config["deviceId"].get<std::string>().size(), 36u);
  EXPECT_EQ(*sync_now(*sync, storage, sink), status());
  EXPECT_TRUE(sync_push(*sync, storage, sink)->is_null());
  EXPECT_FALSE(std::filesystem::exists(store));
  EXPECT_EQ(sync_show_folder(*sync).error(), "Sync is not configured");
}

TEST_F(SyncCommands, EnableRefusesBadFoldersWithoutCreatingAnything) {
  std::filesystem::create_directories(cloud / "Plain");
  struct Case {
    std::string folder;
    bool existing;
    std::string error;
  } cases[] = {
      {"   ", false, kFolderNotFoundText},
      {"//server/share", false, kNetworkFolderText},
      {"relative", false, kFolderNotFoundText},
      {(cloud / "Plain").string(), true, kSyncFolderNotFoundText},
  };
  for (const Case& c : cases) {
    Result<Json> r = sync_enable(*sync, storage, sink, c.folder, c.existing);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.folder;
  }
  EXPECT_FALSE(std::filesystem::exists(cloud / "Plain" / kSyncFolderName));
  EXPECT_EQ(status()["status"], "disabled");
}

TEST_F(SyncCommands, EnableSyncsAndStartsTheWatcher) {
  StorageMap m;
  m[kKeyTemplates] = Json::array({page_palette("aaaaaaaa-0000-4000-8000-000000000001", "Brand", {{"Ink", "#111111"}})});
  ASSERT_TRUE(save_storage(store, m));
  std::filesystem::create_directories(cloud / "Drive");
  Result<Json> r = sync_enable(*sync, storage, sink, (cloud / "Drive").string(), false);
  ASSERT_TRUE(r) << r.error();
  std::string root = canonical(cloud / "Drive");
  EXPECT_EQ((*r)["status"], "synced");
  EXPECT_EQ((*r)["folderPath"], root);
  EXPECT_TRUE(std::filesystem::exists(templates_folder_path(root) / "AAAAAAAA-0000-4000-8000-000000000001.json"));
  ASSERT_TRUE(sync->folder_watcher);
  EXPECT_EQ(sync->folder_watcher->folder(), templates_folder_path(root));
  EXPECT_EQ(stored_config().folder_path, root);
  EXPECT_TRUE(stored_config().is_enabled);
  EXPECT_EQ(status()["status"], "synced");
  EXPECT_EQ(status()["lastSyncTime"], (*r)["lastSyncTime"]);
  EXPECT_EQ(sink.count, 1);

  // Every cycle moves lastSyncTime, sync_push's too.
  Json before = status()["lastSyncTime"];
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(sync_push(*sync, storage, sink)->is_null());
  EXPECT_GT(status()["lastSyncTime"].get<double>(), before.get<double>());
  before = status()["lastSyncTime"];
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Result<Json> now = sync_now(*sync, storage, sink);
  ASSERT_TRUE(now);
  EXPECT_GT((*now)["lastSyncTime"].get<double>(), before.get<double>());

  // Disabling stops the watcher and keeps the folder.
  Result<Json> off = sync_disable(*sync, storage);
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["status"], "disabled");
  EXPECT_EQ((*off)["folderPath"], root);
  EXPECT_TRUE((*off)["lastSyncTime"].is_null());
  EXPECT_FALSE(sync->folder_watcher);
  EXPECT_FALSE(stored_config().is_enabled);
  EXPECT_TRUE((*sync_now(*sync, storage, sink))["folderPath"].is_null());
  EXPECT_EQ(status()["folderPath"], root);
}

TEST_F(SyncCommands, PickingTheSyncFolderItself) {
  namespace fs = std::filesystem;
  fs::create_directories(cloud / "Full" / kSyncFolderName / "templates");
  fs::create_directories(cloud / "Empty" / kSyncFolderName);
  fs::create_directories(cloud / "Nested" / kSyncFolderName / kSyncFolderName);
  fs::create_directories(cloud / "Target");
  fs::create_directories(cloud / "Linked");
  fs::create_directory_symlink(cloud / "Target", cloud / "Linked" / kSyncFolderName);
  // A computer that set sync up in "Shared" already: connecting through its "Corvella Sync".
  fs::create_directories(cloud / "Shared");
  {
    TempDir other_data;
    StorageState other_storage{other_data / "storage.json"};
    std::unique_ptr<SyncState> other = create_sync_state(other_data / "storage.json");
    ASSERT_TRUE(sync_enable(*other, other_storage, sink, (cloud / "Shared").string(), false));
  }
  struct Case {
    fs::path picked;
    bool existing;
    fs::path root;  // the sync folder taken
  } cases[] = {
      {cloud / "Full" / kSyncFolderName, false, cloud / "Full"},
      {cloud / "Empty" / kSyncFolderName, false, cloud / "Empty"},  // no second "Corvella Sync" inside
      {(cloud / "Empty" / kSyncFolderName).string() + "/", false, cloud / "Empty"},
      {cloud / "Shared" / kSyncFolderName, true, cloud / "Shared"},
      {cloud / "Nested" / kSyncFolderName, false, cloud / "Nested" / kSyncFolderName},  // it holds one of its own
      {cloud / "Linked" / kSyncFolderName, false, cloud / "Target"},  // a link is never the sync folder
  };
  for (const Case& c : cases) {
    Result<Json> r = sync_enable(*sync, storage, sink, c.picked.string(), c.existing);
    ASSERT_TRUE(r) << c.picked << ": " << r.error();
    EXPECT_EQ(stored_config().folder_path, canonical(c.root)) << c.picked;
    EXPECT_TRUE(fs::is_directory(c.root / kSyncFolderName / "templates")) << c.picked;
  }
  EXPECT_FALSE(fs::exists(cloud / "Empty" / kSyncFolderName / kSyncFolderName));
  EXPECT_FALSE(fs::exists(cloud / "Full" / kSyncFolderName / kSyncFolderName));
}

TEST_F(SyncCommands, SwitchingFoldersLeavesNothingOfTheOldOne) {
  std::filesystem::create_directories(cloud / "One");
  std::filesystem::create_directories(cloud / "Two");
  StorageMap m;
  m[kKeyTemplates] = Json::array({page_palette("AAAAAAAA-0000-4000-8000-000000000001", "Brand", {})});
  ASSERT_TRUE(save_storage(store, m));
  ASSERT_TRUE(sync_enable(*sync, storage, sink, (cloud / "One").string(), false));
  // The second folder holds only a tombstone for that palette, made elsewhere: with the first
  // folder's shadow this device would drop the palette although it was never synced with Two.
  ASSERT_TRUE(ensure_sync_folder(cloud / "Two"));
  SyncableTemplate t = *syncable_template_from_json(
      testing::read_text(templates_folder_path(cloud / "One") / "AAAAAAAA-0000-4000-8000-000000000001.json"));
  t.deleted = true;
  t.deleted_at = 1.0;
  ASSERT_TRUE(write_cloud_template(cloud / "Two", t));
  ASSERT_TRUE(sync_enable(*sync, storage, sink, (cloud / "Two").string(), false));
  EXPECT_EQ(read_storage(store)[kKeyTemplates].size(), 1u);
  EXPECT_EQ(sync->folder_watcher->folder(), templates_folder_path(canonical(cloud / "Two")));

  // A failed switch: the folder check passes but the configuration cannot be saved.
  std::filesystem::create_directories(cloud / "Three");
  Result<LockFile> held = LockFile::open(storage_lock_path(store));
  ASSERT_TRUE(held && held->try_lock());
  Result<Json> r = sync_enable(*sync, storage, sink, (cloud / "Three").string(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "storage.json is in use by another Corvella process and did not come free within 5s");
  held->close();
  EXPECT_EQ(status()["folderPath"], canonical(cloud / "Two"));
}

TEST_F(SyncCommands, AFailedFirstCycleIsReportedAndRemembered) {
  std::filesystem::create_directories(cloud / "Good");
  ASSERT_TRUE(sync_enable(*sync, storage, sink, (cloud / "Good").string(), false));
  ASSERT_TRUE(sync->folder_watcher);
  std::filesystem::create_directories(cloud / "Drive" / kSyncFolderName / kManifestFileName);  // a folder in its place
  Result<Json> r = sync_enable(*sync, storage, sink, (cloud / "Drive").string(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), friendly_sync_error("Rename error: Is a directory"));
  EXPECT_EQ(status()["status"], "error");
  EXPECT_EQ(status()["isEnabled"], true);
  EXPECT_EQ(status()["errorMessage"], r.error());
  EXPECT_TRUE(stored_config().is_enabled);
  EXPECT_EQ(stored_config().folder_path, canonical(cloud / "Drive"));
  EXPECT_FALSE(sync->folder_watcher);  // the old folder's watcher does not outlive the switch
}

TEST_F(SyncCommands, CommandsFromSeveralThreadsAtOnce) {
  std::filesystem::create_directories(cloud / "Drive");
  ASSERT_TRUE(sync_enable(*sync, storage, sink, (cloud / "Drive").string(), false));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        Result<Json> r = t % 2 ? sync_now(*sync, storage, sink) : sync_push(*sync, storage, sink);
        if (!r) ++failures;
        (void)sync_get_status(*sync);
        // A page write between cycles, as storage_set makes it.
        std::lock_guard<std::mutex> g(storage_mutex());
        StorageMap values{{kKeyTemplates, Json::array({page_palette("AAAAAAAA-0000-4000-8000-00000000000" + std::to_string(t),
                                                                    "Thread " + std::to_string(i), {})})}};
        (void)set_storage_values(store, kStorageLockTimeout, values);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(sync_now(*sync, storage, sink));
  EXPECT_EQ(status()["status"], "synced");
  EXPECT_EQ(sync->progress->running, 0);
}

TEST_F(SyncCommands, StartupDecision) {
  std::filesystem::create_directories(cloud / "Ready" / kSyncFolderName / "templates");
  std::filesystem::create_directories(cloud / "Bare");
  struct Case {
    std::optional<std::string> folder;
    bool enabled_after;
    bool stored_enabled_after;
    bool watcher;
    bool synced;
    std::optional<std::string> error;
  } cases[] = {
      {(cloud / "Ready").string(), true, true, true, true, std::nullopt},
      {(cloud / "Bare").string(), true, true, false, false, std::nullopt},
      {"//nas/share", false, false, false, false, std::string(kRefusalPrefix) + kNetworkFolderText},
      {std::nullopt, false, false, false, false, std::string(kRefusalPrefix) + kFolderNotFoundText},
      {(cloud / "Unplugged").string(), true, true, false, false, std::string(kFolderUnavailableText)},
  };
  for (const Case& c : cases) {
    SyncConfig config{"DEV-ID", "desk", c.folder, true};
    ASSERT_TRUE(save_sync_config(store, config));
    sync = create_sync_state(store);
    run_startup_sync(*sync, store, sink);
    std::string label = c.folder.value_or("(none)");
    EXPECT_EQ(sync->config.is_enabled, c.enabled_after) << label;
    EXPECT_EQ(stored_config().is_enabled, c.stored_enabled_after) << label;
    EXPECT_EQ(stored_config().folder_path, c.folder) << label;
    EXPECT_EQ(bool(sync->folder_watcher), c.watcher) << label;
    EXPECT_EQ(sync->progress->last_sync_time.has_value(), c.synced) << label;
    EXPECT_EQ(sync->progress->last_error, c.error) << label;
  }
}

TEST(SyncWatcherBatches, DebounceWindow) {
  Clock::time_point t0{};
  DebounceBuffer buffer;
  EXPECT_FALSE(buffer.due());
  buffer.add({FolderChange::created, "a.json"}, t0);
  buffer.add({FolderChange::modified, "a.json.tmp"}, t0 + std::chrono::milliseconds(300));
  EXPECT_FALSE(buffer.take(t0 + std::chrono::milliseconds(799)));
  std::optional<FolderBatch> batch = buffer.take(t0 + std::chrono::milliseconds(800));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->events.size(), 2u);
  EXPECT_FALSE(buffer.due());
  // A steady stream still comes out after four windows.
  for (int ms = 0; ms <= 2000; ms += 100) buffer.add({FolderChange::modified, "b.json"}, t0 + std::chrono::milliseconds(ms));
  EXPECT_EQ(*buffer.due(), t0 + std::chrono::milliseconds(2000));

}

// A batch runs a cycle unless every palette file it names holds exactly what this program
// wrote there: when it was written makes no difference.
TEST(SyncWatcherBatches, OnlyThisProgramsOwnContentIsPassedOver) {
  TempDir root;
  ASSERT_TRUE(ensure_sync_folder(root.path()));
  std::filesystem::path templates = templates_folder_path(root.path());
  OwnWrites own;
  write_text(templates / "mine.json", "{\"v\":1}");
  own.wrote("mine.json", "{\"v\":1}");
  write_text(templates / "theirs.json", "{\"v\":2}");
  own.wrote("theirs.json", "{\"v\":1}");  // written here, then replaced by another computer
  own.wrote("gone.json", "{}");             // written here, then deleted elsewhere
  own.removed("purged.json");               // deleted here
  auto batch = [](std::vector<FolderEvent> events) { return FolderBatch{std::move(events), {}}; };
  struct Case {
    FolderBatch batch;
    bool runs;
    const char* label;
  } cases[] = {
      {batch({{FolderChange::renamed_to, "mine.json"}}), false, "own content"},
      {batch({{FolderChange::renamed_to, "theirs.json"}}), true, "another computer's content"},
      {batch({{FolderChange::renamed_to, "mine.json"}, {FolderChange::created, "new.json"}}), true, "a file never written here"},
      {batch({{FolderChange::removed, "gone.json"}}), true, "a deletion elsewhere"},
      {batch({{FolderChange::removed, "purged.json"}}), false, "own deletion"},
      {batch({{FolderChange::created, "mine.json.abc.tmp"}}), false, "a temporary file alone"},
      {batch({{FolderChange::overflow, ""}}), true, "dropped events"},
      {FolderBatch{{}, {"queue overflow"}}, false, "errors alone"},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_runs_cycle(c.batch, own, templates), c.runs) << c.label;
  // A folder that is gone runs the cycle, which finds out and says so.
  EXPECT_TRUE(batch_runs_cycle(batch({{FolderChange::modified, "mine.json"}}), own, root / "missing"));
}

// The slow poll's look reports every change a cloud drive may make without a folder event: a
// rewrite of the same size whose modified time was put back, a rename, a deletion, a file
// replaced by one with an older modified time, the folder going away and coming back.
TEST(SyncWatcherLook, EachLookReportsWhatMovedSinceTheLast) {
  namespace fs = std::filesystem;
  using Names = std::multiset<std::string>;
  TempDir root;
  const fs::path folder = root / "templates";
  write_text(folder / "a.json", "{\"v\":1}");
  write_text(folder / "b.json", "{\"v\":2}");
  write_text(folder / "c.json", "{\"v\":3}");
  const fs::file_time_type old_time = fs::last_write_time(folder / "a.json") - std::chrono::hours(24);
  auto look_again = [&](FolderLook& look) {
    std::vector<std::string> names = look.look_again(folder);
    return Names(names.begin(), names.end());
  };
  // Status change times tick coarsely: the changes below come a tick after the last look.
  auto after_a_tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };

  FolderLook look;
  EXPECT_EQ(look_again(look), (Names{"", "a.json", "b.json", "c.json"}));
  EXPECT_FALSE(look.identity().starts_with("!"));
  EXPECT_EQ(look_again(look), Names{});

  struct Case {
    const char* label;
    std::function<void()> change;
    Names reported;
  } cases[] = {
      {"a rewrite of the same size, modified time put back",
       [&] {
         const fs::file_time_type before = fs::last_write_time(folder / "a.json");
         write_text(folder / "a.json", "{\"v\":9}");
         fs::last_write_time(folder / "a.json", before);
       },
       {"a.json"}},
      {"a rename", [&] { fs::rename(folder / "b.json", folder / "d.json"); }, {"b.json", "d.json"}},
      {"a deletion", [&] { fs::remove(folder / "d.json"); }, {"d.json"}},
      {"a file replaced by one with an older modified time",
       [&] {
         write_text(folder / "c.json.tmp", "{\"v\":4}");
         fs::last_write_time(folder / "c.json.tmp", old_time);
         fs::rename(folder / "c.json.tmp", folder / "c.json");
       },
       {"c.json"}},
      {"the folder gone", [&] { fs::rename(folder, root / "away"); }, {"", "a.json", "c.json"}},
      {"the folder back", [&] { fs::rename(root / "away", folder); }, {"", "a.json", "c.json"}},
  };
  for (const Case& c : cases) {
    after_a_tick();
    c.change();
    EXPECT_EQ(look_again(look), c.reported) << c.label;
    EXPECT_EQ(look_again(look), Names{}) << "again after " << c.label;
  }
}

TEST(SyncWatcherRun, ChangesRunACycleAndARestartReplacesTheWatcher) {
  TempDir data, one, two;
  ASSERT_TRUE(ensure_sync_folder(one.path()));
  ASSERT_TRUE(ensure_sync_folder(two.path()));
  NullSink sink;
  SyncContext ctx;
  ctx.storage_path = data / "storage.json";
  ctx.root = one.path();
  ctx.device_id = "DEV";
  ctx.device_name = "desk";
  ctx.events = &sink;
  ctx.own_writes = std::make_shared<OwnWrites>();

  std::unique_ptr<SyncFolderWatcher> slot;
  ASSERT_TRUE(start_sync_watcher(slot, templates_folder_path(one.path()), ctx));
  SyncFolderWatcher* first = slot.get();
  // A folder that cannot be watched leaves the running watcher in place.
  Status bad = start_sync_watcher(slot, one / "missing", ctx);
  EXPECT_EQ(bad.error().rfind("Watch error: ", 0), 0u);
  EXPECT_EQ(slot.get(), first);

  write_text(templates_folder_path(one.path()) / "x.json", "{}");
  for (int i = 0; i < 100 && sink.count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink.count, 1);
  EXPECT_EQ(slot->cycles_run(), 1);

  ctx.root = two.path();
  ASSERT_TRUE(start_sync_watcher(slot, templates_folder_path(two.path()), ctx));
  EXPECT_EQ(slot->folder(), templates_folder_path(two.path()));
  slot->stop();
}


// "Synced", "Last synced" and the error describe the last cycle that ran, whoever ran it: a
// cycle of the folder watcher that fails shows, and a later one that succeeds clears it.
TEST_F(SyncCommands, TheStatusFollowsEveryCycle) {
  std::filesystem::create_directories(cloud / "Box");
  ASSERT_TRUE(sync_enable(*sync, storage, sink, (cloud / "Box").string(), false));
  SyncContext watcher_ctx;  // as the folder watcher holds it
  watcher_ctx.storage_path = store;
  watcher_ctx.root = canonical(cloud / "Box");
  watcher_ctx.device_id = sync->config.device_id;
  watcher_ctx.progress = sync->progress;
  const std::filesystem::path templates = templates_folder_path(watcher_ctx.root);
  std::filesystem::rename(templates, cloud / "aside");
  write_text(templates, "not a folder");
  EXPECT_FALSE(run_sync(watcher_ctx, true));
  EXPECT_EQ(status()["status"], "error");
  EXPECT_EQ(status()["errorMessage"], friendly_sync_error("Read templates dir: templates is not a folder"));
  std::filesystem::remove(templates);
  std::filesystem::rename(cloud / "aside", templates);
  double before = status()["lastSyncTime"].get<double>();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(run_sync(watcher_ctx, true));
  EXPECT_EQ(status()["status"], "synced");
  EXPECT_TRUE(status()["errorMessage"].is_null());
  EXPECT_GT(status()["lastSyncTime"].get<double>(), before);
  // A cycle that still finishes after sync is switched off reports nowhere.
  ASSERT_TRUE(sync_disable(*sync, storage));
  std::filesystem::remove_all(templates);
  write_text(templates, "not a folder");
  EXPECT_FALSE(run_sync(watcher_ctx, true));
  EXPECT_TRUE(status()["errorMessage"].is_null());
}

// The sync folder goes away and comes back between two of the watcher's slow looks, so that no
// look sees it gone and nothing in it changes; a push in the meantime failed. The next look
// runs a cycle: the edit reaches the folder and the error clears. While the folder stays
// away, the looks run no cycle after the one that finds it gone.
TEST_F(SyncCommands, AFailedCycleRunsAgainWhenTheFolderIsBack) {
  sync->folder_poll_interval = std::chrono::milliseconds(300);
  std::filesystem::create_directories(cloud / "Box");
  ASSERT_TRUE(sync_enable(*sync, storage, sink, (cloud / "Box").string(), false));
  const std::filesystem::path folder = sync_folder_path(canonical(cloud / "Box")), aside = cloud / "aside";
  const std::string id = "aaaaaaaa-0000-4000-8000-000000000001";
  auto wait_until = [](auto done) {
    for (auto end = Clock::now() + std::chrono::seconds(10); !done() && Clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };

  // Away only while the push runs: no look sees it gone.
  std::filesystem::rename(folder, aside);
  StorageMap m{{kKeyTemplates, Json::array({page_palette(id, "Brand", {{"Ink", "#111111"}})})}};
  ASSERT_TRUE(set_storage_values(store, kStorageLockTimeout, m));
  ASSERT_FALSE(sync_push(*sync, storage, sink));
  EXPECT_EQ(status()["errorMessage"], friendly_sync_error("No such file or directory"));
  std::filesystem::rename(aside, folder);
  const std::filesystem::path uploaded = folder / kTemplatesFolderName / "AAAAAAAA-0000-4000-8000-000000000001.json";
  EXPECT_TRUE(wait_until([&] { return status()["status"] == "synced" && std::filesystem::exists(uploaded); }))
      << status().dump();

  // Away for several looks: one cycle finds it gone and says so, and none follows until it is back.
  std::filesystem::rename(folder, aside);
  EXPECT_TRUE(wait_until([&] { return status()["status"] == "error"; })) << status().dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // that cycle is counted
  const int cycles = sync->folder_watcher->cycles_run();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(sync->folder_watcher->cycles_run(), cycles);
  std::filesystem::rename(aside, folder);
  EXPECT_TRUE(wait_until([&] { return status()["status"] == "synced"; })) << status().dump();
}

// The sync folder is opened only where the engine itself would sync: a link in the place of
// "Corvella Sync" is refused, not followed.
TEST_F(SyncCommands, ShowFolderRefusesALinkedSyncFolder) {
  std::filesystem::create_directories(cloud / "Box");
  std::filesystem::create_directories(cloud / "Elsewhere");
  std::filesystem::create_directory_symlink(cloud / "Elsewhere", cloud / "Box" / kSyncFolderName);
  sync->config.is_enabled = true;
  sync->config.folder_path = (cloud / "Box").string();
  EXPECT_EQ(sync_show_folder(*sync).error(), "The sync folder couldn't be opened.");
}

// A change another program made to the store reaches the page and asks for one cycle; changes
// that come while it runs are gathered into the next.
TEST(StoreChangeSyncRun, AStoreChangeRunsACycle) {
  NullSink page;
  std::atomic<int> pushes{0};
  std::atomic<bool> release{false};
  {
    StoreChangeSync on_change(page, [&] {
      ++pushes;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    on_change.emit("bar-visibility", Json(true));
    on_change.emit(kTemplatesChangedEvent, nullptr);
    for (int i = 0; i < 200 && pushes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 5; ++i) on_change.emit(kTemplatesChangedEvent, nullptr);
    release = true;
    for (int i = 0; i < 200 && on_change.cycles_run() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(on_change.cycles_run(), 2);
  }
  EXPECT_EQ(page.count, 7);
  EXPECT_EQ(pushes, 2);
}

}  // namespace
}  // namespace corvella
