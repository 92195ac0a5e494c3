// The command table and dispatcher: names, argument readers, optional arguments, the
// storage and URL bodies, and the palette-link take.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/commands.h"
#include "storage/store_notices.h"
#include "app/storage_commands.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"

namespace corvella {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Gives each test its own store folder, link inbox and URL opener, all reached through context_.
// No window and no sync state are put into the context, so a window or sync command whose
// arguments read well stops at the error for the absent object. Several tests use that error as
// proof that the arguments were accepted.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A table case is named "Name/N": its folder takes "Name-N", so that removing it leaves no parent behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // The process id and the test's name keep test programs that run side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("corvella-commands-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    storage_ = std::make_unique<StorageState>(dir_ / "storage.json");
    context_.storage = storage_.get();
    context_.inbox = &inbox_;
    // The address is recorded before the error is chosen, so a failing opener still shows what it
    // was given. opener_error_ is read at call time, so a test can set it after SetUp.
    context_.opener = [this](const std::string& url) -> Status {
      opened_.push_back(url);
      if (opener_error_.empty()) return Status::success();
      return make_error(opener_error_);
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An empty answer means that no command has this name, which is different from a command that
  // refused. It is recorded as a test failure and turned into an error result, so the caller can
  // go on without reading an empty optional.
  Result<Json> call(const std::string& name, const Json& args) {
    auto answer = dispatch_command(name, args, context_);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? *answer : Result<Json>(make_error("not handled"));
  }

  void write_store(const Json& object) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the next command reads it.
    std::ofstream(dir_ / "storage.json") << object.dump(2);
  }
  // Reads the file itself, not the state's view of it, so it shows what was really stored and
  // needs none of the store's locks. A missing or malformed file throws and fails the test.
  Json read_store() {
    std::ifstream in(dir_ / "storage.json");
    return Json::parse(in);
  }

  fs::path dir_;
  std::unique_ptr<StorageState> storage_;
  PaletteLinkInbox inbox_;
  CommandContext context_;
  std::vector<std::string> opened_;
  // While this is empty the opener succeeds; otherwise it fails with this text.
  std::string opener_error_;
};

TEST_F(CommandsTest, OnlyTheSixteenExactNamesAreCommands) {
  EXPECT_EQ(command_names().size(), 17u);
  // Near misses by case, hyphen, trailing space or one extra letter: names are compared exactly,
  // with no trimming or folding. An unknown name gives an empty optional and not an error result.
  for (const char* name : {"Storage_get", "storage-get", "storage_get ", "", "plugin:window|show", "window_covers"}) {
    EXPECT_FALSE(dispatch_command(name, Json::object(), context_).has_value()) << name;
  }
  EXPECT_EQ(command_not_found_text("Storage_get"), "Command Storage_get not found");
  // Store and sync commands run on the worker; window commands and the inbox do not.
  for (const char* name : {"storage_get", "storage_set", "sync_now", "sync_push", "sync_enable"}) {
    EXPECT_TRUE(command_blocks(name)) << name;
  }
  for (const char* name : {"palette_links_take", "storage_notices_take", "window_place", "window_cover"})
    EXPECT_FALSE(command_blocks(name));
}

// One row of the argument table. The arguments are JSON text that is parsed when the row's test
// runs.
struct ArgumentCase {
  const char* command;
  const char* args;
  const char* expected;  // the answer's error text, or "" for success
};

// Joins the fixture with the table's parameter, so each row runs with a fresh folder and context.
class ArgumentReaders : public CommandsTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentReaders, ReadArgumentsAsTheTableSays) {
  const ArgumentCase& c = GetParam();
  auto answer = call(c.command, Json::parse(c.args));
  // An empty expectation asks for success. A row that expects the text about the missing window
  // handle has passed the argument reader: {"x":10,"y":0.5,"width":1e2,"height":1} is read as four
  // numbers and stops only at the absent window.
  if (std::string(c.expected).empty()) {
    EXPECT_TRUE(answer.ok()) << answer.error();
  } else {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.expected);
  }
}

// The rows fix the difference between a missing key and a key of the wrong type, which have
// different texts. Arguments that are an array count as having no keys, and unknown keys such as
// "extra" are ignored. A rectangle may also be a list of four numbers, and window_set_region and
// window_set_shape accept calls that leave their argument out.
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
        ArgumentCase{"window_set_shape", R"({})", "the window has no handle yet: the bar window has not been made"},
        ArgumentCase{"window_set_shape", R"({"rects":[]})", "the window has no handle yet: the bar window has not been made"},
        ArgumentCase{"window_set_shape", R"({"rects":{"x":0}})",
                     "invalid args `rects` for command `window_set_shape`: expected a list of rectangles"},
        ArgumentCase{"window_uncover", R"(null)", "the window has no handle yet: the bar window has not been made"},
        ArgumentCase{"sync_enable", R"({"existing":true})", "command sync_enable missing required key folderPath"},
        ArgumentCase{"sync_enable", R"({"folderPath":"/x","existing":"yes"})",
                     "invalid args `existing` for command `sync_enable`: expected a boolean, found a string"},
        // A path the system would cut at the NUL, or that holds what no path can.
        ArgumentCase{"sync_enable", R"({"folderPath":"/home/u/Drive\u0000/elsewhere"})",
                     "invalid args `folderPath` for command `sync_enable`: the path holds a character no path can hold"},
        ArgumentCase{"sync_enable", R"({"folderPath":"/home/u/Drive\n"})",
                     "invalid args `folderPath` for command `sync_enable`: the path holds a character no path can hold"}));

TEST_F(CommandsTest, RectArgumentFaultsAreInvalidArguments) {
  // A null rectangle is a fault for window_cover, although window_set_region accepts it. The other
  // two lack a height or are text in place of a rectangle.
  for (const char* args : {R"({"rect":null})", R"({"rect":{"x":0,"y":0,"width":1}})", R"({"rect":"0,0,1,1"})"}) {
    auto answer = call("window_cover", Json::parse(args));
    ASSERT_FALSE(answer.ok());
    // Only the argument's name is looked for, so the rest of the wording is free to change without
    // breaking this test.
    EXPECT_NE(answer.error().find("rect"), std::string::npos) << args << ": " << answer.error();
    EXPECT_EQ(answer.error().find("not available"), std::string::npos) << args;
  }
  // The height is the text "2", which is refused and not converted to a number.
  auto region = call("window_set_region", Json::parse(R"({"rect":{"x":0,"y":0,"width":1,"height":"2"}})"));
  ASSERT_FALSE(region.ok());
  EXPECT_NE(region.error().find("rect"), std::string::npos);
  // One bad rectangle in the painted parts refuses the whole list.
  auto shape = call("window_set_shape", Json::parse(R"({"rects":[{"x":0,"y":0,"width":5,"height":5},{"x":0,"y":0,"width":1}]})"));
  ASSERT_FALSE(shape.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(shape.error().rfind("invalid args `rects` for command `window_set_shape`: ", 0), 0u) << shape.error();
}

// A shape list longer than any painted bar needs is refused before anything reaches the window.
TEST_F(CommandsTest, ShapeListsHaveALimit) {
  const std::string refused = "invalid args `rects` for command `window_set_shape`: a window shape has at most 2048 "
                              "rectangles, this one has ";
  const std::string no_window = "the window has no handle yet: the bar window has not been made";
  const struct {
    int count;
    std::string error;
  } cases[] = {{2048, no_window}, {2049, refused + "2049"}, {40000, refused + "40000"}};
  // Every case fails, so the error text is what tells them apart: 2048 rectangles pass the limit
  // and stop at the missing window, while 2049 are refused with their count.
  for (const auto& c : cases) {
    Json rects = Json::array();
    // Lays unit squares out in rows of 100, so no two are equal and the count cannot shrink by
    // merging duplicates. The 2049th, with i = 2048, lies at x 48, y 20.
    for (int i = 0; i < c.count; ++i) rects.push_back({{"x", i % 100}, {"y", i / 100}, {"width", 1}, {"height", 1}});
    auto answer = call("window_set_shape", Json{{"rects", rects}});
    ASSERT_FALSE(answer.ok()) << c.count;
    EXPECT_EQ(answer.error(), c.error) << c.count;
  }
}

TEST_F(CommandsTest, OptionalArgumentsMayBeMissingOrNull) {
  // With no SyncState registered, a call whose arguments read fine stops at the state.
  for (const char* args : {R"({"folderPath":"/x"})", R"({"folderPath":"/x","existing":null})",
                           R"({"folderPath":"/x","existing":false,"other":1})"}) {
    auto answer = call("sync_enable", Json::parse(args));
    ASSERT_FALSE(answer.ok());
    // An error that names the missing state shows that the argument reader was passed. The third
    // case also carries an unknown key, which does no harm.
    EXPECT_NE(answer.error().find("SyncState"), std::string::npos) << args << ": " << answer.error();
  }
}

TEST_F(CommandsTest, MissingManagedStateIsTheShellsOwnError) {
  // SetUp has filled this pointer in; clearing it shows that a command finding no state answers
  // with an error result and does not use the null pointer.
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
  // Asks for one key twice, for three of the program's own keys and for one that is not stored.
  // Hidden and missing keys are both left out without an error, so the caller cannot tell them
  // apart. other_key is not hidden and is answered.
  auto answer = call("storage_get", {{"keys",
                                      {"corvella_settings", "corvella_settings", "corvella_sync_config",
                                       "corvella_last_modified", "corvella_sync_shadow", "corvella_missing",
                                       "other_key"}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json({{"corvella_settings", {{"theme", "dark"}}}, {"other_key", {1, 2}}}));
  // An empty list of keys gives an empty object, neither null nor the whole store.
  EXPECT_EQ(*call("storage_get", {{"keys", Json::array()}}), Json::object());
}

// The page's storage_get is answered with text written straight from the stored texts: the
// same value as the tree, without the stored layout, in plain ASCII, and refused alike.
TEST_F(CommandsTest, StorageGetAsTextIsTheSameValueInCompactAscii) {
  // Mixes what a text writer can get wrong: accented letters, a character beyond 16 bits, quotes,
  // a backslash, a slash and a number with an exponent.
  const Json templates = Json::array({{{"id", "p\u00e9"},
                                        {"name", "Caf\u00e9 \u2014 \U0001F3A8 \"q\" \\ /"},
                                        {"colors", Json::array({{{"hex", "#AABBCC"}, {"n", -1.5e300}, {"i", 12}}})}}});
  // write_store indents the file and leaves non-ASCII characters as UTF-8, so copying the stored
  // text unchanged would fail the checks below.
  write_store({{"corvella_templates", templates}, {"corvella_sync_config", {{"deviceId", "X"}}}, {"z", nullptr}});
  const Json keys = {{"keys", {"z", "corvella_templates", "corvella_sync_config", "z", "missing"}}};
  auto text = dispatch_command_as_text("storage_get", keys, context_);
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(text->ok()) << text->error();
  // The bytes are read as unsigned, since a signed char above 0x7F would be negative and pass the
  // comparison.
  for (unsigned char c : **text) {
    ASSERT_LT(c, 0x80) << **text;
    ASSERT_NE(c, '\n');
  }
  EXPECT_NE(text->value().find("\\u00e9"), std::string::npos) << **text;
  // JSON escapes hold 16 bits, so U+1F3A8 needs a surrogate pair: 0xF3A8 remains after taking off
  // 0x10000, its upper ten bits give d83c and its lower ten give dfa8.
  EXPECT_NE(text->value().find("\\ud83c\\udfa8"), std::string::npos) << **text;
  // A stored null is a found key and is answered as null, while "missing" does not appear at all.
  EXPECT_EQ(Json::parse(**text), Json({{"z", nullptr}, {"corvella_templates", templates}}));
  EXPECT_EQ(Json::parse(**text), *call("storage_get", keys));

  // The empty optional says that this command has no text form; it is not a refusal, which comes
  // back as an error result as in the next call.
  EXPECT_FALSE(dispatch_command_as_text("storage_set", {{"data", Json::object()}}, context_).has_value());
  auto refused = dispatch_command_as_text("storage_get", {{"keys", "z"}}, context_);
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->ok());
  EXPECT_EQ(refused->error(), call("storage_get", {{"keys", "z"}}).error());
}

TEST_F(CommandsTest, StorageSetRefusesPrivateKeysBeforeTakingAnyLock) {
  write_store({{"corvella_templates", Json::array({{{"id", "a"}}})}});
  // Another holder keeps storage.json.lock: a refused call must not wait for it.
  auto held = open_storage_lock(dir_ / "storage.json");
  ASSERT_TRUE(held.ok());
  // Nobody else uses this test's folder, so the lock is free and a wait of zero is enough.
  ASSERT_TRUE(acquire_storage_lock(*held, std::chrono::milliseconds(0)));
  StorageState::Access state_lock = storage_->lock();  // and the state's own mutex

  for (const char* key : {"corvella_sync_shadow", "corvella_sync_config", "corvella_last_modified", "Corvella_settings",
                          "corvella_unknown"}) {
    // This calls the function below the dispatcher, so the data comes without its "data" wrapper.
    // Each call pairs a writable key with a refused one. If the keys were checked only after
    // locking, the call would wait here for locks that its own thread holds.
    Status s = storage_set(Json{{"corvella_templates", Json::array()}, {key, 1}}, *storage_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::string("Key '") + key + "' is not writable via IPC");
  }
  release_storage_lock(*held);
  // The writable key of the refused calls must not have been stored either: a call is stored whole
  // or not at all.
  EXPECT_EQ(read_store()["corvella_templates"], Json::array({{{"id", "a"}}}));
}

// A value nested `levels` deep: arrays inside arrays around a number.
Json nested_value(std::size_t levels) {
  // Builds from the inside out in a loop, so making 5000 levels needs no recursion. Zero levels
  // give the bare number 1, and two give [[1]].
  Json value = 1;
  for (std::size_t i = 0; i < levels; ++i) {
    Json outer = Json::array();
    // The value is added to an explicit array because a braced list with one element may be taken
    // as a copy of that element, which would add no level.
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST_F(CommandsTest, StorageSetRefusesValuesTheStoreCouldNotReadBack) {
  write_store({{"corvella_seen_welcome", true}});
  // Keeps the raw text and not the parsed value, so even a rewrite of the file with equal values
  // in another layout would be noticed.
  const std::string before = [&] {
    std::ifstream in(dir_ / "storage.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The store's object around it makes a value of 127 levels one too many; the harmless value
  // of the same call is not stored either.
  for (std::size_t levels : {127u, 130u, 5000u}) {
    auto answer = call("storage_set", {{"data", {{"corvella_bar_visible", false}, {"corvella_settings", nested_value(levels)}}}});
    ASSERT_FALSE(answer.ok()) << levels;
    EXPECT_EQ(answer.error(), too_deep_value_text("corvella_settings"));
    std::ifstream in(dir_ / "storage.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before) << levels;
  }
  // The deepest value that fits is stored and reads back as it was sent.
  auto answer = call("storage_set", {{"data", {{"corvella_settings", nested_value(126)}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::optional<StorageMap> stored = read_storage_file(dir_ / "storage.json");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->at("corvella_settings"), nested_value(126));
  // The write is merged into the file: a key that the call does not name keeps its value.
  EXPECT_EQ(stored->at("corvella_seen_welcome"), true);
}

TEST_F(CommandsTest, StorageSetStampsOnlyPaletteWrites) {
  struct Case {
    Json data;
    bool stamped;
  };
  // An empty call and calls that write only the bar's visibility or the settings leave no time
  // stamp. Writing the active template or the templates does, and one such key is enough when the
  // call also writes others.
  const std::vector<Case> cases = {
      {Json::object(), false},
      {{{"corvella_bar_visible", true}}, false},
      {{{"corvella_settings", nullptr}}, false},
      {{{"corvella_active_template", "abc"}}, true},
      {{{"corvella_templates", Json::array()}, {"corvella_position", {{"x", 1}}}}, true},
  };
  for (const Case& c : cases) {
    // The file is written anew for each case, or the stamp of an earlier case would still be found
    // in a later one.
    write_store({{"corvella_seen_welcome", true}});
    auto answer = call("storage_set", {{"data", c.data}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    Json stored = read_store();
    EXPECT_EQ(stored.contains("corvella_last_modified"), c.stamped) << c.data.dump();
    if (c.stamped) {
      // The stamp has to stay a floating-point number in the file, so that parsing does not give
      // back an integer.
      EXPECT_TRUE(stored["corvella_last_modified"].is_number_float());
    }
    EXPECT_EQ(stored["corvella_seen_welcome"], true) << "untouched keys stay";
    for (auto it = c.data.begin(); it != c.data.end(); ++it) EXPECT_EQ(stored[it.key()], it.value());
  }
}

TEST_F(CommandsTest, StorageSetThatTakesItsArgumentsStoresAndRefusesAsTheCopyingOneDoes) {
  // The program's own calls give their arguments up; the answers must not change with it.
  const Json palettes = Json::array({{{"id", "a"}, {"colors", Json::array({{{"hex", "#112233"}}})}}});
  // One call that is stored and four that are refused for different reasons: a value nested too
  // deeply, a private key, data of the wrong type and no data at all.
  const std::vector<Json> calls = {
      {{"data", {{"corvella_templates", palettes}, {"corvella_bar_visible", false}}}},
      {{"data", {{"corvella_settings", nested_value(127)}}}},
      {{"data", {{"corvella_sync_config", 1}}}},
      {{"data", 3}},
      Json::object(),
  };
  for (const Json& args : calls) {
    write_store({{"corvella_seen_welcome", true}});
    const Result<Json> copied = call("storage_set", args);
    const Json after_copied = read_store();
    // Both ways must start from the same file, or the second would be merged into the result of
    // the first.
    write_store({{"corvella_seen_welcome", true}});
    // A temporary copy is handed over, which the dispatcher may empty. args itself stays whole for
    // the failure messages and the next comparison.
    std::optional<Result<Json>> taken = dispatch_command("storage_set", Json(args), context_);
    ASSERT_TRUE(taken.has_value());
    ASSERT_EQ(taken->ok(), copied.ok()) << args.dump();
    if (!copied.ok()) {
      EXPECT_EQ(taken->error(), copied.error());
    }
    Json stored = read_store();
    // The two calls run at different moments, so their stamps may differ. Erasing a key that is
    // not there does nothing, which covers the refused calls.
    stored.erase("corvella_last_modified");
    Json expected = after_copied;
    expected.erase("corvella_last_modified");
    EXPECT_EQ(stored, expected) << args.dump();
  }
  EXPECT_EQ(read_store()["corvella_seen_welcome"], true);
}

TEST_F(CommandsTest, StorageSetAnswersTheBusyTextWhenTheLockStaysTaken) {
  auto held = open_storage_lock(dir_ / "storage.json");
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(acquire_storage_lock(*held, std::chrono::milliseconds(0)));
  // The lock is held for the whole test, so the call has to use up its full wait before it gives
  // this answer.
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
    // Emptied for each address, so that the checks below see this call's address alone, opened
    // once or not at all.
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
  // A failing opener's own text is kept and follows a fixed beginning, so the cause reaches the
  // caller.
  opener_error_ = "xdg-open: No such file or directory";
  auto failed = call("open_url", {{"url", "https://example.org"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to open URL: xdg-open: No such file or directory");
}

TEST_F(CommandsTest, PaletteLinksTakeHandsOverTheFirstEightOnce) {
  // Before the first take every offer answers false, even the ninth, which finds eight links
  // waiting and is dropped.
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(inbox_.offer("corvella://import#" + std::to_string(i)));
  auto first = call("palette_links_take", Json::object());
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 8u);
  EXPECT_EQ((*first)[0], "corvella://import#1");
  EXPECT_EQ((*first)[7], "corvella://import#8");
  EXPECT_EQ(*call("palette_links_take", Json::object()), Json::array());
  // True means that the inbox did not keep the link, so whoever offered it has to deliver it.
  EXPECT_TRUE(inbox_.offer("corvella://import#late")) << "after the first take links go straight to the page";
}

}  // namespace
}  // namespace corvella

namespace corvella {
namespace {

// Records what the window commands hand over; cover and uncover answer when told to.
class FakeWindow : public WindowOperations {
 public:
  // Keeps the callback without calling it, so the test decides when the operation ends. Only the
  // latest callback is kept, and a second cover or uncover replaces it.
  void cover(const RegionRect& rect, WindowAnswer done) override {
    covered.push_back(rect);
    pending = std::move(done);
  }
  void uncover(WindowAnswer done) override {
    ++uncovers;
    pending = std::move(done);
  }
  Status place(double x, double y, double width, double height) override {
    placed = {x, y, width, height};
    return answer;
  }
  Status set_region(const std::optional<RegionRect>& rect) override {
    regions.push_back(rect);
    return answer;
  }

  std::vector<RegionRect> covered;
  std::vector<std::optional<RegionRect>> regions;
  std::vector<double> placed;
  int uncovers = 0;
  WindowAnswer pending;
  // What place and set_region return at once; a test puts an error here to see it passed on.
  Status answer = Status::success();
};

TEST(WindowCommands, HandOverTheirArgumentsAndAnswerLater) {
  FakeWindow window;
  CommandContext context;
  context.window = &window;
  std::vector<Result<Json>> answers;
  // Collects each answer, so the size of the list shows whether and how often the callback has
  // run.
  auto done = [&](Result<Json> r) { answers.push_back(std::move(r)); };

  // The returned true says that the command was recognised, not that it succeeded; success or
  // failure comes through the callback.
  ASSERT_TRUE(dispatch_command_later("window_cover", Json::parse(R"({"rect":{"x":1,"y":2.5,"width":3,"height":4}})"),
                                     context, done));
  EXPECT_TRUE(answers.empty()) << "the cover answers once the operation says so";
  ASSERT_EQ(window.covered.size(), 1u);
  EXPECT_EQ(window.covered[0], (RegionRect{1, 2.5, 3, 4}));
  window.pending(make_error("the window could not be hidden (0x80263001)"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), "the window could not be hidden (0x80263001)");

  ASSERT_TRUE(dispatch_command_later("window_uncover", Json(nullptr), context, done));
  window.pending(Status::success());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1].ok());
  // An operation without a result of its own answers with JSON null.
  EXPECT_TRUE(answers[1]->is_null());

  // Place and region answer at once, through either dispatcher.
  auto placed = dispatch_command("window_place", Json::parse(R"({"x":2.5,"y":-2.5,"width":1.2,"height":9})"), context);
  ASSERT_TRUE(placed && placed->ok());
  // Fractions and negative positions reach the window unrounded, in the order x, y, width, height.
  EXPECT_EQ(window.placed, (std::vector<double>{2.5, -2.5, 1.2, 9}));
  window.answer = make_error("the window refused the region");
  // This answer is there before the dispatcher returns. The JSON null arrives at the window as an
  // empty optional, and a failing operation still makes the dispatcher return true.
  ASSERT_TRUE(dispatch_command_later("window_set_region", Json::parse(R"({"rect":null})"), context, done));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].error(), "the window refused the region");
  ASSERT_EQ(window.regions.size(), 1u);
  EXPECT_FALSE(window.regions[0].has_value());

  // The synchronous dispatcher has nowhere to put a later answer, and says so.
  auto sync_cover = dispatch_command("window_cover", Json::parse(R"({"rect":{"x":0,"y":0,"width":1,"height":1}})"), context);
  ASSERT_TRUE(sync_cover.has_value());
  EXPECT_EQ(sync_cover->error(), "window_cover answers later");
  window.pending(Status::success());  // answering after the caller has gone is harmless

  EXPECT_FALSE(dispatch_command_later("window_covers", Json::object(), context, done));
}

// The notices belong to the process and not to the fixture, so any left by earlier tests are taken
// and dropped before the test adds its own.
TEST_F(CommandsTest, StoreNoticesAreHandedOverOnceEach) {
  (void)take_store_notices();
  tell_user_about_store(restored_from_backup_text("/d/storage.json.damaged-20260101T000000Z"));
  tell_user_about_store(unwritable_data_folder_text("/d", "Permission denied"));
  // The same text a second time adds nothing, so three calls leave two notices, in the order in
  // which they were first told.
  tell_user_about_store(unwritable_data_folder_text("/d", "Permission denied"));
  EXPECT_EQ(*call("storage_notices_take", Json::object()),
            Json::array({"Your palettes were restored from the backup; the damaged file was kept as "
                         "/d/storage.json.damaged-20260101T000000Z.",
                         "Corvella cannot save in its data folder /d: Permission denied. Changes you make will not be kept."}));
  // Taking the notices also empties the list, so a page that asks again does not show them twice.
  EXPECT_EQ(*call("storage_notices_take", Json::object()), Json::array());
}

}  // namespace
}  // namespace corvella
