// Cost of the store's transactions for stores of 10, 100 and 1,000 palettes of 20 colours,
// beside the physical floor of the protocol: the same bytes written twice with write,
// fsync and rename.
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/file_ops.h"
#include "storage/content_hash.h"
#include "storage/store_access.h"
#include "storage/sync_config.h"

namespace corvella {
namespace {

using json = nlohmann::json;

json make_templates(int palettes) {
  json list = json::array();
  for (int p = 0; p < palettes; ++p) {
    json colors = json::array();
    for (int c = 0; c < 20; ++c) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02X%02X%02X", (p * 7 + c) & 0xFF, (c * 13) & 0xFF, (p + c * 3) & 0xFF);
      colors.push_back({{"dividerBefore", c == 10},
                        {"dividerLabel", c == 10 ? "Accents" : ""},
                        {"hex", hex},
                        {"id", new_device_id()},
                        {"isAutoNamed", true},
                        {"isLocked", false},
                        {"name", "Colour " + std::to_string(c)}});
    }
    list.push_back({{"colors", colors},
                    {"id", new_device_id()},
                    {"isLocked", false},
                    {"name", "Palette " + std::to_string(p)},
                    {"createdAt", 1734567890123.0 + p},
                    {"lastModified", 1734567890123.0 + p}});
  }
  return list;
}

// A store folder of its own, filled with `palettes` palettes.
struct BenchStore {
  explicit BenchStore(int palettes) {
    dir = std::filesystem::temp_directory_path() / ("corvella-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = dir / "storage.json";
    values[kKeyTemplates] = make_templates(palettes);
    values[kKeyActiveTemplate] = values[kKeyTemplates][0]["id"];
    values[kKeySettings] = {{"theme", "system"}, {"defaultCopyFormat", "hex"}};
    std::lock_guard<std::mutex> guard(storage_mutex());
    (void)set_storage_values(path, kStorageLockTimeout, values);
  }
  ~BenchStore() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::filesystem::path path;
  StorageMap values;
};

void BM_set_storage_values(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  StorageMap change;
  change[kKeyTemplates] = store.values[kKeyTemplates];
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(storage_mutex());
    auto saved = set_storage_values(store.path, kStorageLockTimeout, change);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(store.path));
}

void BM_read_storage(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    StorageMap map = read_storage(store.path);
    benchmark::DoNotOptimize(map);
  }
}

// The floor: the store's bytes written twice, each with write, fsync and rename.
void BM_floor_write_fsync_rename_twice(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  const std::string bytes = storage_map_to_text(read_storage_file(store.path).value()).value();
  const auto tmp = store.dir / "floor.tmp";
  const auto target = store.dir / "floor.json";
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      (void)write_file_synced(tmp, bytes);
      (void)replace_file(tmp, target);
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK(BM_set_storage_values)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_floor_write_fsync_rename_twice)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_storage)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvella

BENCHMARK_MAIN();
