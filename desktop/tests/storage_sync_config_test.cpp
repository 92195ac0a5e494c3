// The sync configuration: a fresh default, loading with fallbacks, saving one key.
#include <regex>
#include <set>

#include "storage/store_access.h"
#include "storage/sync_config.h"
#include "store/temp_store.h"

namespace corvella {
namespace {

using json = nlohmann::json;
using testing::read_bytes;
using testing::write_bytes;

// Checks the sync configuration kept under one key of the store. A fresh default gets a new random
// identity, and loading falls back to such a default when the stored value cannot be read, without
// writing it back. Saving replaces that single key under the store's lock and leaves the others as
// they were.
class SyncConfigStore : public testing::TempStore {};

TEST(SyncConfigDefault, FreshIdentityAndName) {
  // Upper-case hex only, in the form of a random UUID: the third group starts with the version
  // digit 4, the fourth with 8, 9, A or B.
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const SyncConfig c = default_sync_config();
    ASSERT_EQ(c.device_id.size(), 36u);
    ASSERT_TRUE(std::regex_match(c.device_id, uuid)) << c.device_id;
    seen.insert(c.device_id);
    EXPECT_FALSE(c.folder_path);
    EXPECT_FALSE(c.is_enabled);
    EXPECT_EQ(c.device_name, this_device_name());
  }
  // A set drops repeats, so 200 entries mean that no two calls gave the same id.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_STREQ(kFallbackDeviceName, "Linux PC");
  EXPECT_STREQ(kPlatformWord, "linux");
}

TEST_F(SyncConfigStore, LoadFallsBackToAFreshDefault) {
  struct Case {
    const char* stored;  // nullptr: no key
    bool kept;
  };
  // One wrong or missing part rejects the whole value: the third-last kinds of array, with three
  // or five places, lose D1 just as a missing isEnabled does. A stored null and a missing key end
  // the same way.
  const Case cases[] = {
      {R"({"deviceId":"D1","deviceName":"N","isEnabled":true})", true},
      {R"({"deviceId":"D1","deviceName":"N","isEnabled":true,"folderPath":null})", true},
      {R"(["D1","N",null,true])", true},
      {R"({"deviceId":"D1","deviceName":"N"})", false},
      {R"({"deviceId":"D1","deviceName":"N","isEnabled":true,"folderPath":3})", false},
      {R"(["D1","N",null])", false},
      {R"(["D1","N",null,true,1])", false},
      {"null", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    json store = {{"corvella_settings", json::object()}};
    if (c.stored) store["corvella_sync_config"] = json::parse(c.stored);
    write_bytes(store_, store.dump());
    const std::string before = read_bytes(store_);
    const SyncConfig loaded = load_sync_config(store_);
    // A fresh id has 36 characters and can never equal D1, so the id alone tells whether the
    // stored value was kept.
    EXPECT_EQ(loaded.device_id == "D1", c.kept) << (c.stored ? c.stored : "none");
    if (c.kept) {
      EXPECT_TRUE(loaded.is_enabled);
      EXPECT_FALSE(loaded.folder_path);
    } else {
      EXPECT_FALSE(loaded.is_enabled);
      EXPECT_EQ(loaded.device_id.size(), 36u);
    }
    EXPECT_EQ(read_bytes(store_), before);  // loading stores nothing
  }
}

TEST_F(SyncConfigStore, SaveChangesOnlyItsKey) {
  write_bytes(store_, R"({"corvella_templates":[1],"corvella_last_modified":7.0,"x":{"y":[]}})");
  const SyncConfig config{"ID", "Name", "/sync/root", true};
  ASSERT_TRUE(save_sync_config(store_, config).ok());
  const StorageMap map = read_storage_file(store_).value();
  // Three keys were there and one is added. The time stamp stays at 7.0, so this save does not
  // renew it.
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("corvella_last_modified"), 7.0);
  EXPECT_EQ(map.at("x"), json::parse(R"({"y":[]})"));
  EXPECT_EQ(map.at("corvella_sync_config"), sync_config_to_json(config));
  EXPECT_EQ(load_sync_config(store_), config);

  // The lock is taken through a separate open of the file in this same process, and that is enough
  // to block the save.
  auto holder = LockFile::open(dir_ / "storage.json.lock").value();
  ASSERT_TRUE(holder.try_lock());
  const std::string before = read_bytes(store_);
  // A zero time-out makes the call give up without waiting for the holder.
  auto busy = store_sync_config(store_, std::chrono::milliseconds(0), json::object());
  EXPECT_FALSE(busy.ok());
  EXPECT_EQ(read_bytes(store_), before);
}

}  // namespace
}  // namespace corvella
