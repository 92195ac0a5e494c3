// The lock file policy and the read and write transactions on the store.
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "json/json_reader.h"
#include "platform/file_ops.h"
#include "storage/content_hash.h"
#include "storage/known_store.h"
#include "storage/store_access.h"
#include "storage/store_limits.h"
#include "store/temp_store.h"

namespace corvella {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::read_bytes;
using testing::write_bytes;

// The system's file system, except that no new file can be created (a full disk).
struct NoNewFiles final : FileSystem {
  FileSystem& in = system_file_system();
  Result<Folder> open_folder(const std::filesystem::path& p) override { return in.open_folder(p); }
  Result<Folder> open_subfolder(Folder f, std::string_view n) override { return in.open_subfolder(f, n); }
  void close_folder(Folder f) override { in.close_folder(f); }
  Result<FileInfo> inspect(Folder f, std::string_view n) override { return in.inspect(f, n); }
  Result<std::string> read_file(Folder f, std::string_view n, std::uint64_t l) override { return in.read_file(f, n, l); }
  Result<std::vector<std::string>> list(Folder f) override { return in.list(f); }
  Status make_subfolder(Folder f, std::string_view n) override { return in.make_subfolder(f, n); }
  Result<File> create_new(Folder, std::string_view) override { return make_error("No space left on device"); }
  Status write(File f, std::string_view b) override { return in.write(f, b); }
  Status flush(File f) override { return in.flush(f); }
  Status close_file(File f) override { return in.close_file(f); }
  Status rename(Folder f, std::string_view a, std::string_view b) override { return in.rename(f, a, b); }
  Status flush_folder(Folder f) override { return in.flush_folder(f); }
  Status remove(Folder f, std::string_view n) override { return in.remove(f, n); }
};

// A clock that only moves when the lock wait sleeps; `on_sleep` sees the new time.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  std::function<void(std::chrono::milliseconds elapsed)> on_sleep;
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  }
  LockWaitClock clock() {
    return LockWaitClock{[this] { return now; },
                         [this](std::chrono::milliseconds d) {
                           EXPECT_EQ(d, 25ms);
                           now += d;
                           ++sleeps;
                           if (on_sleep) on_sleep(elapsed());
                         }};
  }
};

class StoreAccess : public testing::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    reset_templates_fingerprint();
  }
  StorageMap on_disk() { return read_storage_file(store_).value(); }
};

TEST_F(StoreAccess, LockWaitPolicy) {
  auto holder = LockFile::open(lockfile()).value();
  ASSERT_TRUE(holder.try_lock());

  struct Case {
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds freed_at;  // 0: never
    bool taken;
    int sleeps;
  };
  const Case cases[] = {
      {5000ms, 0ms, false, 200},   // tries at 0, 25, ..., 5000
      {0ms, 0ms, false, 0},        // one attempt even with no time
      {5000ms, 1000ms, true, 40},  // the attempt right after the release succeeds
      {5000ms, 4990ms, true, 200},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(holder.try_lock());
    FakeClock fake;
    fake.on_sleep = [&](std::chrono::milliseconds at) {
      if (c.freed_at.count() > 0 && at >= c.freed_at) holder.unlock();
    };
    auto lock = open_storage_lock(store_).value();
    EXPECT_EQ(acquire_storage_lock(lock, c.timeout, fake.clock()), c.taken);
    EXPECT_EQ(fake.sleeps, c.sleeps);
    release_storage_lock(lock);
    EXPECT_FALSE(lock.is_open());
  }
}

TEST_F(StoreAccess, LockTextsAndBlockingForm) {
  EXPECT_EQ(storage_busy_text(kStorageLockTimeout),
            "storage.json is in use by another Corvella process and did not come free within 5s");
  auto missing = open_storage_lock(dir_ / "no-such-folder" / "storage.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Lock file open error: No such file or directory");

  auto lock = open_storage_lock(store_).value();
  ASSERT_TRUE(acquire_storage_lock_blocking(lock).ok());
  auto other = open_storage_lock(store_).value();
  EXPECT_FALSE(other.try_lock());
  release_storage_lock(lock);
  EXPECT_TRUE(other.try_lock());
  EXPECT_TRUE(std::filesystem::exists(lockfile()));
}

