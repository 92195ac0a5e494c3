// Cost of the store's transactions for stores of 10, 100 and 1,000 palettes of 20 colours and of
// 10,000 palettes of 12 colours (20 would pass the store's 40 MiB limit), beside the physical floor
// of one durable save of the same bytes.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>


#include "durable_save_floor.h"

#include "json/json_writer.h"
#include "json/simd_document.h"

#include "platform/file_ops.h"
#include "storage/content_hash.h"
#include "storage/known_store.h"
#include "storage/store_access.h"
#include "storage/sync_config.h"

namespace corvella {
namespace {

using json = nlohmann::json;

json make_templates(int palettes) {
  json list = json::array();
  const int colours_each = palettes > 1000 ? 12 : 20;
  for (int p = 0; p < palettes; ++p) {
    json colors = json::array();
    for (int c = 0; c < colours_each; ++c) {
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

std::int64_t store_bytes(const BenchStore& store) {
  return static_cast<std::int64_t>(std::filesystem::file_size(store.path));
}

// One page save that rewrites the palettes (MB/s: bytes of the stored text per second).
void BM_set_storage_values(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  StorageMap change;
  change[kKeyTemplates] = store.values[kKeyTemplates];
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(storage_mutex());
    auto saved = set_storage_values(store.path, kStorageLockTimeout, change);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * store_bytes(store));
}

// The store read and validated whole, each value kept as its text (the reads of the page,
// the store watcher and the tools after another process changed the store).
void BM_read_storage(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  store.values.clear();
  // The program has read its store once at start before another process changes it.
  forget_known_store();
  benchmark::DoNotOptimize(read_storage(store.path));
  for (auto _ : state) {
    forget_known_store();
    StoreDocument doc = read_storage(store.path);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * store_bytes(store));
}

// The same read of a store this process read or saved last and nobody changed since.
void BM_read_storage_unchanged(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    StoreDocument doc = read_storage(store.path);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * store_bytes(store));
}

// The same read with every value made a tree (what the sync cycle and the host's merge use).
void BM_read_storage_as_trees(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    forget_known_store();
    StorageMap map = read_storage(store.path).to_map();
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(state.iterations() * store_bytes(store));
}

// The floor: one durable save of the store's bytes in the save's own order (new file written
// and flushed, the old file flushed and linked as the backup, rename, folder flushed).
void BM_floor_durable_save(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  const std::string bytes = read_whole_file(store.path).value();
  for (auto _ : state) {
    if (!bench::durable_save_floor(store.dir, bytes)) state.SkipWithError("floor write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The CPU steps of a save that rewrites the palettes, each alone: the new palettes written
// as text, their fingerprint, and the store's text put together.
void BM_step_palettes_text(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  const json& templates = store.values[kKeyTemplates];
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text;
    text.reserve(size + size / 8 + 64);
    (void)append_json_pretty(text, templates, 1);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// The same palettes given as the page sends them (compact JSON text): read under the store's
// rules and written in the stored layout.
void BM_step_palettes_from_text(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  const std::string given = compact_json_text(store.values[kKeyTemplates]);
  store.values.clear();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text;
    text.reserve(size + size / 8 + 64);
    auto root = parse_checked(given);
    if (!root) state.SkipWithError(root.error().c_str());
    append_stored_layout(text, *root, 1);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_step_fingerprint(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  const StoreDocument doc = read_storage(store.path);
  for (auto _ : state) {
    std::string fingerprint = templates_fingerprint(doc);
    benchmark::DoNotOptimize(fingerprint);
  }
  state.SetBytesProcessed(state.iterations() * store_bytes(store));
}

void BM_step_store_text(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  const StoreDocument doc = read_storage(store.path);
  const StorageView view = storage_view_of(doc);
  for (auto _ : state) {
    auto text = storage_view_to_text(view);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * store_bytes(store));
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// One page save and one floor save taken in turn, so that the machine's changing load falls
// on both alike; counters: the median of each in milliseconds and their ratio.
void BM_save_beside_floor(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  StorageMap change;
  change[kKeyTemplates] = store.values[kKeyTemplates];
  const std::string bytes = read_whole_file(store.path).value();
  std::vector<double> saves, floors;
  const auto ms_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  // One of each first: the program has saved before, and the floor's old file exists.
  {
    std::lock_guard<std::mutex> guard(storage_mutex());
    (void)set_storage_values(store.path, kStorageLockTimeout, change);
  }
  (void)bench::durable_save_floor(store.dir, bytes);
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> guard(storage_mutex());
      if (auto saved = set_storage_values(store.path, kStorageLockTimeout, change); !saved) {
        state.SkipWithError(saved.error().c_str());
      }
    }
    saves.push_back(ms_since(t));
    t = std::chrono::steady_clock::now();
    if (!bench::durable_save_floor(store.dir, bytes)) state.SkipWithError("floor write failed");
    floors.push_back(ms_since(t));
  }
  const double save_ms = median_of(saves), floor_ms = median_of(floors);
  state.counters["save_ms"] = save_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = floor_ms > 0 ? save_ms / floor_ms : 0.0;
}

BENCHMARK(BM_save_beside_floor)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_save_beside_floor)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_set_storage_values)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_floor_durable_save)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_storage)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_storage)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_read_storage_unchanged)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_storage_as_trees)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_step_palettes_text)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_step_palettes_from_text)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_step_fingerprint)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_step_store_text)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvella
