// Fuzz target: a sync folder whose manifest and palette files the fuzzer makes, synced twice
// with a store holding the user's palettes (on a file system in memory). After each cycle:
// the store reads, no two palettes have ids equal once upper-cased, the user's palette is
// still there unless the fuzzer's files name it, and the cycle neither crashed nor hung.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "storage/store_file.h"
#include "store/recording_file_system.h"
#include "sync/sync_cycle.h"
#include "sync/uuid_text.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* kMine = "AAAAAAAA-0000-4000-8000-000000000001";

// Names the fuzzer's files take, by the first byte of each part.
const char* kNames[] = {
    "BBBBBBBB-0000-4000-8000-000000000002.json", "bbbbbbbb-0000-4000-8000-000000000002.json",
    "CCCCCCCC-0000-4000-8000-000000000003.json", "BBBBBBBB-0000-4000-8000-000000000002 (1).json",
    "notes.json",                                "{CCCCCCCC-0000-4000-8000-000000000003}.json",
    "cccccccc000040008000000000000003.json",     "DDDDDDDD-0000-4000-8000-000000000004.json",
};

fs::path make_root() {
  static fs::path root;
  if (root.empty()) {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "corvella-sync-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "data");  // the lock file lives on the real disk
  }
  return root;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

void check_store(const fs::path& store, bool mine_may_change) {
  corvella::Result<corvella::StorageMap> map = corvella::load_storage_checked(store);
  if (!map) std::abort();
  auto it = map->find(corvella::kKeyTemplates);
  if (it == map->end() || !it->second.is_array()) std::abort();
  std::set<std::string> ids;
  bool mine = false;
  for (const json& p : it->second) {
    if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) continue;
    const std::string id = corvella::upper_case(p["id"].get<std::string>());
    if (!ids.insert(id).second) std::abort();  // two palettes with one id
    if (id == kMine) mine = true;
  }
  if (!mine && !mine_may_change) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvella;
  const fs::path root = make_root();
  const fs::path store = root / "data" / "storage.json";
  const fs::path cloud = root / "cloud";
  testing::RecordingFileSystem disk(root);

  StorageMap map;
  map[kKeyTemplates] = json::array(
      {{{"id", kMine}, {"name", "Mine"}, {"isLocked", false},
        {"colors", json::array({{{"id", "c1"}, {"name", "Red"}, {"hex", "#FF0000"}, {"isAutoNamed", false},
                                 {"isLocked", false}, {"dividerBefore", false}, {"dividerLabel", ""}}})}}});
  disk.put(store, storage_map_to_text(map).value());

  // Parts separated by two zero bytes: the manifest, then files named by their first byte.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0, index = 0;
  while (start <= input.size()) {
    std::size_t end = input.find(std::string_view("\0\0", 2), start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view part = input.substr(start, end - start);
    if (index == 0) {
      disk.put(manifest_path(cloud), std::string(part));
    } else if (!part.empty()) {
      const char* name = kNames[static_cast<unsigned char>(part[0]) % (sizeof kNames / sizeof kNames[0])];
      disk.put(templates_folder_path(cloud) / name, std::string(part.substr(1)));
    }
    ++index;
    start = end + 2;
  }
  disk.put(templates_folder_path(cloud) / ".keep", "");
  const bool mine_named = lower(input).find(lower(kMine)) != std::string::npos;

  SyncClock clock{[] { return 1734567890000.0; }, [] { return std::chrono::steady_clock::now(); }};
  SyncContext ctx;
  ctx.storage_path = store;
  ctx.root = cloud;
  ctx.device_id = "DEV-1";
  ctx.device_name = "Desk";
  ctx.clock = &clock;
  ctx.lock_timeout = std::chrono::milliseconds(0);
  int counter = 0;
  ctx.make_id = [&counter] {
    char id[40];
    std::snprintf(id, sizeof id, "EEEEEEEE-0000-4000-8000-%012d", ++counter);
    return std::string(id);
  };

  FileSystemOverride use(disk);
  for (int round = 0; round < 2; ++round) {
    (void)run_sync(ctx, false);
    check_store(store, mine_named);
  }
  // Every palette file the program wrote reads back whole.
  Result<CloudTemplates> scan = read_cloud_templates(cloud);
  if (!scan) std::abort();
  return 0;
}
