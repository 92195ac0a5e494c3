// The one-folder watcher on a real folder: what each change reports, what stays unreported,
// lost events reported as an overflow, and stopping.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folder_watcher.h"
#include "watcher_test_support.h"

namespace corvella {
namespace {

namespace fs = std::filesystem;

// Collects events for the tests. The callback adds them on the watcher's side while the test
// thread reads, so each access to the list takes the mutex. The callback holds a plain pointer to
// this object, so a Recorder must be declared before its watcher and so outlive it.
class Recorder {
 public:
  FolderWatcher::Callback callback() {
    return [this](const FolderEvent& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
    };
  }
  // Hands out a copy, so the caller can walk it without the lock while new events arrive.
  std::vector<FolderEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // Waits for the event that names `marker`; returns everything before it.
  std::vector<FolderEvent> until(const std::string& marker) {
    std::vector<FolderEvent> before;
    bool seen = test::eventually([&] {
      auto all = events();
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == marker) {
          // With created:a and created:marker1 recorded, i is 1 and the result is created:a alone.
          // If the marker doesn't come in time, the result stays empty.
          before.assign(all.begin(), all.begin() + static_cast<long>(i));
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no event for " << marker;
    // Drops the marker too, so the next case starts with an empty list.
    clear();
    return before;
  }

 private:
  std::mutex mutex_;
  std::vector<FolderEvent> events_;
};

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string describe(const std::vector<FolderEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    // Indexed by the value of FolderChange, so the order here must match the enumerators, and a
    // new one needs a name here.
    static const char* names[] = {"created", "modified", "removed", "renamed_from", "renamed_to", "overflow"};
    out += std::string(names[static_cast<int>(e.change)]) + ":" + e.name + " ";
  }
  return out;
}

TEST(FolderWatcher, ReportsChangesOfTheFolderOwnEntries) {
  test::TempFolder dir;
  fs::create_directories(dir.path() / "sub");
  write_text(dir.path() / "old.txt", "x");
  Recorder rec;
  FolderWatcher watcher;
  ASSERT_TRUE(watcher.open(rec.callback()).ok());
  ASSERT_TRUE(watcher.watch(dir.path()).ok());
  EXPECT_TRUE(watcher.is_running());

  struct Case {
    const char* label;
    std::function<void()> act;
    std::string expected;
  };
  // The cases run in order and build on each other: "a" is created, changed, then renamed over
  // old.txt, which the next case removes.
  const std::vector<Case> cases = {
      {"new empty file", [&] { close(open((dir.path() / "a").c_str(), O_CREAT | O_WRONLY, 0644)); }, "created:a "},
      {"append", [&] { std::ofstream(dir.path() / "a", std::ios::app) << "more"; }, "modified:a "},
      {"metadata", [&] { chmod((dir.path() / "a").c_str(), 0600); }, "modified:a "},
      {"rename over another entry",
       [&] { fs::rename(dir.path() / "a", dir.path() / "old.txt"); }, "renamed_from:a renamed_to:old.txt "},
      {"remove", [&] { fs::remove(dir.path() / "old.txt"); }, "removed:old.txt "},
      {"a file in a subfolder", [&] { write_text(dir.path() / "sub" / "deep", "x"); }, ""},
      {"a file moved in from elsewhere",
       [&] {
         write_text(dir.path() / "sub" / "in", "x");
         // The move starts in the unwatched subfolder, so only its arrival is reported, with no
         // renamed_from.
         fs::rename(dir.path() / "sub" / "in", dir.path() / "in");
       },
       "renamed_to:in "},
  };
  int marker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.act();
    std::string name = "marker" + std::to_string(++marker);
    // Made after the action, so its event comes after the action's own: whatever precedes it is
    // the full answer, even when that is nothing. The file stays empty because a write would add a
    // modified event that could spill into the next case.
    close(open((dir.path() / name).c_str(), O_CREAT | O_WRONLY, 0644));
    EXPECT_EQ(describe(rec.until(name)), c.expected);
  }
  watcher.stop();
  EXPECT_FALSE(watcher.is_running());
  watcher.stop();  // twice is fine
}

TEST(FolderWatcher, FailsOnAMissingFolder) {
  test::TempFolder dir;
  FolderWatcher watcher;
  ASSERT_TRUE(watcher.open([](const FolderEvent&) {}).ok());
  auto watched = watcher.watch(dir.path() / "missing");
  ASSERT_FALSE(watched.ok());
  EXPECT_EQ(watched.error(), "No such file or directory");
  EXPECT_FALSE(watcher.is_running());
}

TEST(FolderWatcher, LostEventsAreReportedAsAnOverflow) {
  test::TempFolder dir;
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);  // the callback waits here until the queue overflowed
  std::atomic<int> overflows{0};
  std::atomic<int> events{0};
  FolderWatcher watcher;
  ASSERT_TRUE(watcher.open([&](const FolderEvent& e) {
                       // Only the first event waits at the gate. The count goes up before the
                       // wait, so the test can see that the callback is held.
                       if (events.fetch_add(1) == 0) std::lock_guard<std::mutex> wait(gate);
                       if (e.change == FolderChange::overflow) overflows.fetch_add(1);
                     })
                  .ok());
  ASSERT_TRUE(watcher.watch(dir.path()).ok());
  int limit = 16384;
  // If the file can't be opened, limit keeps the value above.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  write_text(dir.path() / "first", "x");
  ASSERT_TRUE(test::eventually([&] { return events.load() > 0; }));
  // Metadata changes of two files in turn, so that the system cannot merge repeated events.
  write_text(dir.path() / "p", "x");
  write_text(dir.path() / "q", "x");
  // With a limit of 16384 this makes 16584 changes while the callback is held. Modes switch every
  // two steps, so each file gets a different mode at each of its turns.
  for (int i = 0; i < limit + 200; ++i) {
    chmod((dir.path() / ((i % 2) ? "p" : "q")).c_str(), (i % 4 < 2) ? 0600 : 0644);
  }
  held.unlock();
  EXPECT_TRUE(test::eventually([&] { return overflows.load() > 0; }));
}

TEST(FolderWatcher, CanBeStoppedFromItsOwnCallback) {
  test::TempFolder dir;
  auto watcher = std::make_unique<FolderWatcher>();
  std::atomic<bool> stopped{false};
  ASSERT_TRUE(watcher->open([&](const FolderEvent&) {
                       // Stopping here must not wait for the running callback to end, as that
                       // would never return. The flag is set afterwards, so seeing it proves that
                       // stop() came back.
                       watcher->stop();
                       stopped = true;
                     })
                  .ok());
  ASSERT_TRUE(watcher->watch(dir.path()).ok());
  write_text(dir.path() / "x", "1");
  ASSERT_TRUE(test::eventually([&] { return stopped.load(); }));
  EXPECT_FALSE(watcher->is_running());
  // Destroyed here, while the flag its callback writes to still exists.
  watcher.reset();
}

}  // namespace
}  // namespace corvella
