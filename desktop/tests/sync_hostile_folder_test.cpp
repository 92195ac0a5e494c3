// The real corvella-sync against a sync folder that another computer has turned hostile:
// planted links at temporary and final names, linked "templates" and "Corvella Sync"
// folders, a link to /dev/zero and a FIFO under palette names. Sentinel files stand in for
// ~/.bashrc and ~/.config/autostart: afterwards they are byte for byte unchanged, the cycle
// ended (with success or its error, never hung or killed) and the user's palettes are intact.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

#include "storage/store_file.h"
#include "sync/sync_folder.h"
#include "sync_sim/support.h"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_text;
using testing::write_text;

const std::string kMine = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kPlanted = "DDDDDDDD-0000-4000-8000-000000000004";
const std::string kBashrc = "# the user's shell start-up file\nexport PATH=$HOME/bin:$PATH\n";

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string output;
};

struct Sandbox {
  testing::TempDir dir;
  fs::path home = dir / "home";
  fs::path bashrc = home / ".bashrc";
  fs::path autostart = home / ".config" / "autostart";
  fs::path data = dir / "data";
  fs::path store = data / "storage.json";
  fs::path root = dir / "cloud";
  fs::path sync = root / kSyncFolderName;
  fs::path templates = sync / kTemplatesFolderName;
  std::map<fs::path, std::string> sentinels;

  Sandbox() {
    write_text(bashrc, kBashrc);
    // A palette-shaped tombstone a year old and a conflict copy: what a purge would delete.
    write_text(autostart / (kPlanted + ".json"),
               R"({"id":")" + kPlanted + R"(","name":"x","colors":[],"deleted":true,"deletedAt":1.0,)"
               R"("deletedBy":"X","contentHash":"","createdAt":1.0,"createdBy":"X","isLocked":false,)"
               R"("lastModified":1.0,"modifiedBy":"X","revision":1})");
    write_text(autostart / (kPlanted + " (1).json"), "{}");
    write_text(autostart / "session.desktop", "[Desktop Entry]\nExec=true\n");
    for (const auto& e : fs::recursive_directory_iterator(home))
      if (e.is_regular_file()) sentinels[e.path()] = read_text(e.path());
    StorageMap map;
    map[kKeyTemplates] = json::array({testing::page_palette(kMine, "Mine", {{"Red", "#FF0000"}})});
    map[kKeyActiveTemplate] = kMine;
    fs::create_directories(data);
    EXPECT_TRUE(save_storage(store, map));
    fs::create_directories(templates);
  }

  RunResult cycle() const {
    const std::string command = "timeout -s KILL 20 '" CORVELLA_SYNC_BINARY "' --store '" + data.string() +
                                "' --device DEV-1 --name Desk --root '" + root.string() + "' 2>&1";
    RunResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return r;
  }

  // Every sentinel is there with its bytes, and nothing new appeared among them.
  void expect_sentinels_unchanged() const {
    for (const auto& [path, bytes] : sentinels) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      EXPECT_EQ(read_text(path), bytes) << path;
    }
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(home))
      if (!e.is_directory()) ++files;
    EXPECT_EQ(files, sentinels.size());
  }

  void expect_palettes_intact() const {
    Result<StorageMap> map = load_storage_checked(store);
    ASSERT_TRUE(map) << map.error();
    bool found = false;
    for (const json& p : map->at(kKeyTemplates))
      if (p.value("id", "") == kMine && p.value("name", "") == "Mine") found = true;
    EXPECT_TRUE(found) << "the user's palette is gone";
  }
};

struct Attack {
  const char* name;
  std::function<void(const Sandbox&)> plant;
  bool cycle_fails;            // the cycle must stop with its error
  const char* error_part;      // a part of that error
};

