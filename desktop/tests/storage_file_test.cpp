// storage.json: what a read accepts, loading with backup recovery, and the save protocol.
#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "storage/data_folder.h"
#include "storage/diagnostics.h"
#include "storage/known_store.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "storage/store_notices.h"
#include "storage/store_lock.h"
#include "store/temp_store.h"

namespace corvella {
namespace {

using json = nlohmann::json;
using testing::read_bytes;
using testing::write_bytes;

class StoreFile : public testing::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    set_log_sink([this](const LogRecord& r) {
      std::lock_guard<std::mutex> g(log_mutex_);
      logs_.push_back(r);
    });
  }
  void TearDown() override {
    set_log_sink(nullptr);
    TempStore::TearDown();
  }
  // Files kept aside as damaged, in name order.
  std::vector<std::filesystem::path> damaged_files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().find(".damaged-") != std::string::npos) out.push_back(e.path());
    // The store's first, then the backup's.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      const bool ab = a.filename().string().find(".bak.") != std::string::npos;
      const bool bb = b.filename().string().find(".bak.") != std::string::npos;
      return ab != bb ? bb : a < b;
    });
    return out;
  }
  // Temporary files left in the folder.
  std::size_t leftovers() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().extension() == ".tmp") ++n;
    return n;
  }
  std::vector<LogRecord> logs() {
    std::lock_guard<std::mutex> g(log_mutex_);
    return logs_;
  }
  std::mutex log_mutex_;
  std::vector<LogRecord> logs_;
};

const char* kStoreA = "{\n  \"corvella_bar_visible\": false\n}";
const char* kStoreB = "{\n  \"corvella_seen_welcome\": true\n}";

TEST_F(StoreFile, WhatAReadAccepts) {
  struct Case {
    std::string bytes;
    bool usable;
  };
  const Case cases[] = {
      {kStoreA, true},
      {"{\"a\":1}", true},
      {"  {\"a\":[{}]}\r\n", true},
      {"{}", false},
      {"[]", false},
      {"[{\"a\":1}]", false},
      {"\"text\"", false},
      {"null", false},
      {"", false},
      {"\xEF\xBB\xBF{\"a\":1}", false},
      {"{\"a\":\"\xFF\"}", false},
      {"{\"a\":1} x", false},
      {"{\"a\":1", false},
      {"{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}", true},
      {"{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}", false},
  };
  for (const auto& c : cases) {
    write_bytes(store_, c.bytes);
    EXPECT_EQ(read_storage_file(store_).has_value(), c.usable) << c.bytes.substr(0, 30);
  }
  std::filesystem::remove(store_);
  EXPECT_FALSE(read_storage_file(store_).has_value());
  write_bytes(store_, R"({"b":1,"a":2,"a":3})");
  const auto map = read_storage_file(store_).value();
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), 3);
}

