// corvella-host over pipes, as a browser drives it: pipelined pings, and "getStatus" and
// "setColors" round trips against stores of 10, 100 and 1,000 palettes, beside the floor of
// one durable save of the same store.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include <thread>

#include "bin/corvella_host/requests.h"
#include "json/simd_reader.h"
#include "storage/store_file.h"
#include "durable_save_floor.h"
#include "host_test_support.h"

namespace corvella::test {
namespace {

json palette(int i) {
  json colors = json::array();
  for (int c = 0; c < 6; ++c) {
    colors.push_back({{"id", "c" + std::to_string(i) + "-" + std::to_string(c)},
                      {"name", "Colour " + std::to_string(c)},
                      {"hex", "#1A2B3C"},
                      {"isAutoNamed", true},
                      {"isLocked", false},
                      {"dividerBefore", c == 3},
                      {"dividerLabel", c == 3 ? "Group" : ""}});
  }
  return {{"id", "palette-" + std::to_string(i)}, {"name", "Palette " + std::to_string(i)},
          {"isLocked", false}, {"colors", colors}};
}

json palettes(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(palette(i));
  return list;
}

// The setColors message as the extension sends it: its keys in the order the extension's
// objects have them (not sorted), every palette known to the store.
std::string set_colors_request(int n) {
  using ordered = nlohmann::ordered_json;
  ordered list = ordered::array();
  for (int i = 0; i < n; ++i) {
    ordered colors = ordered::array();
    for (int c = 0; c < 6; ++c) {
      ordered color = ordered::object();
      color["id"] = "c" + std::to_string(i) + "-" + std::to_string(c);
      color["name"] = "Colour " + std::to_string(c);
      color["hex"] = "#1A2B3C";
      color["isAutoNamed"] = true;
      color["isLocked"] = false;
      color["dividerBefore"] = c == 3;
      color["dividerLabel"] = c == 3 ? "Group" : "";
      colors.push_back(std::move(color));
    }
    ordered p = ordered::object();
    p["id"] = "palette-" + std::to_string(i);
    p["name"] = "Palette " + std::to_string(i);
    p["isLocked"] = false;
    p["colors"] = std::move(colors);
    list.push_back(std::move(p));
  }
  ordered message = ordered::object();
  message["type"] = "setColors";
  message["templates"] = std::move(list);
  message["activeTemplateId"] = "palette-1";
  message["lastModified"] = 2.0;
  return frame(message.dump());
}

// Where the store lives: the temporary folder on disk, or memory (/dev/shm), which leaves out
// the cost of flushing each save to the disk.
fs::path store_base(bool in_memory) { return in_memory ? fs::path("/dev/shm") : fs::temp_directory_path(); }

// A host in the long-running mode, on a store of `n` palettes in the stored form.
struct RunningHost {
  RunningHost(int n, bool in_memory = false) : box(true, store_base(in_memory)), host((seed_store(box, n), box.env())) {}
  static int seed_store(const HostSandbox& box, int n) {
    json list = palettes(n);
    for (auto& p : list) {
      p["contentHash"] = std::string(64, 'a');
      p["createdAt"] = 1.0;
      p["createdBy"] = "DEV";
      p["lastModified"] = 1.0;
      p["modifiedBy"] = "DEV";
      p["revision"] = 1;
      p["deleted"] = false;
      p["deletedAt"] = nullptr;
      p["deletedBy"] = nullptr;
    }
    write_file(box.store(), json{{"corvella_templates", list}, {"corvella_active_template", "palette-0"},
                                 {"corvella_last_modified", 1.0}}.dump(2));
    return n;
  }
  HostSandbox box;
  HostProcess host;
};

void BM_PipelinedPings(benchmark::State& state) {
  RunningHost running(0);
  const int batch = static_cast<int>(state.range(0));
  std::string frames;
  for (int i = 0; i < batch; ++i) frames += frame(R"({"type":"ping"})");
  for (auto _ : state) {
    std::thread writer([&] { running.host.write(frames); });
    for (int i = 0; i < batch; ++i) {
      if (!running.host.read_frame()) state.SkipWithError("no pong");
    }
    writer.join();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PipelinedPings)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetStatusRoundTrip(benchmark::State& state) {
  RunningHost running(static_cast<int>(state.range(0)), state.range(1) != 0);
  // The host has read the store once (as after its first request): a long-running host.
  running.host.send({{"type", "getStatus"}});
  if (!running.host.read_frame()) state.SkipWithError("no status");
  for (auto _ : state) {
    running.host.send({{"type", "getStatus"}});
    auto reply = running.host.read_frame();
    if (!reply) state.SkipWithError("no status");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_GetStatusRoundTrip)
    ->ArgNames({"palettes", "in_memory"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The extension sends its whole list (at most 500 palettes are accepted in one message), all of
// them known to the store, so every one is updated.
void BM_SetColorsRoundTrip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RunningHost running(n, state.range(1) != 0);
  const std::string request = set_colors_request(std::min(n, 500));
  running.host.write(request);  // the first request reads the store: the loop measures the ones after it
  if (!running.host.read_frame()) state.SkipWithError("not stored");
  for (auto _ : state) {
    running.host.write(request);
    auto reply = running.host.read_frame();
    if (!reply || reply->find("true") == std::string::npos) state.SkipWithError("not stored");
  }
}
BENCHMARK(BM_SetColorsRoundTrip)
    ->ArgNames({"palettes", "in_memory"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// One setColors round trip and one floor save of the store it leaves (same folder, same bytes)
// taken in turn, so that the machine's changing load falls on both alike; counters: the
// median of each in milliseconds and their ratio.
void BM_SetColorsBesideFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RunningHost running(n, state.range(1) != 0);
  const std::string request = set_colors_request(std::min(n, 500));
  running.host.write(request);  // the first request reads the store, as in the round trip above
  if (!running.host.read_frame()) state.SkipWithError("not stored");
  const std::string bytes = read_file(running.box.store());
  const fs::path dir = running.box.store().parent_path();
  (void)bench::durable_save_floor(dir, bytes);  // the floor's old file exists, as the store's does
  std::vector<double> sets, floors;
  const auto ms_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    running.host.write(request);
    auto reply = running.host.read_frame();
    if (!reply || reply->find("true") == std::string::npos) state.SkipWithError("not stored");
    sets.push_back(ms_since(t));
    t = std::chrono::steady_clock::now();
    if (!bench::durable_save_floor(dir, bytes)) state.SkipWithError("floor write failed");
    floors.push_back(ms_since(t));
  }
  const double set_ms = median_ms(sets), floor_ms = median_ms(floors);
  state.counters["set_ms"] = set_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = floor_ms > 0 ? set_ms / floor_ms : 0.0;
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SetColorsBesideFloor)
    ->ArgNames({"palettes", "in_memory"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// The first request of a newly started host, which reads the whole store: a host started for
// one message (the desktop program not running) costs this.
void BM_FirstSetColorsRoundTrip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string request = set_colors_request(std::min(n, 500));
  for (auto _ : state) {
    state.PauseTiming();
    auto running = std::make_unique<RunningHost>(n, true);
    running->host.send({{"type", "ping"}});  // started and listening
    if (!running->host.read_frame()) state.SkipWithError("no pong");
    state.ResumeTiming();
    running->host.write(request);
    if (!running->host.read_frame()) state.SkipWithError("not stored");
    state.PauseTiming();
    running.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSetColorsRoundTrip)->ArgNames({"palettes"})->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor of a setColors round trip: one durable save of the store as the host leaves it
// after the request (same folder kind, same bytes).
void BM_FloorDurableSave(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RunningHost running(n, state.range(1) != 0);
  running.host.write(frame_json({{"type", "setColors"}, {"activeTemplateId", "palette-1"},
                                 {"lastModified", 2.0}, {"templates", palettes(std::min(n, 500))}}));
  if (!running.host.read_frame()) state.SkipWithError("not stored");
  const std::string bytes = read_file(running.box.store());
  const fs::path dir = running.box.store().parent_path();
  for (auto _ : state) {
    if (!bench::durable_save_floor(dir, bytes)) state.SkipWithError("floor write failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_FloorDurableSave)
    ->ArgNames({"palettes", "in_memory"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The store's own durable save of the same store, with no request around it: what the save
// protocol (the store written to a new file and flushed, the old file given the backup's name
// as well, the rename, the folder flushed) costs beside the floor.
void BM_StoreSaveAlone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RunningHost running(n, state.range(1) != 0);
  running.host.write(frame_json({{"type", "setColors"}, {"activeTemplateId", "palette-1"},
                                 {"lastModified", 2.0}, {"templates", palettes(std::min(n, 500))}}));
  if (!running.host.read_frame()) state.SkipWithError("not stored");
  const fs::path store = running.box.store().parent_path() / "alone.json";
  const std::string bytes = read_file(running.box.store());
  write_file(store, bytes);
  Result<StoreDocument> doc = StoreDocument::from_text(bytes);
  if (!doc) state.SkipWithError("store not read");
  const StorageView view = storage_view_of(*doc);
  for (auto _ : state) {
    if (!save_storage_view(store, view)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_StoreSaveAlone)
    ->ArgNames({"palettes", "in_memory"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same requests handled inside this process, store in memory: the work of the host itself,
// without process scheduling and without the disk.
void BM_InProcessRequest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  HostSandbox box(false, store_base(true));
  RunningHost::seed_store(box, n);
  StringMessageSink out;
  HostContext context;
  context.storage_path = box.store();
  context.desktop_running = [] { return true; };
  context.now_millis = [] { return 3.0; };
  context.out = &out;
  const json request = state.range(0) == 0
      ? json{{"type", "getStatus"}}
      : json{{"type", "setColors"}, {"activeTemplateId", "palette-1"}, {"lastModified", 2.0},
             {"templates", palettes(std::min(n, 500))}};
  handle_request(context, request);  // the store read once, as by a long-running host
  for (auto _ : state) {
    out.out.clear();
    handle_request(context, request);
    benchmark::DoNotOptimize(out.out);
  }
}
BENCHMARK(BM_InProcessRequest)
    ->ArgNames({"set_colors", "palettes"})
    ->ArgsProduct({{0, 1}, {10, 100, 1000}})
    ->Unit(benchmark::kMicrosecond);

// Reading the setColors message of 500 palettes, which every round trip does before its save.
void BM_ParseSetColorsMessage(benchmark::State& state) {
  const std::string body = message_body(json{{"type", "setColors"}, {"activeTemplateId", "palette-1"},
                                             {"lastModified", 2.0}, {"templates", palettes(500)}});
  for (auto _ : state) {
    auto message = parse_message(body);
    if (!message) state.SkipWithError("not read");
    benchmark::DoNotOptimize(message);
  }
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ParseSetColorsMessage)->Unit(benchmark::kMicrosecond);

void BM_TreeSetColorsMessage(benchmark::State& state) {
  const std::string body = message_body(json{{"type", "setColors"}, {"activeTemplateId", "palette-1"},
                                             {"lastModified", 2.0}, {"templates", palettes(500)}});
  for (auto _ : state) {
    auto message = read_json_tree(body);
    if (!message) state.SkipWithError("not read");
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_TreeSetColorsMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvella::test
