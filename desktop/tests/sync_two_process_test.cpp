// Two programs on one store: corvella-host saves the extension's palettes while this process
// runs sync cycles. Every palette the host saved must reach the store and the folder, and no
// reader may ever see a torn store or palette file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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
bool host_once(const Json& message) {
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
  int rc = posix_spawn(&pid, CORVELLA_HOST_BINARY, &actions, nullptr, argv, environ);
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

}  // namespace
}  // namespace corvella
