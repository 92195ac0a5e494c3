// storage.json: what a read accepts, loading with backup recovery, and the save protocol.
#include <mutex>
#include <vector>

#include "storage/diagnostics.h"
#include "storage/store_file.h"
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
  for (const char* damaged : std::initializer_list<const char*>{"{}", "garbage", nullptr}) {
    if (damaged) {
      write_bytes(store_, damaged);
    } else {
      std::filesystem::remove(store_);
    }
    write_bytes(backup(), kStoreB);
    const StorageMap map = load_storage(store_);
    EXPECT_EQ(map.at("corvella_seen_welcome"), true);
    EXPECT_EQ(read_bytes(store_), kStoreB);
  }
  const auto records = logs();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, LogLevel::warn);
  EXPECT_EQ(records[0].target, "app_lib::storage");
  EXPECT_EQ(records[0].text, "storage.json corrupt or missing, recovered from backup");
  EXPECT_FALSE(std::filesystem::exists(tmp()));
}

TEST_F(StoreFile, LoadWithNothingUsableIsEmptyAndWritesNothing) {
  write_bytes(store_, "{}");
  write_bytes(backup(), "[1]");
  EXPECT_TRUE(load_storage(store_).empty());
  EXPECT_EQ(read_bytes(store_), "{}");
  EXPECT_EQ(read_bytes(backup()), "[1]");
  EXPECT_TRUE(logs().empty());
  std::filesystem::remove(store_);
  std::filesystem::remove(backup());
  EXPECT_TRUE(load_storage(store_).empty());
  EXPECT_FALSE(std::filesystem::exists(store_));
}

TEST_F(StoreFile, UnlockedLoadRestoresOnlyWhenTheLockIsFree) {
  write_bytes(store_, "damaged");
  write_bytes(backup(), kStoreB);
  {
    auto other = LockFile::open(lockfile()).value();
    ASSERT_TRUE(other.try_lock());
    EXPECT_EQ(load_storage_unlocked(store_).at("corvella_seen_welcome"), true);
    EXPECT_EQ(read_bytes(store_), "damaged");  // the holder may be writing it right now
    EXPECT_FALSE(std::filesystem::exists(tmp()));
  }
  EXPECT_EQ(load_storage_unlocked(store_).at("corvella_seen_welcome"), true);
  EXPECT_EQ(read_bytes(store_), kStoreB);
  // A usable store is answered as it is, whatever the backup holds.
  write_bytes(store_, kStoreA);
  EXPECT_EQ(load_storage_unlocked(store_).count("corvella_bar_visible"), 1u);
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
  EXPECT_FALSE(std::filesystem::exists(tmp()));
  const std::string first = read_bytes(store_);

  StorageMap second;
  second["k"] = "v";
  ASSERT_TRUE(save_storage(store_, second).ok());
  EXPECT_EQ(read_bytes(backup()), first);
  EXPECT_EQ(read_bytes(store_), "{\n  \"k\": \"v\"\n}");

  // An empty map writes {}, which the next load treats as unusable: the backup answers.
  ASSERT_TRUE(save_storage(store_, StorageMap{}).ok());
  EXPECT_EQ(read_bytes(store_), "{}");
  EXPECT_EQ(load_storage(store_).at("k"), "v");
}

TEST_F(StoreFile, SaveErrors) {
  write_bytes(store_, kStoreA);
  StorageMap map;
  map["k"] = 1;

  std::filesystem::create_directory(tmp());
  auto write_failed = save_storage(store_, map);
  ASSERT_FALSE(write_failed.ok());
  EXPECT_EQ(write_failed.error(), "Write error: Is a directory");
  EXPECT_EQ(read_bytes(store_), kStoreA);
  EXPECT_EQ(read_bytes(backup()), kStoreA);
  std::filesystem::remove(tmp());

  StorageMap bad;
  bad["k"] = std::string("\xFF");
  auto serialize_failed = save_storage(store_, bad);
  ASSERT_FALSE(serialize_failed.ok());
  EXPECT_EQ(serialize_failed.error().rfind("Serialize error: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp()));

  // A store path that is a folder: the rename fails and the complete new text stays in .tmp.
  std::filesystem::remove(store_);
  std::filesystem::create_directory(store_);
  auto rename_failed = save_storage(store_, map);
  ASSERT_FALSE(rename_failed.ok());
  EXPECT_EQ(rename_failed.error(), "Rename error: Is a directory");
  EXPECT_EQ(read_bytes(tmp()), "{\n  \"k\": 1\n}");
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
