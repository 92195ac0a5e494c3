// The store watcher: its throttle with the made-up look, on a test clock; writes by another
// process announced once, this process's own writes kept quiet, other files ignored.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "storage/content_hash.h"
#include "storage/diagnostics.h"
#include "storage/store_access.h"
#include "storage/store_lock.h"
#include "storage/store_notices.h"
#include "storage/store_watcher.h"
#include "watcher_test_support.h"

extern "C" char** environ;

namespace corvella {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

TEST(WakeThrottle, LooksAtMostOncePerWindowAndMakesUpADroppedWake) {
  const TimePoint t0{};
  struct Step {
    const char* what;  // "wake" or "tick"
    int at_ms;
    bool looks;
  };
  const std::vector<Step> steps = {
      {"wake", 100, false},  // within 500 ms of the start
      {"tick", 500, false},  // exactly 500 ms: still inside
      {"tick", 501, true},   // the dropped wake-up is made up
      {"tick", 2000, false}, // made up once only
      {"wake", 2000, true},
      {"wake", 2300, false},  // 300 ms later: dropped...
      {"wake", 2400, false},  // ...and this one too: still one make-up
      {"tick", 2501, true},
      {"tick", 3100, false},
      {"wake", 3002, true},
  };
  WakeThrottle throttle(t0);
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.what) + " at " + std::to_string(s.at_ms));
    TimePoint now = t0 + milliseconds(s.at_ms);
    bool looked = std::string(s.what) == "wake" ? throttle.on_wake(now) : throttle.on_tick(now);
    EXPECT_EQ(looked, s.looks);
  }
  EXPECT_FALSE(throttle.due());
  throttle.on_wake(t0 + milliseconds(3100));
  ASSERT_TRUE(throttle.due());
  EXPECT_GT(*throttle.due(), t0 + milliseconds(3502));
  EXPECT_LE(*throttle.due(), t0 + milliseconds(3503));
}

class FakeSink : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(event, "sync-templates-changed");
    EXPECT_TRUE(payload.is_null());
    ++count_;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
};

class StoreWatcherTest : public ::testing::Test {
 protected:
  StoreWatcherTest() {
    fs::create_directories(folder_);
    replace_store(R"({"corvella_templates":[{"id":"a","name":"A"}]})");
    reset_templates_fingerprint();
    prime_templates_fingerprint(store_);
  }
  ~StoreWatcherTest() override { watcher_.stop(); }

  TimePoint now() {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    return now_;
  }
  void advance(milliseconds by) {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    now_ += by;
  }

  // Another writer's replace: a complete temporary file renamed over the store.
  void replace_store(const std::string& text) {
    std::ofstream(folder_ / "storage.json.tmp", std::ios::binary | std::ios::trunc) << text;
    fs::rename(folder_ / "storage.json.tmp", store_);
  }

  void wait_wakeups(std::size_t n) {
    ASSERT_TRUE(test::eventually([&] { return watcher_.wakeups() >= n; })) << watcher_.wakeups();
    EXPECT_EQ(watcher_.wakeups(), n);
  }

  test::TempFolder dir_;
  fs::path folder_ = dir_.path() / "io.corvella.desktop";
  fs::path store_ = folder_ / "storage.json";
  FakeSink sink_;
  std::mutex clock_mutex_;
  TimePoint now_{std::chrono::hours(1)};
  StoreWatcher watcher_{sink_, folder_, store_, [this] { return now(); }};
};

TEST_F(StoreWatcherTest, AnnouncesAWriteOfAnotherProcessOnce) {
  ASSERT_TRUE(watcher_.start().ok());
  advance(milliseconds(600));
  // The store tool is another process writing palettes through the store library.
  std::string tool = CORVELLA_STORETOOL_BINARY;
  std::string arg = R"({"corvella_templates":[{"id":"b","name":"From elsewhere"}]})";
  std::string xdg = "XDG_DATA_HOME=" + dir_.path().string();
  std::vector<char*> envp = {xdg.data(), nullptr};
  char* argv[] = {tool.data(), const_cast<char*>("set"), arg.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  wait_wakeups(1);
  EXPECT_EQ(watcher_.looks(), 1u);
  EXPECT_EQ(sink_.count(), 1);

  // A later write that leaves the palettes as they are wakes the watcher but announces nothing.
  advance(milliseconds(600));
  std::ifstream current(store_, std::ios::binary);
  std::stringstream copy;
  copy << current.rdbuf();
  ASSERT_FALSE(copy.str().empty());
  replace_store(copy.str() + "\n");
  wait_wakeups(2);
  EXPECT_EQ(watcher_.looks(), 2u);
  EXPECT_EQ(sink_.count(), 1);
}

TEST_F(StoreWatcherTest, StaysQuietAboutThisProcessOwnWrites) {
  ASSERT_TRUE(watcher_.start().ok());
  advance(milliseconds(600));
  {
    std::lock_guard<std::mutex> guard(storage_mutex());
    StorageMap values;
    values[kKeyTemplates] = nlohmann::json::parse(R"([{"id":"c","name":"Mine"}])");
    ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, values).ok());
  }
  wait_wakeups(1);
  EXPECT_EQ(watcher_.looks(), 1u);
  EXPECT_EQ(sink_.count(), 0);
}

TEST_F(StoreWatcherTest, MakesUpAWakeDroppedByTheThrottle) {
  ASSERT_TRUE(watcher_.start().ok());
  advance(milliseconds(600));
  replace_store(R"({"corvella_templates":[{"id":"a","name":"First"}]})");
  wait_wakeups(1);
  EXPECT_EQ(sink_.count(), 1);

  advance(milliseconds(300));  // a second save 300 ms later is dropped for now
  replace_store(R"({"corvella_templates":[{"id":"a","name":"Second"}]})");
  wait_wakeups(2);
  EXPECT_EQ(watcher_.looks(), 1u);
  EXPECT_EQ(sink_.count(), 1);

  advance(milliseconds(201));  // the window has ended: the store is looked at once more
  ASSERT_TRUE(test::eventually([&] { return watcher_.looks() == 2; }));
  EXPECT_EQ(sink_.count(), 2);
}

TEST_F(StoreWatcherTest, AnnouncesAStoreDamagedAgainBeforeAnythingWasSaved) {
  ASSERT_TRUE(watcher_.start().ok());
  const auto kept = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder_))
      n += entry.path().filename().string().rfind("storage.json.damaged-", 0) == 0;
    return n;
  };
  // Each damaged store is kept aside under a name of its own, and each is announced: the page
  // reads the store again and names the file it was kept as.
  for (const char* damaged : {R"({"corvella_templates":[{"id":"a","na)", R"({"corvella_templ)"}) {
    SCOPED_TRACE(damaged);
    const std::size_t looked = watcher_.looks();
    advance(milliseconds(600));
    replace_store(damaged);
    ASSERT_TRUE(test::eventually([&] { return watcher_.looks() == looked + 1; }));
    EXPECT_EQ(sink_.count(), static_cast<int>(looked + 1));
    EXPECT_EQ(kept(), looked + 1);
  }
}

// A store damaged and put back with the palettes the page already shows is still told at once:
// the page reads the store again and shows where the damaged file was kept.
TEST_F(StoreWatcherTest, AnnouncesARestoreThatLeavesThePalettesAsTheyWere) {
  (void)take_store_notices();
  ASSERT_TRUE(watcher_.start().ok());
  advance(milliseconds(600));
  {
    std::lock_guard<std::mutex> guard(storage_mutex());
    StorageMap values;
    values[kKeySettings] = {{"theme", "dark"}};
    ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, values).ok());
  }
  wait_wakeups(1);
  EXPECT_EQ(sink_.count(), 0);
  advance(milliseconds(600));
  replace_store(R"({"corvella_templates":[{"id":"a","na)");
  ASSERT_TRUE(test::eventually([&] { return watcher_.looks() == 2; }));
  EXPECT_EQ(sink_.count(), 1);
  const std::vector<std::string> told = take_store_notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rfind("Your palettes were restored", 0), 0u) << told[0];
  EXPECT_EQ(read_storage(store_).value(kKeySettings), nlohmann::json({{"theme", "dark"}}));
}

TEST_F(StoreWatcherTest, AChangeRightAfterTheStartIsLookedAtWhenTheWindowEnds) {
  ASSERT_TRUE(watcher_.start().ok());
  replace_store(R"({"corvella_templates":[{"id":"a","name":"Early"}]})");
  wait_wakeups(1);
  EXPECT_EQ(watcher_.looks(), 0u);
  advance(milliseconds(501));
  ASSERT_TRUE(test::eventually([&] { return watcher_.looks() == 1; }));
  EXPECT_EQ(sink_.count(), 1);
}

TEST_F(StoreWatcherTest, OtherFilesAndRemovalsWakeNothing) {
  ASSERT_TRUE(watcher_.start().ok());
  std::ofstream(folder_ / "storage.json.bak") << "{}";
  std::ofstream(folder_ / "storage.json.lock") << "";
  std::ofstream(folder_ / "Storage.json") << "{}";
  fs::create_directories(folder_ / "sub");
  std::ofstream(folder_ / "sub" / "storage.json") << "{}";
  fs::remove(store_);
  // Then one real save: it is the only wake-up.
  replace_store(R"({"corvella_templates":[]})");
  wait_wakeups(1);
}

TEST(StoreWatcherStart, ReportsAFolderThatCannotBeWatched) {
  test::TempFolder dir;
  FakeSink sink;
  std::vector<LogRecord> records;
  std::mutex records_mutex;
  set_log_sink([&](const LogRecord& r) {
    std::lock_guard<std::mutex> lock(records_mutex);
    records.push_back(r);
  });
  StoreWatcher watcher(sink, dir.path() / "missing", dir.path() / "missing" / "storage.json");
  auto started = watcher.start();
  set_log_sink({});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to watch storage dir: No such file or directory");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::error);
  EXPECT_EQ(records[0].target, "app_lib");
  EXPECT_EQ(records[0].text, started.error());
}

}  // namespace
}  // namespace corvella
