// The open and save dialogs' arguments: where the chooser starts, the offered name, and
// path texts no path can hold refused before any dialog opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/dialog_request.h"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Feeds page arguments to read_dialog_request() and checks the request or the error text that
// comes back, without opening a dialog. The fixture builds a real folder tree for each test,
// because the start folder depends on which paths exist on disk. The tree's own "home" is passed
// as the fallback folder, so the results do not depend on the account running the tests. The tests
// go from the default path to refused path texts, then to argument types and defaults, and end
// with the limits on file kinds.
class DialogRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvella-dialog-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an earlier run could bear the same name and
    // change which paths exist.
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "Dropbox" / "sync here");
    std::ofstream(root_ / "Dropbox" / "palette.corvella") << "{}";
  }
  // GoogleTest also runs this after a failed ASSERT in the test body, so the tree is removed
  // either way.
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(DialogRequestTest, StartFolderAndSuggestedName) {
  struct Case {
    bool save;
    Json default_path;
    fs::path start;  // under root_
    std::string name;
  };
  // An open starts in the folder itself, or in the parent of a named file. With
  // "Dropbox/gone/deeper" the parent is missing too, and the answer is home, not the nearest
  // folder that exists. A save takes a last part that is not an existing folder as the offered
  // name, and keeps it even when the folder before it is missing: "nowhere/x.corvella" gives home
  // and "x.corvella".
  const std::vector<Case> cases = {
      {false, (root_ / "Dropbox" / "sync here").string(), "Dropbox/sync here", ""},
      {false, (root_ / "Dropbox" / "sync here/").string(), "Dropbox/sync here/", ""},
      {false, (root_ / "Dropbox" / "palette.corvella").string(), "Dropbox", ""},
      {false, (root_ / "Dropbox" / "gone" / "deeper").string(), "home", ""},  // a sync folder since removed
      {false, nullptr, "home", ""},
      {false, "", "home", ""},
      {false, "relative/name", "home", ""},
      {true, (root_ / "Dropbox" / "New.corvella").string(), "Dropbox", "New.corvella"},
      {true, (root_ / "Dropbox" / "sync here").string(), "Dropbox/sync here", ""},
      {true, "Warm tones.corvella", "home", "Warm tones.corvella"},
      {true, (root_ / "nowhere" / "x.corvella").string(), "home", "x.corvella"},
  };
  for (const Case& c : cases) {
    Json args = {{"title", nullptr}, {"directory", !c.save}, {"multiple", false}, {"defaultPath", c.default_path}};
    auto request = read_dialog_request(c.save, args, root_ / "home");
    ASSERT_TRUE(request) << c.default_path << ": " << request.error();
    // Paths compare part by part, and a trailing slash adds an empty last part. The "sync here/"
    // row therefore also checks that the slash is kept.
    EXPECT_EQ(request->start_folder, root_ / c.start) << c.default_path;
    EXPECT_EQ(request->suggested_name, c.name) << c.default_path;
  }
}

TEST_F(DialogRequestTest, PathTextsNoPathCanHoldAreRefused) {
  const std::string folder = (root_ / "Dropbox").string();
  // The first five hold control characters, DEL among them; the last four are not valid UTF-8.
  const std::vector<std::string> bad = {
      folder + std::string("\0/evil", 6),  // cut at the NUL, it would name another folder
      folder + "/a\nb",
      folder + "/tab\there",
      folder + "/\x1b[31m",
      folder + "/\x7f",
      folder + "/\xff\xfe",
      folder + "/\xc0\xaf",  // an overlong '/'
      folder + "/\xed\xa0\x80",  // a surrogate
      folder + "/\xe2\x82",  // cut short
  };
  for (bool save : {false, true}) {
    for (const std::string& path : bad) {
      // The json value takes any bytes when a string is stored and checks UTF-8 only when it is
      // dumped, so the bad bytes reach the reader unchanged.
      auto request = read_dialog_request(save, Json{{"defaultPath", path}}, root_ / "home");
      ASSERT_FALSE(request) << path;
      EXPECT_EQ(request.error(), "forbidden path: the path holds a character no path can hold");
    }
  }
  // Other texts a person may give a folder are taken as they stand.
  for (const std::string name : {"Ünïcödé", "日本語", "emoji 🎨", "quote\"d", "back\\slash"}) {
    // The folder has to exist, or the request would fall back to home and the comparison below
    // would fail.
    fs::create_directories(root_ / name);
    auto request = read_dialog_request(false, Json{{"defaultPath", (root_ / name).string()}}, root_ / "home");
    ASSERT_TRUE(request) << name;
    EXPECT_EQ(request->start_folder, root_ / name);
  }
}

TEST_F(DialogRequestTest, ArgumentShapes) {
  // A default path of the wrong type is an error, unlike a null one, which counts as not given.
  // The save flag decides which command the error names.
  auto wrong = read_dialog_request(false, Json{{"defaultPath", 7}}, root_ / "home");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `defaultPath` for command `dialog|open`: expected a string");
  auto wrong_save = read_dialog_request(true, Json{{"defaultPath", Json::array()}}, root_ / "home");
  ASSERT_FALSE(wrong_save);
  EXPECT_EQ(wrong_save.error(), "invalid args `defaultPath` for command `dialog|save`: expected a string");

  // Titles default by kind; flags of the wrong type count as off; a save never picks folders.
  struct Case {
    bool save;
    Json args;
    std::string title;
    bool directory, multiple;
  };
  // In the third row "yes" and 1 are not booleans, so both flags are off and the title stays
  // "Open" instead of "Choose a folder". In the fifth a save drops both flags even though they are
  // true.
  const std::vector<Case> cases = {
      {false, Json::object(), "Open", false, false},
      {false, {{"directory", true}}, "Choose a folder", true, false},
      {false, {{"directory", "yes"}, {"multiple", 1}}, "Open", false, false},
      {false, {{"title", "Choose a folder to sync Corvella data"}, {"directory", true}, {"multiple", true}},
       "Choose a folder to sync Corvella data", true, true},
      {true, {{"directory", true}, {"multiple", true}}, "Save", false, false},
      {true, {{"title", "Save palette"}}, "Save palette", false, false},
  };
  for (const Case& c : cases) {
    auto request = read_dialog_request(c.save, c.args, root_ / "home");
    ASSERT_TRUE(request) << c.args;
    EXPECT_EQ(request->title, c.title) << c.args;
    EXPECT_EQ(request->directory, c.directory) << c.args;
    EXPECT_EQ(request->multiple, c.multiple) << c.args;
  }

  // Bad parts of the list are left out without failing the request: the number 3 goes from the
  // first kind's endings, and "junk" goes as a whole. The last kind has no name and gets "Files",
  // so two of the three entries remain.
  auto filters = read_dialog_request(
      true, Json{{"filters", {{{"name", "Corvella palette"}, {"extensions", {"corvella", 3}}}, "junk", {{"extensions", {"json"}}}}}},
      root_ / "home");
  ASSERT_TRUE(filters);
  ASSERT_EQ(filters->filters.size(), 2u);
  EXPECT_EQ(filters->filters[0].name, "Corvella palette");
  EXPECT_EQ(filters->filters[0].extensions, std::vector<std::string>{"corvella"});
  EXPECT_EQ(filters->filters[1].name, "Files");
}

// The chooser lists every kind of file offered: longer lists than any save needs are refused.
TEST_F(DialogRequestTest, FileKindListsHaveLimits) {
  auto kinds = [](int count, int endings) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
      Json ends = Json::array();
      for (int e = 0; e < endings; ++e) ends.push_back("e" + std::to_string(e));
      list.push_back({{"name", "Kind " + std::to_string(i)}, {"extensions", ends}});
    }
    return Json{{"filters", list}};
  };
  const std::string invalid = "invalid args `filters` for command `dialog|save`: ";
  // Both limits are tested on each side: 16 is taken and 17 refused, for kinds and for endings
  // within one kind. The error reports the real count.
  const struct {
    int count, endings;
    std::string error;  // empty: taken
  } cases[] = {
      {16, 16, ""},
      {17, 1, invalid + "a save dialog offers at most 16 kinds of file, this one has 17"},
      {100000, 1, invalid + "a save dialog offers at most 16 kinds of file, this one has 100000"},
      {1, 17, invalid + "a kind of file has at most 16 name endings, this one has 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " kinds of " << c.endings << " endings");
    auto request = read_dialog_request(true, kinds(c.count, c.endings), root_ / "home");
    if (c.error.empty()) {
      ASSERT_TRUE(request) << request.error();
      // An accepted list has to arrive at full length, not cut down.
      EXPECT_EQ(request->filters.size(), static_cast<std::size_t>(c.count));
    } else {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvella
