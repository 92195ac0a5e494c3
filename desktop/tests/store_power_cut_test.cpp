// Power cuts and failing writes: a store save, the host's save and one sync cycle that pulls
// and pushes, each run on a recording file system that loses the power after every single
// operation (trying which unflushed changes the disk kept) or fails one operation with no
// space, an I/O error or a short write. After each, the store must load, hold the old or the
// new palettes and nothing saved before the operation began may be lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "bin/corvella_host/palette_merge.h"
#include "json/json_writer.h"
#include "storage/content_hash.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "store/recording_file_system.h"
#include "store/temp_store.h"
#include "sync/sync_cycle.h"
#include "sync/uuid_text.h"
#include "sync_sim/support.h"

namespace corvella {
namespace {

using json = nlohmann::json;
using testing::FaultKind;
using testing::RecordingFileSystem;

// The ids of the palettes a store holds, or none when it does not load.
std::optional<std::set<std::string>> stored_ids(const std::filesystem::path& store) {
  Result<StorageMap> map = load_storage_checked(store);
  if (!map) return std::nullopt;
  std::set<std::string> ids;
  if (auto it = map->find(kKeyTemplates); it != map->end() && it->second.is_array())
    for (const json& p : it->second)
      if (p.is_object() && p.contains("id") && p["id"].is_string()) ids.insert(upper_case(p["id"].get<std::string>()));
  return ids;
}

std::string store_text(const json& templates) {
  StorageMap map;
  map[kKeyTemplates] = templates;
  map[kKeySettings] = {{"theme", "dark"}};
  return storage_map_to_text(map).value();
}

// One operation under test on a disk prepared by `prepare`; `run` reports its outcome.
struct Scenario {
  const char* name;
  std::function<void(RecordingFileSystem&)> prepare;
  std::function<Status()> run;
  // Checks the disk after a cut (or a failure): empty when it is sound, else what is wrong.
  // `finished` is true when the operation reported success before the power went; `retried`
  // when it has just run again without faults, so that all its work must be done.
  std::function<std::string(bool finished, bool retried)> check_after;
};

class PowerCut : public testing::TempStore {
 protected:
  std::filesystem::path root() const { return dir_ / "cloud"; }
  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path store() const { return data() / "storage.json"; }

  // The masks of unflushed changes to try: every combination for a few, else none, all, each
  // one alone and all but each one.
  static std::vector<std::uint64_t> masks(std::size_t n) {
    std::vector<std::uint64_t> out;
    if (n <= 6) {
      for (std::uint64_t m = 0; m < (std::uint64_t{1} << n); ++m) out.push_back(m);
      return out;
    }
    const std::uint64_t all = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    out = {0, all};
    for (std::size_t i = 0; i < n && i < 64; ++i) {
      out.push_back(std::uint64_t{1} << i);
      out.push_back(all & ~(std::uint64_t{1} << i));
    }
    return out;
  }