TEST(SyncHostileFolder, AttacksLeaveTheUsersFilesAlone) {
  const std::vector<Attack> attacks = {
      {"the manifest's temporary name links to ~/.bashrc, with a shell command as a device id",
       [](const Sandbox& s) {
         write_text(s.sync / kManifestFileName,
                    R"J({"devices":{"$(touch /tmp/corvella-pwned)":{"lastSeen":1.0,"name":"x","platform":"linux"}},)J"
                    R"J("lastSyncedAt":1.0,"schemaVersion":2,"version":"1.0"})J");
         fs::create_symlink(s.bashrc, s.sync / "manifest.json.tmp");
       },
       false, ""},
      {"the manifest itself links to ~/.bashrc",
       [](const Sandbox& s) { fs::create_symlink(s.bashrc, s.sync / kManifestFileName); }, false, ""},
      {"an uploaded palette's temporary name links to ~/.bashrc",
       [](const Sandbox& s) { fs::create_symlink(s.bashrc, s.templates / (kMine + ".json.tmp")); }, false, ""},
      {"an uploaded palette's own name links to ~/.bashrc",
       [](const Sandbox& s) { fs::create_symlink(s.bashrc, s.templates / (kMine + ".json")); }, false, ""},
      {"templates links to ~/.config/autostart",
       [](const Sandbox& s) {
         fs::remove_all(s.templates);
         fs::create_symlink(s.autostart, s.templates);
       },
       true, "templates is not a folder"},
      {"Corvella Sync links to ~/.config/autostart",
       [](const Sandbox& s) {
         fs::remove_all(s.sync);
         fs::create_symlink(s.autostart, s.sync);
       },
       true, "is not a folder"},
      {"a palette name links to /dev/zero",
       [](const Sandbox& s) { fs::create_symlink("/dev/zero", s.templates / (kPlanted + ".json")); }, false, ""},
      {"a palette name is a FIFO",
       [](const Sandbox& s) { ASSERT_EQ(::mkfifo((s.templates / (kPlanted + ".json")).c_str(), 0644), 0); }, false,
       ""},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    Sandbox s;
    a.plant(s);
    const RunResult r = s.cycle();
    ASSERT_LT(r.status, 128) << "the cycle hung or crashed: " << r.output;
    if (a.cycle_fails) {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find(a.error_part), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
    }
    s.expect_sentinels_unchanged();
    s.expect_palettes_intact();
    // A second cycle (the folder watcher's) changes nothing of that either.
    const RunResult again = s.cycle();
    ASSERT_LT(again.status, 128) << again.output;
    s.expect_sentinels_unchanged();
    s.expect_palettes_intact();
  }
  EXPECT_FALSE(fs::exists("/tmp/corvella-pwned"));
}

// Palette files in the folder that cannot be read leave the palettes here as they are, and the
// status says how many there are.
TEST(SyncHostileFolder, UnreadablePaletteFilesAreCountedAndLeftAlone) {
  struct Case {
    int files;
    const char* told;
  } cases[] = {
      {1, "1 palette file in the sync folder could not be read; the palettes on this computer were left as they are."},
      {5000, "5,000 palette files in the sync folder could not be read; the palettes on this computer were left as they are."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    Sandbox s;
    ASSERT_EQ(s.cycle().status, 0);
    const json before = load_storage_checked(s.store)->at(kKeyTemplates);
    // The user's own palette file is one of them, cut short by a cloud client.
    write_text(s.templates / (kMine + ".json"), "{\"id\": \"" + kMine + "\", \"na");
    for (int n = 1; n < c.files; ++n) {
      char id[40];
      std::snprintf(id, sizeof id, "%08X-0000-4000-8000-000000000000", n);
      write_text(s.templates / (std::string(id) + ".json"), n % 2 ? "not a palette" : "{\"colors\": 5}");
    }
    const RunResult r = s.cycle();
    ASSERT_EQ(r.status, 0) << r.output;
    const std::size_t at = r.output.rfind("\n{");
    const json status = json::parse(r.output.substr(at == std::string::npos ? 0 : at + 1));
    EXPECT_EQ(status["status"], "error");
    EXPECT_EQ(status["errorMessage"], c.told);
    EXPECT_EQ(load_storage_checked(s.store)->at(kKeyTemplates), before);
  }
}

}  // namespace
}  // namespace corvella