TEST_F(StoreAccess, BusyWriteChangesNothing) {
  write_bytes(store_, "{\n  \"corvella_settings\": {}\n}");
  auto holder = LockFile::open(lockfile()).value();
  ASSERT_TRUE(holder.try_lock());
  StorageMap values;
  values["corvella_templates"] = json::array();
  auto r = set_storage_values(store_, 0ms, values);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "storage.json is in use by another Corvella process and did not come free within 0s");
  auto c = store_sync_config(store_, 0ms, json::object());
  EXPECT_EQ(c.error(), r.error());
  EXPECT_EQ(read_bytes(store_), "{\n  \"corvella_settings\": {}\n}");
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(StoreAccess, LastModifiedStampRules) {
  struct Case {
    const char* values;
    bool stamped;
  };
  const Case cases[] = {
      {R"({"corvella_settings":{"theme":"dark"}})", false},
      {R"({"corvella_active_template":"p1"})", true},
      {R"({"corvella_templates":[]})", true},
      {R"({"corvella_bar_visible":null,"corvella_templates":null})", true},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(store_);
    StorageMap values;
    const json parsed = json::parse(c.values);
    for (auto& [k, v] : parsed.items()) values[k] = v;
    const double before = unix_millis_now();
    ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, values).ok());
    if (values.empty()) {
      EXPECT_EQ(read_bytes(store_), "{}");
      continue;
    }
    const StorageMap map = on_disk();
    for (const auto& [k, v] : values) EXPECT_EQ(map.at(k), v) << k;
    EXPECT_EQ(map.count("corvella_last_modified"), c.stamped ? 1u : 0u) << c.values;
    if (c.stamped) {
      const json& stamp = map.at("corvella_last_modified");
      EXPECT_TRUE(stamp.is_number_float());
      EXPECT_GE(stamp.get<double>(), before);
      EXPECT_EQ(stamp.get<double>(), std::floor(stamp.get<double>()));
      EXPECT_TRUE(std::regex_search(read_bytes(store_), std::regex("\"corvella_last_modified\": [0-9]+\\.0,?\n")));
    }
  }
}

TEST_F(StoreAccess, WritesKeepOtherKeysAndRefreshTheBackup) {
  write_bytes(store_, R"({"corvella_templates":[{"id":"a"}],"corvella_sync_shadow":{"A":1},"x":5.0})");
  const std::string before = read_bytes(store_);
  ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, StorageMap{}).ok());
  EXPECT_EQ(read_bytes(backup()), before);
  EXPECT_EQ(read_bytes(store_),
            "{\n  \"corvella_sync_shadow\": {\n    \"A\": 1\n  },\n  \"corvella_templates\": [\n    {\n"
            "      \"id\": \"a\"\n    }\n  ],\n  \"x\": 5.0\n}");

  // The same palettes written again still stamp and rewrite.
  StorageMap same;
  same["corvella_templates"] = json::parse(R"([{"id":"a"}])");
  ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, same).ok());
  EXPECT_TRUE(on_disk().count("corvella_last_modified"));
}

