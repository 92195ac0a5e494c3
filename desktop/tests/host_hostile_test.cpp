// corvella-host against a browser that misbehaves: a flood of the largest frames while another
// process keeps the store locked, and palettes whose ids clash once upper-cased.
#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <iostream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace corvella::test {
namespace {

const std::string kBusyText = "storage.json is in use by another Corvella process and did not come free within 5s";

// A memory figure of a process from /proc/<pid>/status ("VmHWM" is the peak), in KiB.
long proc_status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// util-linux flock holding storage.json.lock until stopped, as another program would.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lock_file) {
    // --close: only flock itself holds the lock, not the command it runs; both live in a
    // process group of their own, ended together.
    std::string program = "flock", close_flag = "--close", path = lock_file.string(), sleeper = "sleep",
                forever = "600";
    char* argv[] = {program.data(), close_flag.data(), path.data(), sleeper.data(), forever.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid_, "flock", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) throw std::runtime_error("flock");
    // Taken once a lock of our own can no longer be had.
    int fd = open(lock_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    for (int i = 0; i < 500; ++i) {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) break;
      flock(fd, LOCK_UN);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
  }
  ~LockHolder() { release(); }
  void release() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);  // the lock goes with the process holding it
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A setColors of exactly 4 MiB: one palette carrying a text the host reads but does not store.
std::string largest_set_colors(int n) {
  const std::string head = R"({"type":"setColors","lastModified":)" + std::to_string(100 + n) +
                           R"(,"templates":[{"id":"big","name":"Big","colors":[],"pad":")";
  const std::string tail = R"("}]})";
  std::string body = head;
  body.append(4194304 - head.size() - tail.size(), 'x');
  body += tail;
  return frame(body);
}

TEST(HostHostile, AFastBrowserWaitsWhileTheStoreIsLocked) {
  HostSandbox box(/*desktop_running=*/true);
  const std::string seeded = R"({"corvella_active_template":"p","corvella_last_modified":5.0,"corvella_templates":[{"id":"p","name":"P"}]})";
  write_file(box.store(), seeded);
  LockHolder holder(box.data_folder() / "storage.json.lock");
  HostProcess host(box.env());

  const int kFrames = 40;
  std::atomic<int> written{0};
  std::thread browser([&] {
    for (int i = 0; i < kFrames; ++i) {
      if (!host.write(largest_set_colors(i))) return;
      ++written;
    }
  });
  // The browser stalls once the host's queue is full: wait until it makes no more progress.
  for (int i = 0; i < 200 && written.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int last = -1;
  for (int i = 0; i < 20 && written.load() != last; ++i) {
    last = written.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const int stalled_at = written.load();
  const long stalled_peak = proc_status_kib(host.pid(), "VmHWM");
  EXPECT_LE(stalled_at, 8) << "the host kept reading while it could not answer";

  // The first request gives up after the store's 5 s with a clear reply; then the lock comes free.
  auto first = host.read_json(std::chrono::seconds(20));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, json({{"message", kBusyText}, {"type", "error"}}));
  EXPECT_EQ(read_file(box.store()), seeded);
  holder.release();
  for (int i = 1; i < kFrames; ++i) {
    auto reply = host.read_json(std::chrono::seconds(20));
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(*reply, json::parse(R"({"success":true,"type":"setColorsResult"})")) << i;
  }
  browser.join();
  const long peak = proc_status_kib(host.pid(), "VmHWM");
  host.close_input();
  EXPECT_EQ(host.wait(), 0);

  const double sent_mib = kFrames * 4.0;
  std::cout << "host peak RSS " << peak / 1024 << " MiB (" << stalled_peak / 1024 << " MiB while stalled after "
            << stalled_at << " frames) for " << sent_mib << " MiB sent; ratio " << (peak / 1024.0) / sent_mib << "\n";
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 96 * 1024) << "peak RSS grew with the frames sent";
  json store = json::parse(read_file(box.store()));
  ASSERT_EQ(store["corvella_templates"].size(), 2u);
  EXPECT_EQ(store["corvella_templates"][0]["id"], "p");
  EXPECT_EQ(store["corvella_templates"][1]["id"], "big");
  EXPECT_FALSE(store["corvella_templates"][1].contains("pad"));
  EXPECT_EQ(store["corvella_last_modified"], 100.0 + kFrames - 1);
}

