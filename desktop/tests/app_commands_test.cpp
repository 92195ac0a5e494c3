// The command table and dispatcher: names, argument readers, optional arguments, the
// storage and URL bodies, and the palette-link take.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/commands.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"

namespace corvella {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvella-commands-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    storage_ = std::make_unique<StorageState>(dir_ / "storage.json");
    context_.storage = storage_.get();
    context_.inbox = &inbox_;
    context_.opener = [this](const std::string& url) -> Status {
      opened_.push_back(url);
      if (opener_error_.empty()) return Status::success();
      return make_error(opener_error_);
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result<Json> call(const std::string& name, const Json& args) {
    auto answer = dispatch_command(name, args, context_);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? *answer : Result<Json>(make_error("not handled"));
  }

  void write_store(const Json& object) {
    std::ofstream(dir_ / "storage.json") << object.dump(2);
  }
  Json read_store() {
    std::ifstream in(dir_ / "storage.json");
    return Json::parse(in);
  }

  fs::path dir_;
  std::unique_ptr<StorageState> storage_;
  PaletteLinkInbox inbox_;
  CommandContext context_;
  std::vector<std::string> opened_;
  std::string opener_error_;
};

TEST_F(CommandsTest, OnlyTheFifteenExactNamesAreCommands) {
  EXPECT_EQ(command_names().size(), 15u);
  for (const char* name : {"Storage_get", "storage-get", "storage_get ", "", "plugin:window|show", "window_covers"}) {
    EXPECT_FALSE(dispatch_command(name, Json::object(), context_).has_value()) << name;
  }
  EXPECT_EQ(command_not_found_text("Storage_get"), "Command Storage_get not found");
  // Store and sync commands run on the worker; window commands and the inbox do not.
  for (const char* name : {"storage_get", "storage_set", "sync_now", "sync_push", "sync_enable"}) {
    EXPECT_TRUE(command_blocks(name)) << name;
  }
  for (const char* name : {"palette_links_take", "window_place", "window_cover"}) EXPECT_FALSE(command_blocks(name));
}

struct ArgumentCase {
  const char* command;
  const char* args;
  const char* expected;  // the answer's error text, or "" for success
};

class ArgumentReaders : public CommandsTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentReaders, ReadArgumentsAsTheTableSays) {
  const ArgumentCase& c = GetParam();
  auto answer = call(c.command, Json::parse(c.args));
  if (std::string(c.expected).empty()) {
    EXPECT_TRUE(answer.ok()) << answer.error();
  } else {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentReaders,
    ::testing::Values(
        ArgumentCase{"storage_get", R"({"keys":"corvella_settings"})",
                     "invalid args `keys` for command `storage_get`: expected an array of strings, found a string"},
        ArgumentCase{"storage_get", R"({"keys":["a",1]})",
                     "invalid args `keys` for command `storage_get`: expected an array of strings, found an element "
                     "that is a number"},
        ArgumentCase{"storage_get", R"({})", "command storage_get missing required key keys"},
        ArgumentCase{"storage_get", R"([["corvella_settings"]])", "command storage_get missing required key keys"},
        ArgumentCase{"storage_get", R"({"keys":[],"extra":7})", ""},
        ArgumentCase{"storage_set", R"({"data":[1]})",
                     "invalid args `data` for command `storage_set`: expected an object, found an array"},
        ArgumentCase{"open_url", R"({"url":5})", "invalid args `url` for command `open_url`: expected a string, found a number"},
        ArgumentCase{"window_place", R"({"x":"10","y":0,"width":1,"height":1})",
                     "invalid args `x` for command `window_place`: expected a number, found a string"},
        ArgumentCase{"window_place", R"({"x":10,"y":0,"width":1})", "command window_place missing required key height"},
        ArgumentCase{"window_place", R"({"x":10,"y":0.5,"width":1e2,"height":1})",
                     "the window has no handle yet: the bar window has not been made"},
        ArgumentCase{"window_cover", R"({"rect":[0,0,1,1]})", "the window has no handle yet: the bar window has not been made"},
        ArgumentCase{"window_set_region", R"({})", "the window has no handle yet: the bar window has not been made"},
        ArgumentCase{"window_set_region", R"({"rect":null})", "the window has no handle yet: the bar window has not been made"},
        ArgumentCase{"window_uncover", R"(null)", "the window has no handle yet: the bar window has not been made"},
        ArgumentCase{"sync_enable", R"({"existing":true})", "command sync_enable missing required key folderPath"},
        ArgumentCase{"sync_enable", R"({"folderPath":"/x","existing":"yes"})",
                     "invalid args `existing` for command `sync_enable`: expected a boolean, found a string"}));

TEST_F(CommandsTest, RectArgumentFaultsAreInvalidArguments) {
  for (const char* args : {R"({"rect":null})", R"({"rect":{"x":0,"y":0,"width":1}})", R"({"rect":"0,0,1,1"})"}) {
    auto answer = call("window_cover", Json::parse(args));
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().find("rect"), std::string::npos) << args << ": " << answer.error();
    EXPECT_EQ(answer.error().find("not available"), std::string::npos) << args;
  }
  auto region = call("window_set_region", Json::parse(R"({"rect":{"x":0,"y":0,"width":1,"height":"2"}})"));
  ASSERT_FALSE(region.ok());
  EXPECT_NE(region.error().find("rect"), std::string::npos);
}

TEST_F(CommandsTest, OptionalArgumentsMayBeMissingOrNull) {
  // With no SyncState registered, a call whose arguments read fine stops at the state.
  for (const char* args : {R"({"folderPath":"/x"})", R"({"folderPath":"/x","existing":null})",
                           R"({"folderPath":"/x","existing":false,"other":1})"}) {
    auto answer = call("sync_enable", Json::parse(args));
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().find("SyncState"), std::string::npos) << args << ": " << answer.error();
  }
}

TEST_F(CommandsTest, MissingManagedStateIsTheShellsOwnError) {
  context_.storage = nullptr;
  auto answer = call("storage_get", Json::parse(R"({"keys":[]})"));
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("StorageState"), std::string::npos);
  auto sync = call("sync_get_status", Json::object());
  ASSERT_FALSE(sync.ok());
}

TEST_F(CommandsTest, StorageGetHidesTheProgramsKeysAndAnswersEachFoundKeyOnce) {
  write_store({{"corvella_settings", {{"theme", "dark"}}},
               {"corvella_sync_config", {{"deviceId", "X"}}},
               {"corvella_last_modified", 1.0},
               {"corvella_sync_shadow", Json::object()},
               {"other_key", Json::array({1, 2})}});
  auto answer = call("storage_get", {{"keys",
                                      {"corvella_settings", "corvella_settings", "corvella_sync_config",
                                       "corvella_last_modified", "corvella_sync_shadow", "corvella_missing",
                                       "other_key"}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json({{"corvella_settings", {{"theme", "dark"}}}, {"other_key", {1, 2}}}));
  EXPECT_EQ(*call("storage_get", {{"keys", Json::array()}}), Json::object());
}

TEST_F(CommandsTest, StorageSetRefusesPrivateKeysBeforeTakingAnyLock) {
  write_store({{"corvella_templates", Json::array({{{"id", "a"}}})}});
  // Another holder keeps storage.json.lock: a refused call must not wait for it.
  auto held = open_storage_lock(dir_ / "storage.json");
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(acquire_storage_lock(*held, std::chrono::milliseconds(0)));
  StorageState::Access state_lock = storage_->lock();  // and the state's own mutex

  for (const char* key : {"corvella_sync_shadow", "corvella_sync_config", "corvella_last_modified", "Corvella_settings",
                          "corvella_unknown"}) {
    Status s = storage_set(Json{{"corvella_templates", Json::array()}, {key, 1}}, *storage_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::string("Key '") + key + "' is not writable via IPC");
  }
  release_storage_lock(*held);
  EXPECT_EQ(read_store()["corvella_templates"], Json::array({{{"id", "a"}}}));
}

TEST_F(CommandsTest, StorageSetStampsOnlyPaletteWrites) {
  struct Case {
    Json data;
    bool stamped;
  };
  const std::vector<Case> cases = {
      {Json::object(), false},
      {{{"corvella_bar_visible", true}}, false},
      {{{"corvella_settings", nullptr}}, false},
      {{{"corvella_active_template", "abc"}}, true},
      {{{"corvella_templates", Json::array()}, {"corvella_position", {{"x", 1}}}}, true},
  };
  for (const Case& c : cases) {
    write_store({{"corvella_seen_welcome", true}});
    auto answer = call("storage_set", {{"data", c.data}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    Json stored = read_store();
    EXPECT_EQ(stored.contains("corvella_last_modified"), c.stamped) << c.data.dump();
    if (c.stamped) {
      EXPECT_TRUE(stored["corvella_last_modified"].is_number_float());
    }
    EXPECT_EQ(stored["corvella_seen_welcome"], true) << "untouched keys stay";
    for (auto it = c.data.begin(); it != c.data.end(); ++it) EXPECT_EQ(stored[it.key()], it.value());
  }
}

TEST_F(CommandsTest, StorageSetAnswersTheBusyTextWhenTheLockStaysTaken) {
  auto held = open_storage_lock(dir_ / "storage.json");
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(acquire_storage_lock(*held, std::chrono::milliseconds(0)));
  auto answer = call("storage_set", {{"data", {{"corvella_bar_visible", true}}}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "storage.json is in use by another Corvella process and did not come free within 5s");
}

TEST_F(CommandsTest, OpenUrlAcceptsOnlyWebAddressesAndPassesThemUnchanged) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://", true},          {"https://example.org/a b?c=d#e", true}, {"HTTP://example.org", false},
      {" https://example.org", false}, {"mailto:a@b.c", false},            {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},  {"", false},
  };
  for (const auto& [url, accepted] : cases) {
    opened_.clear();
    auto answer = call("open_url", {{"url", url}});
    if (accepted) {
      EXPECT_TRUE(answer.ok()) << url;
      EXPECT_EQ(opened_, std::vector<std::string>{url});
    } else {
      ASSERT_FALSE(answer.ok()) << url;
      EXPECT_EQ(answer.error(), "Only http/https URLs are allowed");
      EXPECT_TRUE(opened_.empty());
    }
  }
  opener_error_ = "xdg-open: No such file or directory";
  auto failed = call("open_url", {{"url", "https://example.org"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to open URL: xdg-open: No such file or directory");
}

TEST_F(CommandsTest, PaletteLinksTakeHandsOverTheFirstEightOnce) {
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(inbox_.offer("corvella://import#" + std::to_string(i)));
  auto first = call("palette_links_take", Json::object());
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 8u);
  EXPECT_EQ((*first)[0], "corvella://import#1");
  EXPECT_EQ((*first)[7], "corvella://import#8");
  EXPECT_EQ(*call("palette_links_take", Json::object()), Json::array());
  EXPECT_TRUE(inbox_.offer("corvella://import#late")) << "after the first take links go straight to the page";
}

}  // namespace
}  // namespace corvella