// The old value of a key being replaced is not kept, but a fault in it still makes the
// store unusable, so the write starts from the backup.
TEST_F(StoreAccess, ReplacedValuesAreStillChecked) {
  write_bytes(backup(), R"({"corvella_settings":{"from":"backup"}})");
  const std::string broken_values[] = {"[\"\xC3\x28\"]", std::string(200, '[') + std::string(200, ']'), "[1,]"};
  for (const std::string& broken : broken_values) {
    write_bytes(store_, R"({"corvella_settings":{"from":"store"},"corvella_templates":)" + broken + "}");
    StorageMap values;
    values["corvella_templates"] = json::array();
    ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, values).ok());
    const StorageMap map = on_disk();
    EXPECT_EQ(map.at("corvella_settings").at("from"), "backup") << broken.substr(0, 10);
    EXPECT_EQ(map.at("corvella_templates"), json::array());
    write_bytes(backup(), R"({"corvella_settings":{"from":"backup"}})");
  }
}

TEST_F(StoreAccess, FingerprintFollowsOwnWrites) {
  write_bytes(store_, R"({"corvella_templates":[{"id":"old"}]})");
  prime_templates_fingerprint(store_);
  EXPECT_FALSE(templates_changed(read_storage(store_)));

  StorageMap values;
  values["corvella_templates"] = json::parse(R"([{"id":"new"}])");
  ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, values).ok());
  EXPECT_FALSE(templates_changed(read_storage(store_)));  // our own write stays silent

  // store_sync_config neither stamps nor touches the fingerprint.
  write_bytes(store_, R"({"corvella_templates":[{"id":"host"}],"corvella_last_modified":1.0})");
  ASSERT_TRUE(store_sync_config(store_, kStorageLockTimeout, json{{"deviceId", "D"}}).ok());
  const StorageMap after = on_disk();
  EXPECT_EQ(after.at("corvella_last_modified"), 1.0);
  EXPECT_EQ(after.at("corvella_sync_config"), (json{{"deviceId", "D"}}));
  EXPECT_TRUE(templates_changed(after));  // the host's palettes are still news

  // Nor does a write of other keys: palettes another program wrote just before it stay news
  // however soon after them the page saves its recent colours.
  write_bytes(store_, R"({"corvella_templates":[{"id":"storetool"}]})");
  StorageMap recent;
  recent["corvella_recent_colors"] = json::parse(R"(["#111111"])");
  ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, recent).ok());
  EXPECT_TRUE(templates_changed(read_storage(store_)));
  ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, recent).ok());
  EXPECT_FALSE(templates_changed(read_storage(store_)));  // told once

  // A save that fails still leaves the fingerprint describing what it tried to save.
  NoNewFiles full_disk;
  FileSystemOverride use(full_disk);
  values["corvella_templates"] = json::parse(R"([{"id":"unsaved"}])");
  auto failed = set_storage_values(store_, kStorageLockTimeout, values);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Write error: ", 0), 0u);
  StorageMap tried = after;
  tried["corvella_templates"] = values["corvella_templates"];
  EXPECT_FALSE(templates_changed(tried));
}

// A save records its own palettes without hashing them; what is read next is told apart by
// content, whatever its layout: the same palettes stay silent, other palettes or another
// active palette are news.
TEST_F(StoreAccess, OwnSaveFingerprintComparesByContent) {
  struct Case {
    const char* file;  // written by another writer after our save; nullptr: our file as it is
    bool changed;
  };
  const Case cases[] = {
      {nullptr, false},
      {R"({"corvella_active_template":"a","corvella_templates":[{"id":"a","name":"A"}],"corvella_settings":{}})", false},
      {"{\n\"corvella_templates\" : [ { \"name\" : \"A\", \"id\" : \"a\" } ],\n\"corvella_active_template\" : \"a\"\n}", false},
      {R"({"corvella_active_template":"a","corvella_templates":[{"id":"a","name":"B"}]})", true},
      {R"({"corvella_active_template":"b","corvella_templates":[{"id":"a","name":"A"}]})", true},
      {R"({"corvella_templates":[{"id":"a","name":"A"}]})", true},
  };
  // Also with the fingerprint settled in between, as a program gone quiet does.
  for (bool settled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(settled ? "settled" : "recorded");
      write_bytes(store_, R"({"corvella_settings":{"theme":"dark"}})");
      reset_templates_fingerprint();
      StorageMap values;
      values["corvella_templates"] = json::parse(R"([{"id":"a","name":"A"}])");
      values["corvella_active_template"] = "a";
      ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, values).ok());
      if (settled) settle_templates_fingerprint();
      if (c.file) write_bytes(store_, c.file);
      EXPECT_EQ(templates_changed(read_storage(store_)), c.changed) << (c.file ? c.file : "own file");
      EXPECT_FALSE(templates_changed(read_storage(store_))) << (c.file ? c.file : "own file");
    }
  }
}

// The store this process saved or read is kept in memory, but never taken for a file another
// writer has changed since: replaced by a rename, or written in place with the same size and
// even its old modification time put back, right after the save or a while later.
TEST_F(StoreAccess, KeptStoreGivesWayToEveryOtherWriter) {
  enum class How { renamed, in_place, in_place_old_time };
  for (How how : {How::renamed, How::in_place, How::in_place_old_time}) {
    for (bool later : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "writer " << int(how) << (later ? " later" : " at once"));
      StorageMap ours;
      ours["corvella_settings"] = {{"theme", "ours"}};
      ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, ours).ok());
      (void)read_storage(store_);
      if (later) std::this_thread::sleep_for(60ms);
      std::string theirs = read_bytes(store_);
      theirs.replace(theirs.find("ours"), 4, "them");
      struct stat before {};
      ASSERT_EQ(::stat(store_.c_str(), &before), 0);
      if (how == How::renamed) {
        write_bytes(dir_ / "other.tmp", theirs);
        std::filesystem::rename(dir_ / "other.tmp", store_);
      } else {
        write_bytes(store_, theirs);
      }
      if (how == How::in_place_old_time) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, store_.c_str(), times, 0), 0);
      }
      EXPECT_EQ(read_storage(store_).value("corvella_settings").at("theme"), "them");
      StorageMap other;
      other["corvella_seen_welcome"] = true;
      ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, other).ok());
      EXPECT_EQ(read_bytes(backup()), theirs);
      EXPECT_EQ(on_disk().at("corvella_settings").at("theme"), "them");
    }
  }
}

// The page's last edit outlives a store damaged right after it: the next write starts from the
// store this process saved last, not from the backup one save older.
TEST_F(StoreAccess, TheLastEditOutlivesADamagedStore) {
  for (const char* theme : {"first", "last edit"}) {
    StorageMap edit;
    edit[kKeySettings] = {{"theme", theme}};
    edit[kKeyTemplates] = json::array({{{"id", "p"}, {"name", theme}, {"colors", json::array()}}});
    ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, edit).ok());
  }
  write_bytes(store_, "{\"corvella_templates\": [{\"id\": \"p\", \"na");
  StorageMap position;
  position[kKeyPosition] = {{"x", 1}, {"y", 2}};
  ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, position).ok());
  const StorageMap after = on_disk();
  EXPECT_EQ(after.at(kKeySettings).at("theme"), "last edit");
  EXPECT_EQ(after.at(kKeyTemplates)[0].at("name"), "last edit");
  EXPECT_EQ(after.at(kKeyPosition), position.at(kKeyPosition));
}