TEST_F(StoreFile, LoadFallsBackToTheBackupAndRestoresIt) {
  (void)take_store_notices();
  for (const char* damaged : std::initializer_list<const char*>{"{}", "garbage", nullptr}) {
    if (damaged) {
      write_bytes(store_, damaged);
    } else {
      std::filesystem::remove(store_);
    }
    write_bytes(backup(), kStoreB);
    const StorageMap map = load_storage_checked(store_).value();
    EXPECT_EQ(map.at("corvella_seen_welcome"), true);
    EXPECT_EQ(read_bytes(store_), kStoreB);
  }
  std::vector<LogRecord> records;
  for (const LogRecord& r : logs())
    if (r.text == "storage.json corrupt or missing, recovered from backup") records.push_back(r);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, LogLevel::warn);
  EXPECT_EQ(records[0].target, "app_lib::storage");
  EXPECT_EQ(damaged_files().size(), 1u);  // the damaged text was kept before the restore
  EXPECT_EQ(read_bytes(damaged_files()[0]), "garbage");
  // The user is told once of each restore: the kept file named where one was kept.
  EXPECT_EQ(take_store_notices(), (std::vector<std::string>{restored_from_backup_text({}),
                                                            restored_from_backup_text(damaged_files()[0])}));
  EXPECT_TRUE(take_store_notices().empty());
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(StoreFile, ADamagedStoreWithoutBackupIsKeptAndReported) {
  write_bytes(store_, "{\n  \"corvella_templates\": [{\"id\": \"mine\"");  // cut short
  write_bytes(backup(), "{\"corvella_templ");
  Result<StorageMap> loaded = load_storage_checked(store_);
  ASSERT_FALSE(loaded.ok());
  const std::vector<std::filesystem::path> kept = damaged_files();
  ASSERT_EQ(kept.size(), 2u);  // the store and its backup, each under a name that says so
  EXPECT_EQ(loaded.error(), damaged_store_text(kept[0], kept[1]));
  EXPECT_NE(loaded.error().find(", and its backup as " + kept[1].string() + "; nothing"), std::string::npos);
  // Later reads name both as well, until something is saved.
  EXPECT_EQ(load_storage_unlocked_checked(store_).error(), loaded.error());
  EXPECT_EQ(read_bytes(kept[0]), "{\n  \"corvella_templates\": [{\"id\": \"mine\"");
  EXPECT_EQ(read_bytes(kept[1]), "{\"corvella_templ");
  EXPECT_FALSE(std::filesystem::exists(store_));
  // The next save starts a new store; nothing of the kept files is touched.
  StorageMap map;
  map["k"] = 1;
  ASSERT_TRUE(save_storage(store_, map).ok());
  EXPECT_EQ(damaged_files(), kept);
  // An unlocked reader reports the failure too, and moves the file aside when it can lock. (A
  // reader that has not read or written the store itself: this one would put back its own save.)
  write_bytes(store_, "garbage");
  std::filesystem::remove(backup());
  forget_known_store();
  {
    auto other = LockFile::open(lockfile()).value();
    ASSERT_TRUE(other.try_lock());
    Result<StorageMap> busy = load_storage_unlocked_checked(store_);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), damaged_store_text({}));
    EXPECT_EQ(read_bytes(store_), "garbage");
  }
  Result<StorageMap> moved = load_storage_unlocked_checked(store_);
  ASSERT_FALSE(moved.ok());
  EXPECT_NE(moved.error().find("It was kept as " + dir_.string()), std::string::npos);
  EXPECT_EQ(damaged_files().size(), 3u);
  // No store now, but one was kept aside: still the same failure, not a first start.
  EXPECT_EQ(load_storage_unlocked_checked(store_).error(), moved.error());
}

// After a damaged store was kept aside (in this run or an earlier one) and nothing saved since:
// every read fails naming the newest kept file, nothing but the user's palettes is written,
// and a save of palettes starts a new store beside the kept files, which stay as they were.
TEST_F(StoreFile, AKeptDamagedStoreHoldsUntilPalettesAreSaved) {
  const std::vector<std::pair<std::string, std::string>> kept_files = {
      {"storage.json.damaged-20260101T000000Z", "{\"corvella_templates\": [{\"id\": \"old\""},
      {"storage.json.damaged-20260102T000000Z-2", "{\"corvella_templ"},
      {"storage.json.damaged-20260102T000000Z-10", "{\"corvella_templates\": [{\"id\": \"newest\""},
      {"storage.json.bak.damaged-20260103T000000Z", "{"},
  };
  for (const auto& [name, bytes] : kept_files) write_bytes(dir_ / name, bytes);
  const std::string kept_text = damaged_store_text(dir_ / "storage.json.damaged-20260102T000000Z-10");
  const auto unchanged = [&] {
    for (const auto& [name, bytes] : kept_files) EXPECT_EQ(read_bytes(dir_ / name), bytes) << name;
    EXPECT_EQ(damaged_files().size(), kept_files.size());
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(load_storage_checked(store_).error(), kept_text);
    EXPECT_EQ(load_storage_unlocked_checked(store_).error(), kept_text);
    EXPECT_EQ(read_storage_checked(store_).error(), kept_text);
  }
  // Writes of anything but the palettes, by the page or the sync settings, are refused.
  const std::chrono::milliseconds wait{100};
  StorageMap position;
  position[kKeyPosition] = {{"x", 1}, {"y", 2}};
  EXPECT_EQ(set_storage_values(store_, wait, position).error(), kept_text);
  EXPECT_EQ(store_sync_config(store_, wait, {{"enabled", true}}).error(), kept_text);
  EXPECT_FALSE(std::filesystem::exists(store_));
  EXPECT_FALSE(std::filesystem::exists(backup()));
  unchanged();

  StorageMap palettes;
  palettes[kKeyTemplates] = nlohmann::json::array({{{"id", "fresh"}, {"name", "Fresh"}, {"colors", nlohmann::json::array()}}});
  const Status saved = set_storage_values(store_, wait, palettes);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(load_storage_checked(store_).value().at(kKeyTemplates)[0]["id"], "fresh");
  ASSERT_TRUE(set_storage_values(store_, wait, position).ok());
  EXPECT_EQ(read_storage_checked(store_).value().value(kKeyPosition), position[kKeyPosition]);
  unchanged();
}

// A store damaged while this process runs: the user's next save of palettes starts the new store
// from everything this process last read or wrote, not from the palettes alone.
TEST_F(StoreFile, ANewStoreAfterDamageKeepsWhatThisProcessLastRead) {
  const StorageMap before = {
      {kKeyTemplates, nlohmann::json::array({{{"id", "p1"}, {"name", "Mine"}, {"colors", nlohmann::json::array()}}})},
      {kKeySettings, {{"theme", "dark"}, {"manualShowOnly", true}}},
      {kKeySyncConfig, {{"deviceId", "DEV-A"}, {"isEnabled", true}}},
      {kKeySyncShadow, {{"P1", {{"contentHash", "h"}}}}},
      {kKeyLastVersion, "6.3.0"},
      {kKeyPosition, {{"x", 24}, {"y", 24}}},
      {kKeyRecentColors, nlohmann::json::array({"#111111"})},
  };
  ASSERT_TRUE(save_storage(store_, before).ok());
  ASSERT_TRUE(load_storage_checked(store_).ok());  // read as the program reads at start
  write_bytes(store_, "{\"corvella_templates\": [");
  write_bytes(backup(), "{");
  ASSERT_FALSE(load_storage_checked(store_).ok());  // found damaged: both kept aside
  StorageMap edit;
  edit[kKeyTemplates] = nlohmann::json::array({{{"id", "p1"}, {"name", "Mine, edited"}, {"colors", nlohmann::json::array()}}});
  ASSERT_TRUE(set_storage_values(store_, std::chrono::milliseconds(100), edit).ok());
  StorageMap after = read_storage_file(store_).value();
  EXPECT_EQ(after.at(kKeyTemplates), edit.at(kKeyTemplates));
  for (const char* key : {kKeySettings, kKeySyncConfig, kKeySyncShadow, kKeyLastVersion, kKeyPosition, kKeyRecentColors})
    EXPECT_EQ(after.at(key), before.at(key)) << key;
  EXPECT_EQ(damaged_files().size(), 2u);
}

