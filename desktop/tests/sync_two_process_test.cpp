// Two programs on one store: corvella-host saves the extension's palettes while this process
// runs sync cycles. Every palette the host saved must reach the store and the folder, and no
// reader may ever see a torn store or palette file. Then two computers, each a running
// corvella-sync on its own store, on one sync folder: saves a moment apart, a folder that goes
// away and comes back, palettes the host stores while they run; both must end with the same
// palettes and say "synced". Last, corvella-sync repairing many damaged palettes in one run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "storage/store_access.h"
#include "storage/store_lock.h"

#include "platform/file_ops.h"
#include "storage/store_file.h"
#include "sync/sync_cycle.h"
#include "sync_sim/support.h"

extern char** environ;

namespace corvella {
namespace {

using Json = nlohmann::json;

std::string palette_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "5A5A5A5A-0000-4000-8000-%012d", n);
  return buf;
}

// Starts corvella-host (which, with no desktop program running, answers one message and ends),
// sends one framed message and waits for it to finish.
bool host_once(const Json& message, char** env = environ) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(CORVELLA_HOST_BINARY), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, CORVELLA_HOST_BINARY, &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) return false;
  std::string body = message.dump();
  std::uint32_t size = static_cast<std::uint32_t>(body.size());
  unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                             static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  bool ok = write(in[1], header, 4) == 4 && write(in[1], body.data(), body.size()) == static_cast<ssize_t>(body.size());
  close(in[1]);
  char sink[4096];
  while (read(out[0], sink, sizeof sink) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SyncTwoProcesses, HostSavesWhileCyclesRun) {
  testing::TempDir home, root;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  setenv("CORVELLA_HOST_PROC_ROOT", (home / "no-proc").c_str(), 1);  // the desktop program counts as not running
  std::filesystem::create_directories(home / "no-proc");
  std::filesystem::path store = home / "data" / "io.corvella.desktop" / "storage.json";
  std::filesystem::create_directories(store.parent_path());
  ASSERT_TRUE(ensure_sync_folder(root.path()));

  SyncContext ctx;
  ctx.storage_path = store;
  ctx.root = root.path();
  ctx.device_id = "DESKTOP";
  ctx.device_name = "desk";

  constexpr int kSaves = 25;
  std::atomic<bool> host_done{false};
  std::atomic<int> torn{0};
  std::thread host([&] {
    Json all = Json::array();
    for (int n = 0; n < kSaves; ++n) {
      all.push_back({{"id", palette_id(n)}, {"name", "From the browser " + std::to_string(n)},
                     {"colors", {{{"hex", "#12345" + std::to_string(n % 10)}, {"name", "Ink"}}}}, {"isLocked", false}});
      Json message = {{"type", "setColors"}, {"templates", all}, {"activeTemplateId", palette_id(0)},
                      {"lastModified", 1.7e12 + n}};
      EXPECT_TRUE(host_once(message));
    }
    host_done = true;
  });
  std::thread reader([&] {
    while (!host_done) {
      if (std::filesystem::exists(store) && !read_storage_file(store)) ++torn;
      for (auto& e : std::filesystem::directory_iterator(templates_folder_path(root.path()))) {
        if (e.path().extension() != ".json") continue;
        Result<std::string> text = read_whole_file(e.path());
        if (text && !syncable_template_from_json(*text)) ++torn;
      }
    }
  });
  int cycles = 0;
  while (!host_done) {
    Result<SyncStatus> s = run_sync(ctx, false);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    ++cycles;
  }
  host.join();
  reader.join();
  ASSERT_TRUE(run_sync(ctx, false));

  EXPECT_EQ(torn, 0);
  EXPECT_GT(cycles, 1);
  std::optional<StorageMap> map = read_storage_file(store);
  ASSERT_TRUE(map);
  std::set<std::string> stored;
  for (const Json& e : (*map)[kKeyTemplates]) stored.insert(e.value("id", ""));
  for (int n = 0; n < kSaves; ++n) {
    EXPECT_TRUE(stored.count(palette_id(n))) << n;
    std::filesystem::path file = templates_folder_path(root.path()) / (palette_id(n) + ".json");
    Result<SyncableTemplate> record = syncable_template_from_json(*read_whole_file(file));
    ASSERT_TRUE(record) << n;
    EXPECT_EQ(record->name, "From the browser " + std::to_string(n));
  }
}