  // Cuts the power after every operation of the scenario; then fails each operation in
  // turn. Prints and returns (cut points, passed).
  void run_all(const Scenario& s) {
    std::size_t steps = 0;
    {
      RecordingFileSystem disk(dir_);
      s.prepare(disk);
      FileSystemOverride use(disk);
      const std::size_t before = disk.changes();
      ASSERT_TRUE(s.run()) << s.name << ": the run without a cut fails";
      steps = disk.changes() - before;
    }
    ASSERT_GT(steps, 0u);
    std::size_t points = 0, passed = 0;
    for (std::size_t cut = 0; cut <= steps; ++cut) {
      RecordingFileSystem disk(dir_);
      s.prepare(disk);
      disk.cut_power_after(cut);
      bool finished = false;
      {
        FileSystemOverride use(disk);
        finished = s.run().ok();
      }
      for (std::uint64_t mask : masks(disk.unflushed())) {
        RecordingFileSystem after = disk.after_cut(mask);
        FileSystemOverride use(after);
        ++points;
        const std::string fault = s.check_after(finished, false);
        if (fault.empty()) {
          ++passed;
        } else {
          ADD_FAILURE() << s.name << ": power cut after operation " << cut << " (kept " << mask << "): " << fault;
        }
      }
    }
    for (std::size_t op = 1; op <= steps; ++op) {
      for (FaultKind kind : {FaultKind::no_space, FaultKind::io_error, FaultKind::short_write}) {
        RecordingFileSystem disk(dir_);
        s.prepare(disk);
        disk.fail_change(op, kind);
        FileSystemOverride use(disk);
        const bool ok = s.run().ok();
        ++points;
        std::string fault = s.check_after(ok, false);
        // Whatever the call said, the disk it reported on survives a cut right now.
        if (fault.empty()) {
          RecordingFileSystem cut = disk.after_cut(0);
          FileSystemOverride use_cut(cut);
          fault = s.check_after(ok, false);
        }
        // And the next attempt works.
        if (fault.empty() && !s.run()) fault = "the next attempt fails";
        if (fault.empty()) fault = s.check_after(true, true);
        if (fault.empty()) {
          ++passed;
        } else {
          ADD_FAILURE() << s.name << ": operation " << op << " failing (" << static_cast<int>(kind) << "): " << fault;
        }
      }
    }
    std::printf("%s: %zu cut points, %zu passed\n", s.name, points, passed);
    EXPECT_EQ(points, passed);
  }
};

const std::string A = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string B = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string C = "CCCCCCCC-0000-4000-8000-000000000003";

TEST_F(PowerCut, StoreSave) {
  const json before = json::array({testing::page_palette(A, "Old", {{"Red", "#FF0000"}})});
  const json after = json::array({testing::page_palette(A, "Old", {{"Red", "#FF0000"}}),
                                  testing::page_palette(B, "New", {{"Blue", "#0000FF"}})});
  // Megabytes of palettes: the new text goes to disk in pieces while it is made.
  json long_after = after;
  std::set<std::string> long_ids{A, B};
  for (int i = 0; i < 1200; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "DDDDDDDD-0000-4000-8000-%012d", i);
    long_after.push_back(testing::page_palette(id, std::string(2500, 'n'), {{"Blue", "#0000FF"}}));
    long_ids.insert(id);
  }
  struct Variant {
    const char* name;
    bool second_names;
    const json* after;
    const std::set<std::string>* new_ids;
  };
  const std::set<std::string> old_ids{A}, new_ids{A, B};
  // The backup is the old store file under a second name, or a copy where there are none.
  for (const Variant& v : {Variant{"store save", true, &after, &new_ids},
                           Variant{"store save, backup copied", false, &after, &new_ids},
                           Variant{"store save of megabytes", true, &long_after, &long_ids}}) {
    Scenario s{
        v.name,
        [&](RecordingFileSystem& disk) {
          disk.keep_second_names(v.second_names);
          disk.put(store(), store_text(before));
          disk.put(data() / "storage.json.bak", store_text(json::array()));
        },
        [&] {
          StorageMap values;
          values[kKeyTemplates] = *v.after;
          return set_storage_values(store(), kStorageLockTimeout, values);
        },
        [&](bool finished, bool retried) -> std::string {
          auto ids = stored_ids(store());
          if (!ids) return "the store does not load";
          if (retried) {
            Result<OpenFolder> folder = open_folder(file_system(), data());
            if (!folder) return "the data folder does not open: " + folder.error();
            Result<std::vector<std::string>> names = folder->fs().list(folder->id());
            if (!names) return "the data folder cannot be listed: " + names.error();
            for (const std::string& name : *names)
              if (name.ends_with(".tmp")) return "a temporary file was left: " + name;
          }
          if (*ids == *v.new_ids) return "";
          if (*ids == old_ids) return finished ? "reported saved, but the old palettes came back" : "";
          return "neither the old nor the new palettes";
        }};
    std::filesystem::create_directories(data());
    run_all(s);
  }
}

TEST_F(PowerCut, HostSave) {
  const json before = json::array({testing::page_palette(A, "Mine", {{"Red", "#FF0000"}})});
  Scenario s{
      "host save",
      [&](RecordingFileSystem& disk) { disk.put(store(), store_text(before)); },
      [&] {
        IncomingPalettes incoming = incoming_palettes(
            json::array({{{"id", C}, {"name", "From the browser"}, {"colors", json::array()}}}), C, 1734567890123.0);
        return merge_and_write_templates(store(), incoming);
      },
      [&](bool finished, bool retried) -> std::string {
        (void)retried;
        auto ids = stored_ids(store());
        if (!ids) return "the store does not load";
        if (*ids != std::set<std::string>{A} && !ids->count(C)) return "neither the old nor the new palettes";
        Result<StorageMap> map = load_storage_checked(store());
        const bool has_new = map->count(kKeyActiveTemplate) && (*map)[kKeyActiveTemplate] == C;
        if (finished && !has_new) return "reported saved, but the old palettes came back";
        if (map->at(kKeySettings) != json{{"theme", "dark"}}) return "the settings were lost";
        return "";
      }};
  std::filesystem::create_directories(data());
  run_all(s);
}

TEST_F(PowerCut, SyncCyclePullsAndPushes) {
  // Here: palette A, only in the store (pushed); there: palette C, only in the folder (pulled).
  const json local = json::array({testing::page_palette(A, "Here", {{"Red", "#FF0000"}})});
  SyncableTemplate cloud_record;
  cloud_record.id = C;
  cloud_record.name = "There";
  SyncableColor green;
  green.hex = "#00FF00";
  green.id = "c1";
  green.name = "Green";
  cloud_record.colors = {green};
  cloud_record.content_hash = template_content_hash(cloud_record.name, cloud_record.colors);
  cloud_record.created_at = cloud_record.last_modified = 1734567800000.0;
  cloud_record.created_by = cloud_record.modified_by = "OTHER";
  cloud_record.revision = 1;
  const std::string cloud_text = write_json_pretty(syncable_template_to_json(cloud_record)).value();
  SyncClock clock{[] { return 1734567890000.0; }, [] { return std::chrono::steady_clock::now(); }};
  SyncContext ctx;
  ctx.storage_path = store();
  ctx.root = root();
  ctx.device_id = "DEV-1";
  ctx.device_name = "Desk";
  ctx.clock = &clock;
  ctx.lock_timeout = std::chrono::milliseconds(100);

  Scenario s{
      "sync cycle",
      [&](RecordingFileSystem& disk) {
        disk.put(store(), store_text(local));
        disk.put(templates_folder_path(root()) / (C + ".json"), cloud_text);
      },
      [&]() -> Status {
        Result<SyncStatus> r = run_sync(ctx, false);
        if (!r) return make_error(r.error());
        return {};
      },
      [&](bool finished, bool retried) -> std::string {
        auto ids = stored_ids(store());
        if (!ids) return "the store does not load";
        if (!ids->count(A)) return "the local palette was lost";
        if (finished && !ids->count(C)) return "reported synced, but the pulled palette is missing";
        Result<CloudTemplates> cloud = read_cloud_templates(root());
        if (!cloud) return "the folder does not read: " + cloud.error();
        std::set<std::string> there;
        for (const auto& [id, r] : *cloud->records) there.insert(r.id);
        if (!there.count(C)) return "the folder lost the other computer's palette";
        if (!cloud->skipped_ids.empty()) return "a half-written palette file: " + *cloud->skipped_ids.begin();
        // A palette whose upload failed is retried by the next cycle (it is not marked synced).
        if (retried && !there.count(A)) return "the next cycle did not push the palette";
        return "";
      }};
  std::filesystem::create_directories(data());
  run_all(s);
}

}  // namespace
}  // namespace corvella