// A store damaged (or gone) while this process runs is put back from the newest store known:
// the one this process last wrote or read while no save has come since (the backup is one save
// older), else the backup, so another program's later saves are not undone. Readers that cannot
// take the lock answer from the same store without writing. The damaged file is kept and named.
TEST_F(StoreFile, ADamagedStoreIsPutBackFromTheNewestStoreKnown) {
  const auto store_of = [](int n) {
    return StorageMap{{kKeySettings, {{"theme", "t" + std::to_string(n)}}}, {kKeySyncShadow, {{"P", n}}}};
  };
  const auto text_of = [&](int n) { return storage_map_to_text(store_of(n)).value(); };
  // A save by another program, as its store library makes one: the store becomes the backup.
  const auto their_save = [&](int n) {
    std::filesystem::remove(backup());
    if (std::filesystem::exists(store_)) std::filesystem::create_hard_link(store_, backup());
    write_bytes(dir_ / "their.tmp", text_of(n));
    std::filesystem::rename(dir_ / "their.tmp", store_);
  };
  const auto our_save = [&](int n) { ASSERT_TRUE(save_storage(store_, store_of(n)).ok()); };
  enum class Damage { garbage, gone };
  struct Case {
    const char* what;
    std::function<void()> before;
    Damage damage;
    int put_back;     // the store put back
    bool last_seen;   // told as the store this program last saw (else as the backup)
  };
  const Case cases[] = {
      {"our last save", [&] { our_save(0); our_save(1); }, Damage::garbage, 1, true},
      {"our last save, the store gone", [&] { our_save(0); our_save(1); }, Damage::gone, 1, true},
      {"our last save, packed while quiet", [&] { our_save(0); our_save(1); pack_known_store(); }, Damage::garbage, 1, true},
      {"our first save, no backup yet", [&] { our_save(1); }, Damage::garbage, 1, true},
      {"the store we last read", [&] { their_save(0); their_save(1); (void)read_storage(store_); }, Damage::garbage, 1, true},
      {"one save by another program after ours", [&] { our_save(0); our_save(1); their_save(2); }, Damage::garbage, 1, false},
      {"two saves by another program after ours", [&] { our_save(0); our_save(1); their_save(2); their_save(3); },
       Damage::garbage, 2, false},
      {"nothing kept", [&] { our_save(0); our_save(1); forget_known_store(); }, Damage::garbage, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(e.path());
    forget_known_store();
    (void)take_store_notices();
    c.before();
    if (c.damage == Damage::garbage) {
      write_bytes(store_, "{\"corvella_settings\": {\"th");
    } else {
      std::filesystem::remove(store_);
    }
    // A reader that cannot take the lock answers from the same store and writes nothing.
    {
      auto other = LockFile::open(lockfile()).value();
      ASSERT_TRUE(other.try_lock());
      Result<StorageMap> answered = load_storage_unlocked_checked(store_);
      ASSERT_TRUE(answered.ok()) << answered.error();
      EXPECT_EQ(answered.value(), store_of(c.put_back));
      EXPECT_TRUE(damaged_files().empty());
    }
    Result<StorageMap> loaded = load_storage_checked(store_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value(), store_of(c.put_back));
    EXPECT_EQ(read_bytes(store_), text_of(c.put_back));
    const std::vector<std::filesystem::path> kept = damaged_files();
    ASSERT_EQ(kept.size(), c.damage == Damage::garbage ? 1u : 0u);
    const std::filesystem::path kept_as = kept.empty() ? std::filesystem::path() : kept[0];
    if (!kept.empty()) {
      EXPECT_EQ(read_bytes(kept[0]), "{\"corvella_settings\": {\"th");
    }
    EXPECT_EQ(take_store_notices(), std::vector<std::string>{c.last_seen ? restored_as_last_seen_text(kept_as)
                                                                          : restored_from_backup_text(kept_as)});
    // What was put back is the store from now on.
    EXPECT_EQ(load_storage_checked(store_).value(), store_of(c.put_back));
    EXPECT_TRUE(take_store_notices().empty());
  }
  EXPECT_EQ(restored_as_last_seen_text(dir_ / "storage.json.damaged-20260101T000000Z"),
            "Your palettes were restored as Corvella last saw them; the damaged file was kept as " +
                (dir_ / "storage.json.damaged-20260101T000000Z").string() + ".");
}

TEST_F(StoreFile, LoadWithNothingUsableIsEmptyAndWritesNothing) {
  write_bytes(store_, "{}");  // an empty object holds nothing to keep
  write_bytes(backup(), "[1]");
  EXPECT_TRUE(load_storage_checked(store_).value().empty());
  EXPECT_EQ(read_bytes(store_), "{}");
  EXPECT_EQ(read_bytes(backup()), "[1]");
  EXPECT_TRUE(logs().empty());
  std::filesystem::remove(store_);
  std::filesystem::remove(backup());
  EXPECT_TRUE(load_storage_checked(store_).value().empty());
  EXPECT_FALSE(std::filesystem::exists(store_));
}

TEST_F(StoreFile, UnlockedLoadRestoresOnlyWhenTheLockIsFree) {
  write_bytes(store_, "damaged");
  write_bytes(backup(), kStoreB);
  {
    auto other = LockFile::open(lockfile()).value();
    ASSERT_TRUE(other.try_lock());
    EXPECT_EQ(load_storage_unlocked_checked(store_).value().at("corvella_seen_welcome"), true);
    EXPECT_EQ(read_bytes(store_), "damaged");  // the holder may be writing it right now
    EXPECT_EQ(leftovers(), 0u);
  }
  EXPECT_EQ(load_storage_unlocked_checked(store_).value().at("corvella_seen_welcome"), true);
  EXPECT_EQ(read_bytes(store_), kStoreB);
  // A usable store is answered as it is, whatever the backup holds.
  write_bytes(store_, kStoreA);
  EXPECT_EQ(load_storage_unlocked_checked(store_).value().count("corvella_bar_visible"), 1u);
}

TEST_F(StoreFile, SaveWritesExactBytesAndKeepsTheBackup) {
  StorageMap map;
  map["corvella_window_position"] = {{"y", 48}, {"x", 120}};
  map["corvella_last_modified"] = 1734567890123.0;
  map["corvella_bar_visible"] = false;
  ASSERT_TRUE(save_storage(store_, map).ok());
  EXPECT_EQ(read_bytes(store_),
            "{\n  \"corvella_bar_visible\": false,\n  \"corvella_last_modified\": 1734567890123.0,\n"
            "  \"corvella_window_position\": {\n    \"x\": 120,\n    \"y\": 48\n  }\n}");
  EXPECT_FALSE(std::filesystem::exists(backup()));  // no store before: no copy
  EXPECT_EQ(leftovers(), 0u);
  const std::string first = read_bytes(store_);

  StorageMap second;
  second["k"] = "v";
  ASSERT_TRUE(save_storage(store_, second).ok());
  EXPECT_EQ(read_bytes(backup()), first);
  EXPECT_EQ(read_bytes(store_), "{\n  \"k\": \"v\"\n}");

  // An empty map writes {}, which the next load treats as unusable: the backup answers.
  ASSERT_TRUE(save_storage(store_, StorageMap{}).ok());
  EXPECT_EQ(read_bytes(store_), "{}");
  EXPECT_EQ(load_storage_checked(store_).value().at("k"), "v");
}

TEST_F(StoreFile, SaveErrors) {
  write_bytes(store_, kStoreA);
  StorageMap map;
  map["k"] = 1;

  // A planted temporary name is never written through: the write uses a fresh name.
  std::filesystem::create_directory(tmp());
  ASSERT_TRUE(save_storage(store_, map).ok());
  EXPECT_EQ(read_bytes(backup()), kStoreA);
  EXPECT_TRUE(std::filesystem::is_directory(tmp()));
  std::filesystem::remove(tmp());
  write_bytes(store_, kStoreA);

  // A data folder that is no folder.
  write_bytes(dir_ / "not-a-folder", "x");
  auto write_failed = save_storage(dir_ / "not-a-folder" / "storage.json", map);
  ASSERT_FALSE(write_failed.ok());
  EXPECT_EQ(write_failed.error(), "Write error: Not a directory");

  StorageMap bad;
  bad["k"] = std::string("\xFF");
  auto serialize_failed = save_storage(store_, bad);
  ASSERT_FALSE(serialize_failed.ok());
  EXPECT_EQ(serialize_failed.error().rfind("Serialize error: ", 0), 0u);
  EXPECT_EQ(leftovers(), 0u);

  // A store path that is a folder: the rename fails and the temporary file is removed.
  std::filesystem::remove(store_);
  std::filesystem::create_directory(store_);
  auto rename_failed = save_storage(store_, map);
  ASSERT_FALSE(rename_failed.ok());
  EXPECT_EQ(rename_failed.error(), "Rename error: Is a directory");
  EXPECT_EQ(leftovers(), 0u);
}

// A store text of megabytes goes to disk while it is made: the file then holds exactly the text
// make_store_text gives, the old store becomes the backup, and a text that cannot be made or is
// not accepted (however far it had gone to disk) leaves the store as it was and no file behind.
TEST_F(StoreFile, ALongTextWrittenAheadIsTheSameSave) {
  write_bytes(store_, kStoreA);
  json palettes = json::array();
  for (int i = 0; i < 3000; ++i) {
    palettes.push_back({{"id", "P" + std::to_string(i)},
                        {"name", std::string(900, 'n') + "\xC3\xA9\"\n" + std::to_string(i)},
                        {"createdAt", 1734567890123.5 + i}});
  }
  const json settings = {{"theme", "dark"}};
  StorageView view;
  view.emplace(kKeyTemplates, &palettes);
  view.emplace(kKeySettings, &settings);
  const std::string expected = *make_store_text(view).value().text;
  ASSERT_GT(expected.size(), 2u << 20);  // several pieces written ahead

  int told = 0;
  SaveAhead how;
  how.before_replacing = [&](const StoreText* made) {
    ++told;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(*made->text, expected);
  };
  ASSERT_TRUE(save_store_view_ahead(store_, view, how).ok());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(read_bytes(store_), expected);
  EXPECT_EQ(read_bytes(backup()), kStoreA);
  EXPECT_EQ(leftovers(), 0u);

  // Written ahead only up to a limit, then as a whole: the same bytes.
  write_bytes(store_, kStoreA);
  how.write_ahead_limit = 1u << 20;
  ASSERT_TRUE(save_store_view_ahead(store_, view, how).ok());
  EXPECT_EQ(read_bytes(store_), expected);
  EXPECT_EQ(leftovers(), 0u);

  // Not accepted once made: nothing changes, nothing is told.
  write_bytes(store_, kStoreA);
  told = 0;
  how.write_ahead_limit = SIZE_MAX;
  how.accept = [&](const StoreText& made) -> Status {
    EXPECT_EQ(*made.text, expected);
    return make_error("refused");
  };
  EXPECT_EQ(save_store_view_ahead(store_, view, how).error(), "refused");
  EXPECT_EQ(told, 0);
  EXPECT_EQ(read_bytes(store_), kStoreA);
  EXPECT_EQ(leftovers(), 0u);

  // A text that is not UTF-8 near the end: the save fails as save_storage does, and is told so.
  palettes.back()["name"] = std::string("\xFF");
  how.accept = nullptr;
  how.before_replacing = [&](const StoreText* made) {
    ++told;
    EXPECT_EQ(made, nullptr);
  };
  Status failed = save_store_view_ahead(store_, view, how);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Serialize error: ", 0), 0u);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(read_bytes(store_), kStoreA);
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(StoreFile, AFolderThatCannotBeWrittenSaysWhy) {
  EXPECT_TRUE(check_folder_writable(dir_).ok());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 0);
  const Status missing = check_folder_writable(dir_ / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(StoreKeys, TableAndPaths) {
  EXPECT_EQ(kPageWritableKeys.size(), 11u);
  for (auto key : kPageWritableKeys) {
    EXPECT_TRUE(is_page_writable_key(key));
    EXPECT_FALSE(is_program_owned_key(key));
  }
  for (auto key : kProgramOwnedKeys) {
    EXPECT_TRUE(is_program_owned_key(key));
    EXPECT_FALSE(is_page_writable_key(key));
  }
  EXPECT_FALSE(is_page_writable_key("corvella_other"));
  EXPECT_EQ(not_writable_key_text("corvella_sync_config"), "Key 'corvella_sync_config' is not writable via IPC");
  const std::filesystem::path p = "/d/io.corvella.desktop/storage.json";
  EXPECT_EQ(storage_backup_path(p), "/d/io.corvella.desktop/storage.json.bak");
  EXPECT_EQ(storage_temp_path(p), "/d/io.corvella.desktop/storage.json.tmp");
  EXPECT_EQ(storage_lock_path(p), "/d/io.corvella.desktop/storage.json.lock");
}

}  // namespace
}  // namespace corvella