// The store kept in memory, packed while the program is quiet, answers as before: its bytes
// while the file is unchanged, its values, and the last store read once the file is gone;
// a file another writer replaced is still read afresh. Both a file in the stored layout and
// one in another layout (kept beside its text in the stored layout).
TEST_F(StoreAccess, PackedKeptStoreAnswersAsBefore) {
  const std::string other_layout = R"({"corvella_settings":{"theme":"compact"},"corvella_templates":[]})";
  for (bool stored_layout : {true, false}) {
    SCOPED_TRACE(stored_layout ? "stored layout" : "another layout");
    forget_known_store();
    if (stored_layout) {
      StorageMap ours;
      ours["corvella_settings"] = {{"theme", "ours"}};
      ASSERT_TRUE(set_storage_values(store_, kStorageLockTimeout, ours).ok());
    } else {
      write_bytes(store_, other_layout);
    }
    const std::string bytes = read_bytes(store_);
    const json settings = on_disk().at("corvella_settings");
    // Read once the file's times are past doubt, so the kept store is taken without reading.
    std::this_thread::sleep_for(60ms);
    (void)read_storage(store_);
    for (int round = 0; round < 2; ++round) {
      pack_known_store();
      const std::shared_ptr<const std::string> kept = known_store_bytes(store_);
      ASSERT_TRUE(kept);
      EXPECT_EQ(*kept, bytes);
      EXPECT_EQ(read_storage(store_).value("corvella_settings"), settings);
    }
    pack_known_store();
    std::filesystem::remove(store_);
    const std::optional<KnownStore> last = last_known_store(store_);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->doc.value("corvella_settings"), settings);

    write_bytes(store_, bytes);
    (void)read_storage(store_);
    pack_known_store();
    std::string theirs = bytes;
    theirs.replace(theirs.find(stored_layout ? "ours" : "compact"), 4, "them");
    write_bytes(dir_ / "other.tmp", theirs);
    std::filesystem::rename(dir_ / "other.tmp", store_);
    EXPECT_EQ(read_storage(store_).value("corvella_settings").at("theme").get<std::string>().substr(0, 4), "them");
  }
}

// A write that would grow the store past its size limit is refused and changes nothing; a write
// that makes a store already past it smaller still goes.
TEST_F(StoreAccess, TheStoreDoesNotGrowPastItsSizeLimit) {
  StorageMap start;
  start[kKeySettings] = {{"theme", "dark"}};
  ASSERT_TRUE(save_storage(store_, start).ok());
  const std::string before = read_bytes(store_);
  StorageMap huge;
  huge[kKeyTemplates] = json::array({{{"id", "p"}, {"name", std::string(kMaxStoreBytes + 10000, 'a')}, {"colors", json::array()}}});
  Status refused = set_storage_values(store_, 100ms, huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "This change would make the store 40.0 MiB, past its limit of 40 MiB; nothing was stored");
  EXPECT_EQ(read_bytes(store_), before);
  // The same with the size in many palettes, whose text goes to disk while it is made: refused
  // once made, with no file left behind.
  json many = json::array();
  const std::string name(8 * 1024, 'n');
  for (std::size_t i = 0; i * name.size() <= kMaxStoreBytes; ++i) many.push_back({{"id", std::to_string(i)}, {"name", name}});
  huge[kKeyTemplates] = std::move(many);
  refused = set_storage_values(store_, 100ms, huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("This change would make the store 40.", 0), 0u) << refused.error();
  EXPECT_EQ(read_bytes(store_), before);
  for (const auto& e : std::filesystem::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  // Already past the limit (written by an older version): a smaller write is taken, even one
  // still past it.
  StorageMap past = start;
  past[kKeyTemplates] = huge[kKeyTemplates];
  ASSERT_TRUE(save_storage(store_, past).ok());
  StorageMap smaller;
  smaller[kKeyTemplates] = json::array({{{"id", "p"}, {"name", std::string(kMaxStoreBytes + 100, 'a')}, {"colors", json::array()}}});
  EXPECT_TRUE(set_storage_values(store_, 100ms, smaller).ok());
  smaller[kKeyTemplates] = json::array();
  EXPECT_TRUE(set_storage_values(store_, 100ms, smaller).ok());
  EXPECT_EQ(on_disk().at(kKeySettings), start.at(kKeySettings));
}

TEST_F(StoreAccess, UnixMillisAreWhole) {
  const double now = unix_millis_now();
  EXPECT_EQ(now, std::floor(now));
  EXPECT_GT(now, 1.7e12);
}

}  // namespace
}  // namespace corvella