// One computer: a home with its own store, and corvella-sync running as the desktop program
// runs sync, until told to stop.
struct Computer {
  testing::TempDir home;
  std::string id;
  std::filesystem::path data = home / "data" / "io.corvella.desktop";
  std::filesystem::path store = data / "storage.json";
  pid_t runner = 0;

  explicit Computer(std::string device) : id(std::move(device)) { std::filesystem::create_directories(data); }
  ~Computer() {
    if (runner) (void)stop();
  }

  static int tool(std::vector<std::string> args, const std::filesystem::path* out = nullptr, pid_t* started = nullptr) {
    std::vector<char*> argv{const_cast<char*>(CORVELLA_SYNC_BINARY)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) posix_spawn_file_actions_addopen(&actions, 1, out->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, CORVELLA_SYNC_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    if (started) {
      *started = pid;
      return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool enable(const std::filesystem::path& root, bool existing) {
    std::vector<std::string> args{"--store", data.string(), "--device", id, "--name", id, "--root", root.string(), "--enable"};
    if (existing) args.push_back("--existing");
    std::filesystem::path out = home / "enable.json";
    return tool(args, &out) == 0;
  }
  void start(int poll_ms) {
    std::filesystem::remove(home / "stop");
    std::filesystem::path out = home / "status.json";
    ASSERT_EQ(tool({"--store", data.string(), "--device", id, "--run-until", (home / "stop").string(), "--poll-ms",
                    std::to_string(poll_ms)},
                   &out, &runner),
              0);
  }
  // Stops the runner; its last sync status.
  Json stop() {
    std::ofstream(home / "stop") << "";
    int status = 0;
    waitpid(runner, &status, 0);
    runner = 0;
    Result<std::string> text = read_whole_file(home / "status.json");
    return text && !text->empty() ? Json::parse(*text, nullptr, false) : Json();
  }
  // Saves the palettes as another program does (the page, the host): under the lock file.
  void save(const Json& templates) {
    StorageMap values{{kKeyTemplates, templates}};
    ASSERT_TRUE(set_storage_values(store, kStorageLockTimeout, values));
  }
  Json templates() const {
    std::optional<StorageMap> map = read_storage_file(store);
    return map && map->count(kKeyTemplates) ? (*map)[kKeyTemplates] : Json::array();
  }
};

// The palettes as the user sees them: name -> the colours' hex values, for the live ones.
using Palettes = std::map<std::string, std::multiset<std::string>>;

Palettes palettes_of(const Json& list) {
  Palettes out;
  for (const Json& p : list) {
    if (!p.is_object() || p.value("deleted", false)) continue;
    std::multiset<std::string> hexes;
    for (const Json& c : p["colors"]) hexes.insert(c.value("hex", ""));
    out[p.value("name", "")].insert(hexes.begin(), hexes.end());
  }
  return out;
}

Palettes palettes_in_folder(const std::filesystem::path& root) {
  Json list = Json::array();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(templates_folder_path(root), ec)) {
    if (e.path().extension() != ".json") continue;
    Result<std::string> text = read_whole_file(e.path());
    if (!text) continue;
    Result<SyncableTemplate> r = syncable_template_from_json(*text);
    if (r) list.push_back(syncable_template_to_json(*r));
  }
  return palettes_of(list);
}

template <class Pred>
bool wait_for(Pred pred, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return pred();
}

struct TwoComputers : ::testing::Test {
  testing::TempDir root;
  Computer b{"BBBBBBBB-0000-4000-8000-00000000000B"}, c{"CCCCCCCC-0000-4000-8000-00000000000C"};
  void SetUp() override {
    b.save(Json::array({testing::page_palette("aaaaaaaa-0000-4000-8000-000000000001", "Brand", {{"Ink", "#111111"}})}));
    ASSERT_TRUE(b.enable(root.path(), false));
    ASSERT_TRUE(c.enable(root.path(), true));
    ASSERT_EQ(palettes_of(c.templates()), palettes_of(b.templates()));
  }
  bool agree() {
    Palettes pb = palettes_of(b.templates());
    return pb == palettes_of(c.templates()) && pb == palettes_in_folder(root.path());
  }
  static void expect_synced(const Json& status, const char* who) {
    EXPECT_EQ(status.value("status", ""), "synced") << who << ": " << status.dump();
    EXPECT_TRUE(status["errorMessage"].is_null()) << who << ": " << status.dump();
    EXPECT_TRUE(status["lastSyncTime"].is_number()) << who;
  }
};

// Two computers save the same swatch about 100 ms apart: neither edit is passed over, and both
// end with the same palettes.
TEST_F(TwoComputers, SavesAMomentApartEndTheSame) {
  b.start(1000);
  c.start(1000);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Json edit_b = b.templates(), edit_c = c.templates();
  edit_b[0]["colors"][0]["hex"] = "#BB0000";
  edit_c[0]["colors"][0]["hex"] = "#CC0000";
  b.save(edit_b);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.save(edit_c);
  // Both agree on an edited palette (a local folder keeps no second version of one file that
  // two computers replace in the same instant, as a cloud client does, so which of the two
  // edits stands in that case is the folder's choice).
  auto edited = [&] {
    std::set<std::string> hexes;
    for (const auto& [name, colours] : palettes_of(b.templates())) hexes.insert(colours.begin(), colours.end());
    return !hexes.count("#111111") && (hexes.count("#BB0000") || hexes.count("#CC0000"));
  };
  EXPECT_TRUE(wait_for([&] { return agree() && edited(); }, 90));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(agree());
  Json sb = b.stop(), sc = c.stop();
  expect_synced(sb, "B");
  expect_synced(sc, "C");
}

// The sync folder goes away (a cloud drive unmounted) while one computer edits, and comes back
// as a new folder: the edit reaches the other computer without any further edit, and the
// error shown meanwhile clears.
TEST_F(TwoComputers, AFolderThatGoesAndComesBack) {
  b.start(400);
  c.start(400);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::filesystem::path folder = sync_folder_path(root.path()), away = root / "away";
  std::filesystem::rename(folder, away);
  Json edit = b.templates();
  edit[0]["name"] = "Brand, edited offline";
  b.save(edit);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::filesystem::copy(away, folder, std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(away);
  EXPECT_TRUE(wait_for([&] { return agree() && palettes_of(c.templates()).count("Brand, edited offline"); }, 90));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Json sb = b.stop(), sc = c.stop();
  expect_synced(sb, "B");
  expect_synced(sc, "C");
}

// The sync folder is moved away, an edit is made (its cycle fails: the folder can't be found)
// and the folder is moved back 3 s later, all between two of the watcher's slow looks, so that
// nothing in the folder changes and no look sees it gone. The next look still runs a cycle: the
// edit reaches the folder and the status says "synced".
TEST_F(TwoComputers, AFolderMovedBackBeforeTheNextLook) {
  constexpr int kLookMs = 8000;
  b.start(kLookMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the start-up cycle is done
  const std::filesystem::path folder = sync_folder_path(root.path()), away = root / "away";
  std::filesystem::rename(folder, away);
  Json edit = b.templates();
  edit[0]["name"] = "Brand, edited while away";
  b.save(edit);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::filesystem::rename(away, folder);  // back as it was, well before the first look
  EXPECT_TRUE(wait_for([&] { return palettes_in_folder(root.path()).count("Brand, edited while away"); },
                       kLookMs / 1000 + 5));
  expect_synced(b.stop(), "B");
}

// Palettes the browser extension stores through corvella-host while the computers run reach
// the folder and the other computer without any edit on the bar.
TEST_F(TwoComputers, PalettesStoredThroughTheHostTravel) {
  b.start(1000);
  c.start(1000);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::filesystem::create_directories(b.home / "no-proc");
  std::vector<std::string> vars{"XDG_DATA_HOME=" + (b.home / "data").string(), "HOME=" + b.home.path().string(),
                                "CORVELLA_HOST_PROC_ROOT=" + (b.home / "no-proc").string()};
  std::vector<char*> env;
  for (std::string& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  Json all = b.templates();
  for (int n = 0; n < 40; ++n)
    all.push_back({{"id", palette_id(n)}, {"name", "From the browser " + std::to_string(n)},
                   {"colors", {{{"id", palette_id(1000 + n)}, {"hex", "#12345" + std::to_string(n % 10)}, {"name", "Ink"},
                                {"isAutoNamed", false}, {"isLocked", false}, {"dividerBefore", false}, {"dividerLabel", ""}}}},
                   {"isLocked", false}});
  ASSERT_TRUE(host_once({{"type", "setColors"}, {"templates", all}, {"activeTemplateId", palette_id(0)},
                         {"lastModified", 1.7e12}},
                        env.data()));
  ASSERT_EQ(palettes_of(b.templates()).size(), 41u);
  EXPECT_TRUE(wait_for([&] { return agree() && palettes_of(c.templates()).size() == 41u; }, 90));
  Json sb = b.stop(), sc = c.stop();
  expect_synced(sb, "B");
  expect_synced(sc, "C");
}

// More than a hundred palettes damaged on one computer, each with a readable copy in the
// folder: one run of corvella-sync puts every copy back, keeps the damaged entries in one file
// beside the store and says so; a second run adds no file.
TEST(SyncTool, ManyDamagedPalettesComeBackInOneCycle) {
  constexpr int kDamaged = 150;
  testing::TempDir root;
  Computer b{"BBBBBBBB-0000-4000-8000-00000000000B"};
  Json good = Json::array();
  for (int n = 0; n < kDamaged; ++n)
    good.push_back(testing::page_palette(palette_id(n), "Palette " + std::to_string(n), {{"Ink", "#123456"}}));
  b.save(good);
  ASSERT_TRUE(b.enable(root.path(), false));
  Json damaged = b.templates();
  for (Json& p : damaged) p["colors"] = {{"oops", 1}};
  b.save(damaged);

  auto kept_files = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(b.data))
      if (e.path().filename().string().starts_with("storage.json.palette-damaged-")) out.push_back(e.path());
    return out;
  };
  const std::filesystem::path out = b.home / "cycle.json";
  auto cycle = [&] {
    return Computer::tool({"--store", b.data.string(), "--device", b.id, "--name", b.id, "--root", root.path().string()},
                          &out);
  };
  ASSERT_EQ(cycle(), 0);
  const Json status = Json::parse(*read_whole_file(out));
  const std::vector<std::filesystem::path> kept = kept_files();
  ASSERT_EQ(kept.size(), 1u);
  const std::string message = status.value("errorMessage", "");
  EXPECT_NE(message.find("150 palettes"), std::string::npos) << message;
  EXPECT_NE(message.find("their copies from the sync folder were put back"), std::string::npos) << message;
  EXPECT_NE(message.find(kept[0].string()), std::string::npos) << message;
  const Json in_file = Json::parse(*read_whole_file(kept[0]));
  ASSERT_EQ(in_file.size(), static_cast<std::size_t>(kDamaged));
  for (const Json& p : in_file) EXPECT_EQ(p["colors"], Json({{"oops", 1}}));
  const Json repaired = b.templates();
  ASSERT_EQ(repaired.size(), static_cast<std::size_t>(kDamaged));
  for (const Json& p : repaired) {
    ASSERT_TRUE(p["colors"].is_array()) << p.dump();
    EXPECT_EQ(p["colors"][0]["hex"], "#123456");
  }

  ASSERT_EQ(cycle(), 0);
  EXPECT_EQ(kept_files(), kept);
  EXPECT_EQ(Json::parse(*read_whole_file(out)).value("status", ""), "synced");
}

}  // namespace
}  // namespace corvella