TEST(HostHostile, OneSetColorsNeverStoresTwoPalettesUnderOneId) {
  HostSandbox box;
  write_file(box.store(),
             R"({"corvella_active_template":"ABC","corvella_templates":[{"id":"ABC","name":"Stored","colors":[]}]})");
  const json sent = {{{"id", "abc"}, {"name", "Case twin"}},
                     {{"id", "n1"}, {"name", "First"}},
                     {{"id", "N1"}, {"name", "Second"}},
                     {{"id", "ABC"}, {"name", "Stored, edited"}},
                     {{"id", "ABC"}, {"name", "Stored again"}}};
  HostRun run = run_host(box, frame_json({{"type", "setColors"}, {"activeTemplateId", "abc"}, {"templates", sent}}));
  EXPECT_EQ(run.out, frame(R"({"success":true,"type":"setColorsResult"})"));
  json store = json::parse(read_file(box.store()));
  std::set<std::string> upper_ids;
  std::multiset<std::string> names;
  std::map<std::string, std::string> id_of;
  for (const json& palette : store["corvella_templates"]) {
    std::string id = palette["id"];
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(upper_ids.insert(upper).second) << "twin id " << id;
    names.insert(palette["name"].get<std::string>());
    id_of[palette["name"]] = id;
  }
  // Nothing lost; the ids the extension sent are kept wherever they are free.
  EXPECT_EQ(names, (std::multiset<std::string>{"Case twin", "First", "Second", "Stored, edited", "Stored again"}));
  EXPECT_EQ(id_of["Stored, edited"], "ABC");
  EXPECT_EQ(id_of["First"], "n1");
  // The active id followed the palette it named.
  EXPECT_EQ(store["corvella_active_template"], id_of["Case twin"]);
  EXPECT_NE(id_of["Case twin"], "abc");
}

