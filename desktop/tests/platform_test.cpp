// The POSIX forms of the platform calls and the data folder built on them.
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "platform/host_name.h"
#include "storage/data_folder.h"
#include "storage/store_file.h"
#include "store/temp_store.h"

namespace corvella {
namespace {

using testing::read_bytes;
using testing::write_bytes;

class Platform : public testing::TempStore {};

// Sets or clears an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Platform, DataFolderFollowsXdgDataHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string folder;
  };
  const Case cases[] = {
      {"/x/data", "/h", "/x/data/io.corvella.desktop"},
      {nullptr, "/h", "/h/.local/share/io.corvella.desktop"},
      {"", "/h", "/h/.local/share/io.corvella.desktop"},
      {"relative/data", "/h", "/h/.local/share/io.corvella.desktop"},
  };
  for (const auto& c : cases) {
    EnvVar xdg("XDG_DATA_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    EXPECT_EQ(app_data_folder().value(), c.folder);
  }
  EnvVar xdg("XDG_DATA_HOME", (dir_ / "deep" / "data").c_str());
  auto made = ensure_app_data_folder();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "deep" / "data" / "io.corvella.desktop"));
  // The data folder is its owner's alone; one that exists keeps the bits the user gave it.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "deep" / "data" / "io.corvella.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::chmod((dir_ / "deep" / "data" / "io.corvella.desktop").c_str(), 0750), 0);
  ASSERT_TRUE(ensure_app_data_folder().ok());
  ASSERT_EQ(::stat((dir_ / "deep" / "data" / "io.corvella.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(storage_path_in(made.value()), dir_ / "deep" / "data" / "io.corvella.desktop" / "storage.json");

  write_bytes(dir_ / "file", "x");
  EnvVar blocked("XDG_DATA_HOME", (dir_ / "file").c_str());
  EXPECT_FALSE(ensure_app_data_folder().ok());
}

TEST_F(Platform, FileOperations) {
  const auto a = dir_ / "a";
  const auto b = dir_ / "b";
  ASSERT_TRUE(write_file_synced(a, "first").ok());
  ASSERT_TRUE(write_file_synced(a, "2nd").ok());  // truncates
  EXPECT_EQ(read_whole_file(a).value(), "2nd");
  ASSERT_TRUE(copy_file_over(a, b).ok());
  write_bytes(a, "third");
  ASSERT_TRUE(copy_file_over(a, b).ok());
  EXPECT_EQ(read_bytes(b), "third");
  write_bytes(a, "fourth");
  ASSERT_TRUE(replace_file(a, b).ok());
  EXPECT_FALSE(file_exists(a));
  EXPECT_EQ(read_bytes(b), "fourth");

  EXPECT_EQ(read_whole_file(dir_ / "none").error(), "No such file or directory");
  EXPECT_EQ(copy_file_over(dir_ / "none", b).error(), "No such file or directory");
  EXPECT_EQ(replace_file(dir_ / "none", b).error(), "No such file or directory");
  EXPECT_EQ(write_file_synced(dir_ / "no" / "x", "x").error(), "No such file or directory");
}

// The safe write in two steps: nothing changes under the name before finish; a write dropped
// unfinished, or one that fails, leaves no temporary file behind.
TEST_F(Platform, PendingWriteReplacesOnlyWhenFinished) {
  const auto target = dir_ / "t.json";
  write_bytes(target, "old");
  Result<OpenFolder> folder = open_folder(file_system(), dir_);
  ASSERT_TRUE(folder);
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  };
  { PendingWrite dropped = PendingWrite::begin(*folder, "t.json", "dropped"); }
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(names(), std::set<std::string>{"t.json"});

  PendingWrite write = PendingWrite::begin(*folder, "t.json", "new");
  EXPECT_EQ(read_bytes(target), "old");
  ASSERT_TRUE(write.finish());
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(names(), std::set<std::string>{"t.json"});

  // A name that cannot be replaced (a folder in its place): the temporary file goes again.
  std::filesystem::create_directories(dir_ / "d.json" / "inside");
  Status failed = PendingWrite::begin(*folder, "d.json", "x").finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Rename error: ", 0), 0u) << failed.error();
  EXPECT_EQ(names(), (std::set<std::string>{"t.json", "d.json"}));
}

// Files the program makes are its owner's alone whatever the umask; a file replaced by the
// safe write keeps its own bits, the user's chmod included.
TEST_F(Platform, NewFilesAreTheOwnersAloneAndSavesKeepAFilesMode) {
  const mode_t old_umask = ::umask(0);
  const auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  StorageMap map;
  map["k"] = 1;
  ASSERT_TRUE(save_storage(store_, map).ok());
  ASSERT_TRUE(save_storage(store_, map).ok());  // the second save makes the backup
  EXPECT_EQ(mode_of(store_), 0600u);
  EXPECT_EQ(mode_of(backup()), 0600u);
  ASSERT_TRUE(LockFile::open(lockfile()).ok());
  EXPECT_EQ(mode_of(lockfile()), 0600u);
  ASSERT_TRUE(write_file_synced(dir_ / "other.json", "x").ok());
  EXPECT_EQ(mode_of(dir_ / "other.json"), 0600u);

  for (unsigned mode : {0640u, 0400u, 0604u}) {
    ASSERT_EQ(::chmod(store_.c_str(), mode), 0);
    map["k"] = mode;
    ASSERT_TRUE(save_storage(store_, map).ok());
    EXPECT_EQ(mode_of(store_), mode);
    EXPECT_NE(read_bytes(store_).find(std::to_string(mode)), std::string::npos);
  }
  ::umask(old_umask);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.path().extension() == ".tmp";
  EXPECT_EQ(files, 0u);
}

TEST_F(Platform, LockFileExcludesOtherHandlesUntilReleased) {
  const auto path = dir_ / "l";
  auto first = LockFile::open(path).value();
  auto second = LockFile::open(path).value();
  EXPECT_TRUE(first.try_lock());
  EXPECT_FALSE(second.try_lock());
  first.unlock();
  EXPECT_TRUE(second.try_lock());
  LockFile moved = std::move(second);  // the lock travels with the handle
  EXPECT_FALSE(first.try_lock());
  moved.close();
  EXPECT_TRUE(first.try_lock());
  EXPECT_TRUE(first.lock().ok());
  write_bytes(path, "content");
  first.close();
  EXPECT_EQ(read_bytes(path), "content");  // opening never truncates
  auto again = LockFile::open(path).value();
  EXPECT_EQ(read_bytes(path), "content");
  EXPECT_FALSE(LockFile::open(dir_ / "no" / "l").ok());
}

TEST(PlatformHostName, IsTheSystemName) {
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(physical_host_name().value(), buf);
}

// The safe write replaces links instead of writing through them, and reads refuse links and
// special files without waiting on them.
TEST(SafeFiles, LinksAndSpecialFilesAreNeverFollowed) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvella-safe-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path sentinel = dir / "bashrc";
  write_bytes(sentinel, "keep me");
  std::filesystem::create_symlink(sentinel, dir / "target.json");
  std::filesystem::create_symlink(sentinel, dir / "target.json.tmp");
  ASSERT_TRUE(write_file_atomic(dir / "target.json", "new text"));
  EXPECT_EQ(read_bytes(sentinel), "keep me");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "target.json")));
  EXPECT_EQ(read_bytes(dir / "target.json"), "new text");
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(dir / "target.json.tmp")));

  Result<OpenFolder> folder = open_folder(system_file_system(), dir);
  ASSERT_TRUE(folder);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
  std::filesystem::create_symlink(sentinel, dir / "link.json");
  for (const char* name : {"zero.json", "fifo.json", "link.json"}) {
    Result<std::string> read = folder->fs().read_file(folder->id(), name, 1024);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), "not a regular file") << name;
  }
  EXPECT_EQ(folder->fs().inspect(folder->id(), "link.json")->kind, FileKind::link);
  EXPECT_EQ(folder->fs().inspect(folder->id(), "fifo.json")->kind, FileKind::other);
  // At most the limit + 1 bytes are read.
  write_bytes(dir / "big.json", std::string(5000, 'x'));
  EXPECT_EQ(folder->fs().read_file(folder->id(), "big.json", 100)->size(), 101u);
  // A link where a folder belongs is refused.
  std::filesystem::create_directory_symlink(dir, dir / "inner");
  Result<OpenFolder> inner = open_subfolder(*folder, "inner");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), "inner is not a folder");
  std::size_t temps = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".tmp") ++temps;
  EXPECT_EQ(temps, 1u);  // only the planted link: no temporary file left behind
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvella
