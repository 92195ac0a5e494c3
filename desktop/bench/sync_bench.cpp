// Sync cycle costs: an idle cycle and a push after one edit at several store sizes, the folder
// watcher's slow look at rest, enabling sync over 1,000 local palettes, bytes written by an idle
// cycle, and how long three computers sharing one folder take to agree after an edit.
#include <benchmark/benchmark.h>


#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "storage/store_access.h"
#include "sync/upload_records.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"
#include "sync/enable_storage.h"
#include "sync/sync_cycle.h"
#include "sync/sync_watcher.h"
#include "platform/file_ops.h"
#include "sync_sim/support.h"
#include "durable_save_floor.h"

namespace corvella {
namespace {

using Json = nlohmann::json;

std::string id_of(int i, int device = 0) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-0000-4000-8000-%012X", device, i);
  return buf;
}

Json palette(int i) {
  Json colours = Json::array();
  for (int c = 0; c < 6; ++c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06X", (i * 7919 + c * 104729) & 0xFFFFFF);
    colours.push_back({{"id", id_of(i * 10 + c, 99)}, {"name", "Colour " + std::to_string(c)}, {"hex", hex},
                       {"isAutoNamed", true}, {"isLocked", false}, {"dividerBefore", c == 3}, {"dividerLabel", ""}});
  }
  return {{"id", id_of(i)}, {"name", "Palette " + std::to_string(i)}, {"colors", colours}, {"isLocked", false}};
}

// Bytes this process has passed to write(2) so far.
long long bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

struct Computer {
  testing::TempDir dir;
  SyncContext ctx;
  Computer(const std::filesystem::path& root, const std::string& id) {
    ctx.storage_path = dir / "storage.json";
    ctx.root = root;
    ctx.device_id = id;
    ctx.device_name = id;
    (void)ensure_sync_folder(root);
  }
  void put(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(palette(i));
    StorageMap m{{kKeyTemplates, list}};
    (void)save_storage(ctx.storage_path, m);
  }
  void edit(int which, int round) {
    StorageMap m = read_storage(ctx.storage_path);
    m[kKeyTemplates][which]["name"] = "Edited " + std::to_string(round);
    std::lock_guard<std::mutex> g(storage_mutex());
    (void)set_storage_values(ctx.storage_path, kStorageLockTimeout, StorageMap{{kKeyTemplates, m[kKeyTemplates]}});
  }
};

using Clock = std::chrono::steady_clock;

// The floor of an idle cycle: what any cycle must do to learn that nothing changed, and the
// one write every cycle makes. The folder is listed and each file's status read (without
// which a changed palette file could go unseen), the store's bytes are read once, and a
// manifest-sized file is written beside the sync folder with the safe write (flush, rename,
// folder flush). Returns a figure so that nothing is left out.
// The folder listed and each entry's status read, as any look at it must; answers the sizes seen.
std::size_t list_with_status(const std::filesystem::path& folder) {
  std::size_t seen = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    struct stat st {};
    while (struct dirent* entry = ::readdir(dir))
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) seen += static_cast<std::size_t>(st.st_size);
    ::closedir(dir);
  }
  return seen;
}

std::size_t idle_floor(const std::filesystem::path& root, const std::filesystem::path& store) {
  const std::size_t seen = list_with_status(templates_folder_path(root));
  std::ifstream in(store, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Result<OpenFolder> place = open_folder(file_system(), root);
  if (place) (void)write_file_atomic(*place, "floor.json", std::string(233, ' '));
  return seen + bytes.size();
}

void BM_IdleCycle(benchmark::State& state) {
  testing::TempDir root;
  Computer c(root.path(), "BENCH");
  c.put(static_cast<int>(state.range(0)));
  (void)run_sync(c.ctx, false);  // first cycle uploads everything
  if (state.range(1)) {
    // Files last changed seconds ago, as in an idle folder: they are read once more, then not again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    (void)run_sync(c.ctx, false);
  }
  auto start = std::filesystem::file_time_type::clock::now();
  long long written = 0;
  Clock::duration cycles{}, floors{};
  for (auto _ : state) {
    long long before = bytes_written();
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(run_sync(c.ctx, false));
    cycles += Clock::now() - t0;
    state.PauseTiming();
    written += bytes_written() - before;
    t0 = Clock::now();
    benchmark::DoNotOptimize(idle_floor(root.path(), c.ctx.storage_path));
    floors += Clock::now() - t0;
    state.ResumeTiming();
  }
  auto ms = [&](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / state.iterations(); };
  state.counters["floor_ms"] = ms(floors);
  state.counters["ratio"] = ms(cycles) / ms(floors);
  state.counters["bytes_written"] =
      benchmark::Counter(static_cast<double>(written) / static_cast<double>(state.iterations()));
  int touched = 0;
  for (auto& e : std::filesystem::directory_iterator(templates_folder_path(root.path())))
    if (e.last_write_time() > start) ++touched;
  state.counters["palette_files_written"] = touched;
}
// Second argument 1: the folder's files have settled; 0: they were all written just before.
BENCHMARK(BM_IdleCycle)
    ->ArgsProduct({{10, 100, 1000, 5000}, {1, 0}})
    ->ArgNames({"palettes", "settled"})
    ->Unit(benchmark::kMillisecond);

// The floor of a cycle that moves one palette: what it cannot avoid. The folder is listed and
// each file's status read, the one changed palette file is read (a pull) or written with the
// safe write (a push), the store's bytes are read once and saved once as the store's own save
// does (the new file flushed, the old one flushed and kept as the backup, rename, folder
// flush), and the manifest is written with the safe write.
std::size_t one_palette_floor(const std::filesystem::path& root, const std::filesystem::path& store,
                              const std::filesystem::path& palette_file, bool push) {
  const std::filesystem::path folder = templates_folder_path(root);
  const std::size_t seen = list_with_status(folder);
  Result<std::string> palette = read_whole_file(palette_file);
  Result<std::string> bytes = read_whole_file(store);
  Result<OpenFolder> templates = open_folder(file_system(), folder);
  if (push && templates && palette) (void)write_file_atomic(*templates, "floor-palette.bench", *palette);
  if (bytes) (void)bench::durable_save_floor(store.parent_path(), *bytes, "floor-store.json");
  Result<OpenFolder> place = open_folder(file_system(), root);
  if (place) (void)write_file_atomic(*place, "floor.json", std::string(233, ' '));
  return seen + (bytes ? bytes->size() : 0) + (palette ? palette->size() : 0);
}

// Called with the benchmark's clock paused: one cycle on the clock, then its floor off it, so
// the machine's changing load falls on both alike.
template <class Cycle, class Floor>
void time_in_turn(benchmark::State& state, Clock::duration& cycles, Clock::duration& floors, Cycle cycle, Floor floor) {
  state.ResumeTiming();
  auto t0 = Clock::now();
  benchmark::DoNotOptimize(cycle());
  cycles += Clock::now() - t0;
  state.PauseTiming();
  t0 = Clock::now();
  benchmark::DoNotOptimize(floor());
  floors += Clock::now() - t0;
  state.ResumeTiming();
}

void report_floor(benchmark::State& state, Clock::duration cycles, Clock::duration floors) {
  auto ms = [&](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / state.iterations(); };
  state.counters["floor_ms"] = ms(floors);
  state.counters["ratio"] = ms(cycles) / ms(floors);
}

void BM_PushAfterOneEdit(benchmark::State& state) {
  testing::TempDir root;
  Computer c(root.path(), "BENCH");
  c.put(static_cast<int>(state.range(0)));
  (void)run_sync(c.ctx, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the folder has settled
  (void)run_sync(c.ctx, false);
  int round = 0;
  Clock::duration cycles{}, floors{};
  for (auto _ : state) {
    state.PauseTiming();
    const int which = round % static_cast<int>(state.range(0));
    c.edit(which, round);
    ++round;
    time_in_turn(state, cycles, floors, [&] { return push_sync(c.ctx); }, [&] {
      return one_palette_floor(root.path(), c.ctx.storage_path,
                               templates_folder_path(root.path()) / (id_of(which) + ".json"), true);
    });
  }
  report_floor(state, cycles, floors);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PushAfterOneEdit)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

// The folder watcher's slow poll at rest: one look at a "templates" folder of N palette files
// that nothing changed, beside its floor (list the folder, read each entry's status relative to
// it), taken in turn with it.
void BM_SlowPollLook(benchmark::State& state) {
  testing::TempDir root;
  Computer c(root.path(), "BENCH");
  c.put(static_cast<int>(state.range(0)));
  (void)run_sync(c.ctx, false);
  const std::filesystem::path folder = templates_folder_path(root.path());
  FolderLook look;
  (void)look.look_again(folder);
  std::size_t changed = 0;
  Clock::duration looks{}, floors{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    changed += look.look_again(folder).size();
    looks += Clock::now() - t0;
    state.PauseTiming();
    t0 = Clock::now();
    benchmark::DoNotOptimize(list_with_status(folder));
    floors += Clock::now() - t0;
    state.ResumeTiming();
  }
  report_floor(state, looks, floors);
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_SlowPollLook)->Arg(1000)->Unit(benchmark::kMillisecond);

// Another computer edited one palette and pushed it; this one's cycle pulls it.
void BM_PullOneEdit(benchmark::State& state) {
  testing::TempDir root;
  Computer a(root.path(), "A"), b(root.path(), "B");
  a.put(static_cast<int>(state.range(0)));
  (void)run_sync(a.ctx, false);
  (void)run_sync(b.ctx, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the folder has settled
  (void)run_sync(a.ctx, false);
  (void)run_sync(b.ctx, false);
  int round = 0;
  Clock::duration cycles{}, floors{};
  for (auto _ : state) {
    state.PauseTiming();
    const int which = round % static_cast<int>(state.range(0));
    a.edit(which, round);
    (void)push_sync(a.ctx);
    // This process stands for both computers, but keeps one store in memory; the other
    // computer's work took its place. Taken back here, off the clock, as this computer's
    // program, which saved its store in its last cycle, would hold it.
    (void)read_storage(b.ctx.storage_path);
    ++round;
    time_in_turn(state, cycles, floors, [&] { return run_sync(b.ctx, true); }, [&] {
      return one_palette_floor(root.path(), b.ctx.storage_path,
                               templates_folder_path(root.path()) / (id_of(which) + ".json"), false);
    });
  }
  report_floor(state, cycles, floors);
}
BENCHMARK(BM_PullOneEdit)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_EnableWith1000Palettes(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir root;
    Computer c(root.path(), "BENCH");
    c.put(1000);
    state.ResumeTiming();
    {
      std::lock_guard<std::mutex> g(storage_mutex());
      (void)enable_sync_storage(c.ctx.storage_path, kStorageLockTimeout, "BENCH", 1.0, true);
    }
    benchmark::DoNotOptimize(run_sync(c.ctx, true));
  }
}
BENCHMARK(BM_EnableWith1000Palettes)->Unit(benchmark::kMillisecond)->Iterations(5);

// One computer edits and pushes; the two others each run one cycle and then hold the edit.
void BM_ThreeComputersAgree(benchmark::State& state) {
  testing::TempDir root;
  Computer a(root.path(), "A"), b(root.path(), "B"), c(root.path(), "C");
  a.put(static_cast<int>(state.range(0)));
  for (Computer* x : {&a, &b, &c}) (void)run_sync(x->ctx, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the folder has settled
  for (Computer* x : {&a, &b, &c}) (void)run_sync(x->ctx, false);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    a.edit(0, round++);
    state.ResumeTiming();
    (void)push_sync(a.ctx);
    (void)run_sync(b.ctx, true);
    (void)run_sync(c.ctx, true);
  }
  auto contents = [](const Computer& x) {
    std::map<std::string, std::string> out;
    StorageMap map = read_storage(x.ctx.storage_path);
    for (const Json& e : map[kKeyTemplates]) out[e.value("id", "")] = entry_content_hash(e);
    return out;
  };
  bool agreed = contents(a) == contents(b) && contents(a) == contents(c);
  state.counters["agreed"] = agreed ? 1 : 0;
}
BENCHMARK(BM_ThreeComputersAgree)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvella
