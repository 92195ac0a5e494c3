// Two processes on one store: the lock file against util-linux flock and the store tool,
// and a writer killed at random moments.
#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "storage/store_access.h"
#include "store/crash_maps.h"
#include "store/temp_store.h"

namespace corvella {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::read_bytes;
using testing::write_bytes;

// Runs real helper programs as child processes against a store in a temporary folder and checks
// what they print and leave behind. spawn starts a program with its output on a pipe; finish
// drains that pipe and reaps the child, once for each one started. The lock tests start a holder,
// wait until the lock is really taken, and only then start a writer. The last test kills a looping
// writer again and again and reads the store after each kill.
struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // the child's standard output
};

// The first argument must be a path, since execv does not search PATH. A program that cannot be
// started shows up as exit code 127. Only standard output is captured, not standard error.
Child spawn(const std::vector<std::string>& args, const std::string& xdg_data_home) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // a group of its own, so that a kill reaches its children too
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::setenv("XDG_DATA_HOME", xdg_data_home.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

// Waits for the child; returns its exit code and everything it printed.
std::pair<int, std::string> finish(Child& child) {
  // Read to the end before waiting: a child blocked on a full pipe would never exit. The end comes
  // only when every copy of the write end is closed, including those held by the child's own
  // children.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(child.out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(child.out_fd);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class StoreProcesses : public testing::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    data_home_ = dir_.string();
    folder_ = dir_ / "io.corvella.desktop";
    std::filesystem::create_directories(folder_);
    path_ = folder_ / "storage.json";
    lock_path_ = folder_ / "storage.json.lock";
  }
  // Returns once another process holds the lock file.
  void wait_until_held() {
    // A successful try_lock means nobody holds the file yet, so the probe lets go before sleeping
    // and does not keep the holder out. There is no time limit: call this only after starting a
    // holder.
    for (;;) {
      auto probe = LockFile::open(lock_path_).value();
      if (!probe.try_lock()) return;
      probe.close();
      std::this_thread::sleep_for(5ms);
    }
  }
  std::string data_home_;
  std::filesystem::path folder_, path_, lock_path_;
};

TEST_F(StoreProcesses, AHeldLockMakesTheWriteFailAndChangesNothing) {
  // Seven seconds outlast the writer's 5s time-out, so the lock does not come free while it waits.
  const std::vector<std::vector<std::string>> holders = {
      {CORVELLA_FLOCK, "-x", lock_path_.string(), "sleep", "7"},
      {CORVELLA_STORETOOL, "hold-lock", "7"},
  };
  for (const auto& holder_args : holders) {
    write_bytes(path_, "{\n  \"corvella_settings\": {}\n}");
    Child holder = spawn(holder_args, data_home_);
    wait_until_held();
    const auto start = std::chrono::steady_clock::now();
    Child writer = spawn({CORVELLA_STORETOOL, "set", R"({"corvella_templates":[]})"}, data_home_);
    auto [code, out] = finish(writer);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 1) << holder_args[0];
    EXPECT_EQ(out, "storage.json is in use by another Corvella process and did not come free within 5s\n");
    EXPECT_GE(waited, 5s);  // it waited the whole time-out before giving up
    EXPECT_EQ(read_bytes(path_), "{\n  \"corvella_settings\": {}\n}");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "storage.json.bak"));
    ::kill(-holder.pid, SIGKILL);  // flock's sleep inherits the lock: end the whole group
    finish(holder);
  }
}

TEST_F(StoreProcesses, ALockFreedAfterASecondLetsTheWriteThrough) {
  Child holder = spawn({CORVELLA_FLOCK, "-x", lock_path_.string(), "sleep", "1"}, data_home_);
  wait_until_held();
  Child writer = spawn({CORVELLA_STORETOOL, "set", R"({"corvella_active_template":"abc"})"}, data_home_);
  auto [code, out] = finish(writer);
  EXPECT_EQ(code, 0) << out;
  finish(holder);
  // The missing key is simply left out of the printed object.
  Child reader = spawn({CORVELLA_STORETOOL, "get", "corvella_active_template", "corvella_missing"}, data_home_);
  EXPECT_EQ(finish(reader).second, "{\"corvella_active_template\":\"abc\"}\n");
  EXPECT_TRUE(read_storage_file(path_)->count("corvella_last_modified"));
}

TEST_F(StoreProcesses, StoreToolHashesAPaletteFile) {
  write_bytes(dir_ / "p.json",
              R"({"name":"Starter","colors":[{"id":"1f0c","name":"Peach","hex":"#FFA69E","isAutoNamed":true},
                 {"id":"b7e2","name":"Mint","hex":"#B8F2E6","isLocked":true,"dividerBefore":true,"dividerLabel":"Cool"}]})");
  Child tool = spawn({CORVELLA_STORETOOL, "hash", (dir_ / "p.json").string()}, data_home_);
  EXPECT_EQ(finish(tool), std::make_pair(0, std::string("d63b28ef4e0cb8fd1638bc91f46ab88a24be7c4068b6b32e57cd1590e5b22218\n")));
}

TEST_F(StoreProcesses, AWriterKilledAtAnyMomentLeavesALoadableStore) {
  const StorageMap first = testing::crash_map(0);
  const StorageMap second = testing::crash_map(1);
  // A kill may land before the writer's first save, so a whole store has to be there already. The
  // writer begins with the second map, which makes its first save visible.
  ASSERT_TRUE(save_storage(path_, first).ok());
  std::mt19937 rng(1216);
  int saw_second = 0;
  for (int round = 0; round < 200; ++round) {
    Child writer = spawn({CORVELLA_CRASH_WRITER, path_.string()}, data_home_);
    // The delay is 1,000 to 200,999 microseconds: a draw of 450,000 leaves 50,000, so the kill
    // comes after about 51 ms. The fixed seed repeats the delays, not the point in a write where
    // they land.
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 200000));
    ::kill(writer.pid, SIGKILL);
    auto [code, out] = finish(writer);
    // finish gives -1 for a child ended by a signal; the writer's own exits are 1 for a failed
    // save and 2 for bad arguments.
    EXPECT_EQ(code, -1) << "the writer stopped by itself: " << out;

    auto loaded = read_storage_file(path_);  // the store itself, no fallback
    ASSERT_TRUE(loaded.has_value()) << "round " << round;
    StorageMap map = std::move(*loaded);
    // A save can add this key, which neither crash map holds, so it has to go before the
    // comparison.
    map.erase("corvella_last_modified");
    const bool is_first = map == first;
    const bool is_second = map == second;
    ASSERT_TRUE(is_first || is_second) << "round " << round;
    saw_second += is_second ? 1 : 0;
  }
  EXPECT_GT(saw_second, 0);  // the writer really got through
}

}  // namespace
}  // namespace corvella