// The store holds at most 10,000 palettes that are not deleted and 40 MiB: a save that would
// grow it past either is refused whole and told, a save that does not grow it still goes
// through, and the host goes on answering.
TEST(HostHostile, TheStoreDoesNotGrowPastItsLimits) {
  const json fresh = {{{"id", "fresh"}, {"name", "New"}, {"colors", json::array()}}};
  const std::string count_text = "Your palettes were not saved: you have reached the limit of 10,000 palettes";
  const std::string size_text = "Your palettes were not saved: the palettes would take more than the store's limit of 40 MiB";

  json full = json::array();
  for (int i = 0; i < 10000; ++i) full.push_back({{"id", "p" + std::to_string(i)}, {"name", "P"}, {"colors", json::array()}});
  json with_tombstone = full;
  with_tombstone.push_back({{"id", "gone"}, {"name", "Gone"}, {"deleted", true}});
  with_tombstone[0]["deleted"] = true;
  // One palette whose name makes the store file just under 40 MiB.
  const std::size_t kLimit = 40u * 1024u * 1024u;
  json big = json::array({{{"id", "big"}, {"name", ""}, {"colors", json::array()}}});
  const std::size_t frame_size = json{{"corvella_templates", big}}.dump().size();
  big[0]["name"] = std::string(kLimit - 64 - frame_size, 'n');

  struct Case {
    const char* label;
    json stored;
    json request;
    std::string refused;  // the error told, or empty when stored
  };
  const std::vector<Case> cases = {
      {"setColors past the count", full, {{"type", "setColors"}, {"templates", fresh}}, count_text},
      {"syncRequest past the count", full, {{"type", "syncRequest"}, {"lastModified", 5}, {"templates", fresh}}, count_text},
      {"an edit at the count", full,
       {{"type", "setColors"}, {"templates", {{{"id", "p7"}, {"name", "Edited"}, {"colors", json::array()}}}}}, ""},
      {"tombstones do not count", with_tombstone, {{"type", "setColors"}, {"templates", fresh}}, ""},
      {"setColors past the size", big, {{"type", "setColors"}, {"templates", fresh}}, size_text},
      {"an edit that makes the large store smaller", big,
       {{"type", "syncRequest"}, {"lastModified", 5}, {"templates", {{{"id", "big"}, {"name", "Short"}}}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostSandbox box(/*desktop_running=*/true);
    const std::string seeded = json{{"corvella_templates", c.stored}}.dump();
    write_file(box.store(), seeded);
    HostProcess host(box.env());
    ASSERT_TRUE(host.send(c.request));
    std::optional<json> reply = host.read_json(std::chrono::seconds(60));
    ASSERT_TRUE(reply);
    if (c.refused.empty()) {
      EXPECT_TRUE((*reply)["success"] == true || (*reply)["winner"] == "chrome") << *reply;
      EXPECT_NE(read_file(box.store()), seeded);
    } else {
      const bool set_colors = c.request["type"] == "setColors";
      const json expected = set_colors ? json{{"success", false}, {"type", "setColorsResult"}, {"error", c.refused}}
                                       : json{{"message", c.refused}, {"type", "error"}};
      EXPECT_EQ(*reply, expected);
      EXPECT_EQ(read_file(box.store()), seeded);
    }
    // Still answering, with every palette there.
    ASSERT_TRUE(host.send({{"type", "getStatus"}}));
    std::optional<json> status = host.read_json(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    if ((*status)["type"] == "status") {
      std::size_t live = 0;
      for (const json& p : c.stored) live += p.value("deleted", false) ? 0 : 1;
      EXPECT_EQ((*status)["templates"].size(), live + (c.refused.empty() && c.request["templates"][0]["id"] == "fresh"));
    }
    host.close_input();
    EXPECT_EQ(host.wait(), 0);
  }
}

// Chromium drops the connection at a host message above 1 MiB: a reply that large is replaced
// by an error that says why, the store stays as it is, and the connection goes on.
TEST(HostHostile, NoReplyLongerThanTheBrowserTakes) {
  const std::size_t kBrowserLimit = 1024u * 1024u;
  // The status body of one palette named `name`, as the long-running host writes it.
  auto status_body = [](const std::string& name) {
    return R"({"activeTemplateId":"","isRunning":true,"lastModified":0.0,"templates":[{"colors":[],"id":"big","isLocked":false,"name":")" +
           name + R"("}],"type":"status"})";
  };
  const std::size_t name_size = kBrowserLimit - status_body("").size();
  for (std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    HostSandbox box(/*desktop_running=*/true);
    const std::string name(name_size + extra, 'n');
    const std::string seeded = json{{"corvella_templates", {{{"id", "big"}, {"name", name}}}}}.dump();
    write_file(box.store(), seeded);
    HostProcess host(box.env());
    ASSERT_TRUE(host.send({{"type", "getStatus"}}));
    std::optional<std::string> body = host.read_frame();
    ASSERT_TRUE(body);
    if (extra == 0) {
      EXPECT_EQ(body->size(), kBrowserLimit);
      EXPECT_EQ(*body, status_body(name));
    } else {
      json told = json::parse(*body);
      EXPECT_EQ(told["type"], "error");
      EXPECT_EQ(told["message"],
                "Your palettes are too large to send to the browser: they take 1.1 MB and the browser accepts at most "
                "1 MB at a time. They are kept in Corvella on this computer; delete some palettes there to see them "
                "here.");
      // The desktop program's newer palettes in a syncResponse: told the same way.
      ASSERT_TRUE(host.send({{"type", "syncRequest"}, {"lastModified", -1}}));
      EXPECT_EQ(host.read_json(), told);
    }
    ASSERT_TRUE(host.send({{"type", "ping"}}));
    EXPECT_EQ(host.read_frame(), std::string(R"({"message":"Hello from Windows!","type":"pong"})"));
    EXPECT_EQ(read_file(box.store()), seeded);
    host.close_input();
    EXPECT_EQ(host.wait(), 0);
  }
}

}  // namespace
}  // namespace corvella::test
