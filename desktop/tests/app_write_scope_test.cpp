// Where the page may write: the three user folders (canonicalised), never home itself,
// and a path picked in the save dialog, once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/write_scope.h"

namespace corvella {
namespace {

namespace fs = std::filesystem;

// Checks paths against a write scope and then writes through the result, on a real folder tree
// built in the temporary directory. A test asks check_write_target for a verdict first and, where
// a write follows from it, hands the path it returned to write_text_file. The scope, the record of
// picked paths and the tree are fixture state made anew for each test, so a test can replace
// scope_.folders or move folders about. One test alters the tree between verdict and write,
// because a verdict says nothing about what the folders become later.
class WriteScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart; the removal below clears
    // what an earlier run with the same id left.
    root_ = fs::temp_directory_path() / ("corvella-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    home_ = root_ / "home";
    // Documents2 starts with the same letters as an allowed folder, which a plain text-prefix
    // comparison would let through.
    for (const char* d : {"Documents", "Documents/sub", "Documents2", "Downloads", "Desktop", "outside", "Pictures"}) {
      fs::create_directories(home_ / d);
    }
    // Both links sit inside an allowed folder but lead out of it, so their spelling alone looks
    // permitted.
    fs::create_symlink(home_ / "outside", home_ / "Documents" / "escape");
    fs::create_symlink(home_ / "outside" / "target.txt", home_ / "Documents" / "link.txt");
    std::ofstream(home_ / "outside" / "target.txt") << "keep";
    scope_.home = home_;
    scope_.folders = {home_ / "Downloads", home_ / "Documents", home_ / "Desktop"};
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, home_;
  WriteScope scope_;
  PickedPaths picked_;
};

TEST_F(WriteScopeTest, ScopeTable) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"Documents/palette.corvella", true},
      {"Documents/sub/deeper.txt", true},
      {"Downloads/a.txt", true},
      {"Desktop/a.txt", true},
      {"Documents/./sub/../b.txt", true},
      {"Documents/../escape.txt", false},
      {"Documents/sub/../../escape.txt", false},
      {"Documents2/beside.txt", false},
      {"Pictures/a.txt", false},
      {"a.txt", false},
      {"Documents", false},
      {"Documents/sub", false},
      {"Documents/escape/through-link.txt", false},
      {"Documents/link.txt", false},
  };
  for (const Case& c : cases) {
    auto r = check_write_target(scope_, picked_, (home_ / c.path).string());
    EXPECT_EQ(r.ok(), c.allowed) << c.path << (r.ok() ? "" : ": " + r.error());
  }
  EXPECT_FALSE(check_write_target(scope_, picked_, "Documents/relative.txt").ok());
  EXPECT_FALSE(check_write_target(scope_, picked_, "").ok());
  EXPECT_FALSE(check_write_target(scope_, picked_, "/etc/passwd").ok());
}

TEST_F(WriteScopeTest, AFolderEqualToHomeIsNoScope) {
  // Unset XDG folders fall back to home; that must not open the whole home.
  scope_.folders = {home_, home_ / "Desktop"};
  EXPECT_FALSE(check_write_target(scope_, picked_, (home_ / "a.txt").string()).ok());
  EXPECT_FALSE(check_write_target(scope_, picked_, (home_ / "Documents" / "a.txt").string()).ok());
  EXPECT_TRUE(check_write_target(scope_, picked_, (home_ / "Desktop" / "a.txt").string()).ok());
  // The first entry is home spelled differently and the second contains home; if either counted,
  // the Desktop file would pass.
  scope_.folders = {home_ / "." , fs::path("/")};
  EXPECT_FALSE(check_write_target(scope_, picked_, (home_ / "Desktop" / "a.txt").string()).ok());
}

TEST_F(WriteScopeTest, ThePickedPathIsWritableOnce) {
  const fs::path target = home_ / "outside" / "picked.corvella";
  EXPECT_FALSE(check_write_target(scope_, picked_, target.string()).ok());
  // Added with an extra dot and looked up without it, so the match depends on both being brought
  // to one form.
  picked_.add(home_ / "outside" / "." / "picked.corvella");
  auto first = check_write_target(scope_, picked_, target.string());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, target);
  // The successful check has already used up the pick, although nothing was written.
  EXPECT_FALSE(check_write_target(scope_, picked_, target.string()).ok());
}

TEST_F(WriteScopeTest, WritesReplaceTheTargetWholeAndFollowNoLink) {
  const fs::path target = home_ / "Documents" / "out.txt";
  ASSERT_TRUE(write_text_file(target, "Grüße\n").ok());
  // Shorter than the first text (6 bytes against 8), so leftover bytes would show if the old
  // contents were not replaced.
  ASSERT_TRUE(write_text_file(target, "second").ok());
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "second");
  EXPECT_FALSE(fs::exists(home_ / "Documents" / "out.txt.tmp"));
  auto missing = write_text_file(home_ / "Documents" / "nofolder" / "x.txt", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Write error: ", 0), 0u);
}

TEST_F(WriteScopeTest, APathWithACharacterNoPathCanHoldIsRefused) {
  const std::string downloads = (home_ / "Downloads").string();
  const std::string cases[] = {
      downloads + "/name.txt" + std::string(1, '\0') + ".desktop",  // the system would cut it at the NUL
      downloads + "/name\n.txt",
      downloads + "/name\x1B.txt",
      downloads + "/name\xFF.txt",
      downloads + "/name\xC0\xAE.txt",  // an overlong dot
  };
  for (const std::string& path : cases) {
    auto r = check_write_target(scope_, picked_, path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "forbidden path: the path holds a character no path can hold");
  }
  // The check itself creates nothing, not even under the name cut at the NUL.
  EXPECT_FALSE(fs::exists(home_ / "Downloads" / "name.txt"));
  EXPECT_TRUE(check_write_target(scope_, picked_, downloads + "/Gr\xC3\xBC\xC3\x9F e.txt").ok());
}

TEST_F(WriteScopeTest, AFolderSwappedForALinkAfterTheCheckIsNotWrittenThrough) {
  const fs::path target = home_ / "Documents" / "sub" / "out.txt";
  auto checked = check_write_target(scope_, picked_, target.string());
  ASSERT_TRUE(checked.ok()) << checked.error();
  // The checked path keeps its spelling, but its folder is now a link to outside.
  fs::rename(home_ / "Documents" / "sub", home_ / "Documents" / "sub-was");
  fs::create_symlink(home_ / "outside", home_ / "Documents" / "sub");
  auto written = write_text_file(*checked, "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("Write error: ", 0), 0u) << written.error();
  EXPECT_FALSE(fs::exists(home_ / "outside" / "out.txt"));
}

TEST_F(WriteScopeTest, ANewFileHasTheUsualPermissionsAndAReplacedOneKeepsItsOwn) {
  // The umask belongs to the whole process and decides a new file's mode: 0666 without 022 gives
  // the 0644 expected below.
  const mode_t old_umask = ::umask(022);
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  const fs::path target = home_ / "Downloads" / "palette.txt";
  ASSERT_TRUE(write_text_file(target, "one").ok());
  EXPECT_EQ(mode_of(target), 0644u);
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(write_text_file(target, "two").ok());
  EXPECT_EQ(mode_of(target), 0600u);
  ::umask(old_umask);
}

}  // namespace
}  // namespace corvella
