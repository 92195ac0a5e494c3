// The file operations of the store and the sync engine: a small file-system interface that
// works relative to open folders and never follows a link inside them, the one safe way to
// write a file (random temporary name, flush, rename, folder flush), and whole-file helpers.
// Tests put a file system of their own in place of the real one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvella {

enum class FileKind { missing, regular, folder, link, other };

// What a name in a folder is, without following a link.
struct FileInfo {
  FileKind kind = FileKind::missing;
  std::uint64_t size = 0;
  std::uint64_t identity = 0;  // same file while unchanged (device and inode here)
  std::int64_t changed_ns = 0; // latest of the content and status change times
  std::uint32_t permissions = 0;  // its access bits (0644 and the like); 0 where not kept
};

// No limit for read_file.
inline constexpr std::uint64_t kNoSizeLimit = ~std::uint64_t{0} - 1;

class FileSystem {
 public:
  using Folder = std::uint64_t;
  using File = std::uint64_t;

  virtual ~FileSystem() = default;

  // Opens a folder by its path; links on the way are followed (a folder the user chose).
  virtual Result<Folder> open_folder(const std::filesystem::path& path) = 0;
  // Opens a folder inside `parent`; a link in its place is refused, never followed.
  virtual Result<Folder> open_subfolder(Folder parent, std::string_view name) = 0;
  virtual void close_folder(Folder folder) = 0;

  virtual Result<FileInfo> inspect(Folder folder, std::string_view name) = 0;
  // The bytes of a regular file (a link or special file is refused, and nothing waits on
  // it), at most `limit` + 1 of them.
  virtual Result<std::string> read_file(Folder folder, std::string_view name, std::uint64_t limit) = 0;
  // Whether a regular file holds exactly `bytes` (read as read_file reads it; this one reads
  // it whole).
  virtual Result<bool> holds(Folder folder, std::string_view name, std::string_view bytes);
  // The names in a folder, in no particular order.
  virtual Result<std::vector<std::string>> list(Folder folder) = 0;
  virtual Status make_subfolder(Folder parent, std::string_view name) = 0;

  // Creates a new file that must not exist yet (never through a link), readable and
  // writable by its owner alone.
  virtual Result<File> create_new(Folder folder, std::string_view name) = 0;
  // Gives an open file the access bits `permissions` (as inspect reports them). Does nothing
  // where the file system keeps none.
  virtual Status set_permissions(File, std::uint32_t) { return {}; }
  virtual Status write(File file, std::string_view bytes) = 0;
  virtual Status flush(File file) = 0;
  // Asks the disk to start writing what was written to `file`, without waiting: a hint that
  // lets a later flush find the work done; nothing is promised before that flush.
  virtual void start_flush(File) {}
  virtual Status close_file(File file) = 0;

  // Renames within one folder, replacing `to` (the entry itself, even when it is a link).
  virtual Status rename(Folder folder, std::string_view from, std::string_view to) = 0;
  virtual Status flush_folder(Folder folder) = 0;
  // Removes the entry itself (a link is removed, not what it points at).
  virtual Status remove(Folder folder, std::string_view name) = 0;
  // Flushes the contents of the regular file `existing` (never through a link), then gives it
  // the second name `name` in the same folder (a hard link), durable once the folder is
  // flushed. Fails where the file system keeps no second names; this form always does.
  virtual Status add_flushed_name(Folder folder, std::string_view existing, std::string_view name);
};

// The file system in use: the system's own, unless a test put another in place.
FileSystem& file_system();
FileSystem& system_file_system();

// Puts `fs` in place of the system's file system for its lifetime (tests).
class FileSystemOverride {
 public:
  explicit FileSystemOverride(FileSystem& fs);
  ~FileSystemOverride();
  FileSystemOverride(const FileSystemOverride&) = delete;
  FileSystemOverride& operator=(const FileSystemOverride&) = delete;

 private:
  FileSystem* previous_;
};

// An open folder, closed when it goes.
class OpenFolder {
 public:
  OpenFolder(FileSystem& fs, FileSystem::Folder id) : fs_(&fs), id_(id) {}
  OpenFolder(OpenFolder&& other) noexcept : fs_(other.fs_), id_(other.id_) { other.fs_ = nullptr; }
  OpenFolder& operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
      if (fs_) fs_->close_folder(id_);
      fs_ = other.fs_;
      id_ = other.id_;
      other.fs_ = nullptr;
    }
    return *this;
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (fs_) fs_->close_folder(id_);
  }
  FileSystem& fs() const { return *fs_; }
  FileSystem::Folder id() const { return id_; }

 private:
  FileSystem* fs_;
  FileSystem::Folder id_;
};

Result<OpenFolder> open_folder(FileSystem& fs, const std::filesystem::path& path);
// A real folder inside `parent`; a link or a file there fails with "<name> is not a folder".
Result<OpenFolder> open_subfolder(const OpenFolder& parent, std::string_view name);

// The safe write: the bytes go into a new file with a random name in the same folder, are
// flushed, the file is renamed over `name` and the folder is flushed. The new file is its
// owner's alone, or has the access bits of the file it replaces. A failed step removes
// the temporary file. Errors: "Write error: " or "Rename error: " followed by the cause.
// `flush_folder` false leaves the folder flush to a later safe write into the same folder
// (the new name may then be lost in a power cut until that flush).
Status write_file_atomic(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                         bool flush_folder = true);

// The safe write in two steps, for a caller with other work to do while the disk writes:
// begin creates the temporary file, writes the bytes and asks the disk to start writing
// them; finish flushes and closes the file, renames it over `name` and flushes the folder
// (when asked). The same operations in the same order as write_file_atomic. A write dropped
// unfinished closes and removes its temporary file.
class PendingWrite {
 public:
  // `new_file_permissions` (when not 0) are the access bits of the file when none is replaced.
  static PendingWrite begin(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                            std::uint32_t new_file_permissions = 0);
  // The same for bytes given as pieces, written one after another.
  static PendingWrite begin(const OpenFolder& folder, std::string_view name, const std::vector<std::string_view>& pieces);
  PendingWrite(PendingWrite&& other) noexcept;
  PendingWrite& operator=(PendingWrite&&) = delete;
  ~PendingWrite();
  // Writes `bytes` after those written so far and asks the disk to start on them (a text made
  // in parts goes to disk while the rest is made). A failure is returned by finish.
  void append(std::string_view bytes);
  // `before_rename` (when given) runs once the new bytes are flushed, just before they take
  // `name`; it does not run when the write failed.
  Status finish(bool flush_folder = true, const std::function<void()>& before_rename = nullptr);

 private:
  PendingWrite(const OpenFolder& folder, std::string name) : folder_(&folder), name_(std::move(name)) {}
  static PendingWrite begin(const OpenFolder& folder, std::string_view name, const std::vector<std::string_view>& pieces,
                            std::uint32_t new_file_permissions);
  const OpenFolder* folder_;
  std::string name_;
  std::string temp_;
  std::uint64_t file_ = 0;
  bool open_ = false;
  Status status_;
};

// Makes `name` a second name of the file `existing` (its contents flushed first), in place of
// what `name` was: a copy that costs no writing. Durable once the folder is flushed. Fails,
// changing nothing, where the file system keeps no second names.
Status give_second_name(const OpenFolder& folder, std::string_view existing, std::string_view name);

// The same by path; the folder holding `path` is opened by its path.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a regular file. Error: the system's description.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// Whether the file holds exactly `bytes`.
Result<bool> file_holds(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` over `path` with the safe write. Error: the system's description.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to` (same folder) and flushes the folder. Error: the system's description.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` over `to` with the safe write. Error: the system's text.
Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether anything exists at `path` (a link counts, whatever it points at).
bool file_exists(const std::filesystem::path& path);

// The system's description of an error number.
std::string error_number_text(int err);

}  // namespace corvella
