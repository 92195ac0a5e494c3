// Reading the page's calls: the message shape, and messages nested deeper than the store keeps.
#include <gtest/gtest.h>

#include <string>

#include "app/storage_commands.h"
#include "shell/page_call.h"
#include "storage/storage_state.h"
#include "storage/store_file.h"

namespace corvella {
namespace {

using Json = nlohmann::json;

// A storage_set call whose settings value holds `levels` nested arrays.
std::string deep_storage_set(std::size_t levels) {
  return R"({"cmd":"storage_set","args":{"data":{"corvella_bar_visible":false,"corvella_settings":)" +
         std::string(levels, '[') + "1" + std::string(levels, ']') + "}}}";
}

TEST(PageCall, ReadsTheCommandAndItsArguments) {
  auto call = read_page_call(R"({"cmd":"storage_get","args":{"keys":["a"]}})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->cmd, "storage_get");
  EXPECT_EQ(call->args, Json({{"keys", {"a"}}}));
  auto bare = read_page_call(R"({"cmd":"sync_now"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->args, Json::object());

  for (const char* text : {"", "[]", "\"x\"", R"({"cmd":1})", R"({"args":{}})", R"({"cmd":"a"} x)",
                           "{\"cmd\":\"a\",\"args\":\"\xff\"}"}) {
    auto refused = read_page_call(text);
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(refused.error(), "The page sent an unreadable call") << text;
  }
}

TEST(PageCall, RefusesMessagesNestedDeeperThanTheStoreKeeps) {
  // The message wraps the value in three objects: 124 levels of value make a message of 127.
  ASSERT_TRUE(read_page_call(deep_storage_set(124)).ok());
  for (std::size_t levels : {125u, 130u, 300000u}) {
    auto refused = read_page_call(deep_storage_set(levels));
    ASSERT_FALSE(refused.ok()) << levels;
    EXPECT_NE(refused.error().find("nested deeper than 127 levels"), std::string::npos) << refused.error();
    // It names the bracket that opens level 128.
    const std::size_t column = deep_storage_set(0).find('1') + 125;
    EXPECT_NE(refused.error().find("line 1 column " + std::to_string(column) + ")"), std::string::npos)
        << refused.error();
  }
}

TEST(PageCall, AnAcceptedCallNeverStoresWhatTheStoreCouldNotReadBack) {
  // Every message the reader lets through is shallow enough that storage_set either stores a
  // value that reads back or refuses the whole call.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("corvella-page-call-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  StorageState state(dir / "storage.json");
  for (std::size_t levels : {60u, 124u}) {
    auto call = read_page_call(deep_storage_set(levels));
    ASSERT_TRUE(call.ok());
    Status stored = storage_set(call->args["data"], state);
    ASSERT_TRUE(stored.ok()) << stored.error();
    std::optional<StorageMap> map = read_storage_file(dir / "storage.json");
    ASSERT_TRUE(map.has_value()) << levels;
    EXPECT_EQ(map->at("corvella_settings"), call->args["data"]["corvella_settings"]);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvella
