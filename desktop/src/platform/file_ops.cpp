// The safe write and the whole-file helpers, the same for every platform form; the file
// system in use and its test override.
#include "platform/file_ops.h"

#include <atomic>
#include <cstring>

#include "platform/random_bytes.h"

namespace corvella {
namespace {

// Replaces files by way of a temporary file next to the target. PendingWrite carries the work:
// begin creates and fills the temporary file, append adds to it, and finish flushes, closes and
// renames it. Errors met before finish wait in status_ and come out there. The helpers that take a
// path open its folder through file_system() and then work with the bare file name. A PendingWrite
// keeps only a pointer to its OpenFolder, so the folder must outlive it.
std::atomic<FileSystem*>& override_slot() {
  static std::atomic<FileSystem*> slot{nullptr};
  return slot;
}

// "<name>.<12 random hex digits>.tmp": never a name anyone else could have planted in time,
// and never read as a store or palette file (its extension is not json).
std::string temporary_name(std::string_view name) {
  // Each byte gives two digits, high half first (0xa7 becomes "a7"), so "a.json" turns into
  // something like "a.json.0123456789ab.tmp".
  std::uint8_t bytes[6];
  fill_random_bytes(bytes, sizeof bytes);
  static const char* digits = "0123456789abcdef";
  std::string out(name);
  out += '.';
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out + ".tmp";
}

// A bare "a.json" has no parent path, and an empty path cannot be opened as a folder, so "."
// stands in.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

FileSystem& file_system() {
  // Looked up on each call; a folder already open stays with the file system it was opened on.
  FileSystem* fs = override_slot().load();
  return fs ? *fs : system_file_system();
}

// exchange returns the override in place before (null for none), so overrides nest, provided they
// are destroyed in the reverse order of their creation.
FileSystemOverride::FileSystemOverride(FileSystem& fs) : previous_(override_slot().exchange(&fs)) {}
FileSystemOverride::~FileSystemOverride() { override_slot().store(previous_); }

std::string error_number_text(int err) { return std::strerror(err); }

Result<OpenFolder> open_folder(FileSystem& fs, const std::filesystem::path& path) {
  Result<FileSystem::Folder> id = fs.open_folder(path);
  if (!id) return make_error(id.error());
  return OpenFolder(fs, *id);
}

Result<OpenFolder> open_subfolder(const OpenFolder& parent, std::string_view name) {
  // Uses the parent's file system, not file_system(): a folder handle means something only to the
  // file system that issued it.
  Result<FileSystem::Folder> id = parent.fs().open_subfolder(parent.id(), name);
  if (!id) return make_error(id.error());
  return OpenFolder(parent.fs(), *id);
}

PendingWrite PendingWrite::begin(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                                 std::uint32_t new_file_permissions) {
  return begin(folder, name, std::vector<std::string_view>{bytes}, new_file_permissions);
}

PendingWrite PendingWrite::begin(const OpenFolder& folder, std::string_view name,
                                 const std::vector<std::string_view>& pieces) {
  return begin(folder, name, pieces, 0);
}

PendingWrite PendingWrite::begin(const OpenFolder& folder, std::string_view name,
                                 const std::vector<std::string_view>& pieces, std::uint32_t new_file_permissions) {
  PendingWrite w(folder, std::string(name));
  FileSystem& fs = folder.fs();
  std::string temp = temporary_name(name);
  Result<FileSystem::File> file = fs.create_new(folder.id(), temp);
  if (!file) {
    w.status_ = make_error(file.error());
    return w;
  }
  // Set only once the file exists: a non-empty temp_ means there is a temporary file that the
  // destructor or finish must deal with.
  w.temp_ = std::move(temp);
  w.file_ = *file;
  w.open_ = true;
  // A file replaced keeps its access bits (the user's own chmod among them); set before a
  // byte is written, so the file never holds the bytes with other bits.
  if (Result<FileInfo> old = fs.inspect(folder.id(), name); old && old->kind == FileKind::regular && old->permissions != 0)
    (void)fs.set_permissions(w.file_, old->permissions);
  else if (new_file_permissions != 0)
    (void)fs.set_permissions(w.file_, new_file_permissions);
  for (std::string_view piece : pieces) {
    // The first failed write ends the loop and stays in status_; an empty piece costs no call, so
    // "ab", "", "cd" makes two writes.
    if (!piece.empty() && !(w.status_ = fs.write(w.file_, piece))) break;
  }
  if (w.status_) fs.start_flush(w.file_);
  return w;
}

void PendingWrite::append(std::string_view bytes) {
  // After a failed write nothing more is written, so status_ keeps the first error.
  if (!open_ || !status_ || bytes.empty()) return;
  FileSystem& fs = folder_->fs();
  status_ = fs.write(file_, bytes);
  if (status_) fs.start_flush(file_);
}

PendingWrite::PendingWrite(PendingWrite&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      file_(other.file_),
      open_(other.open_),
      status_(std::move(other.status_)) {
  // A moved-from string may still hold text, so temp_ is cleared explicitly; otherwise the old
  // object's destructor would remove the file the new one is writing.
  other.open_ = false;
  other.temp_.clear();
}

PendingWrite::~PendingWrite() {
  // Empty when begin created no file, after a move and once finish has taken over.
  if (temp_.empty()) return;
  if (open_) (void)folder_->fs().close_file(file_);
  (void)folder_->fs().remove(folder_->id(), temp_);
}

Status PendingWrite::finish(bool flush_folder, const std::function<void()>& before_rename) {
  // Without a temporary file there is nothing to flush or rename; a creation error kept by begin
  // is reported here.
  if (temp_.empty()) return status_ ? Status() : make_error("Write error: " + status_.error());
  FileSystem& fs = folder_->fs();
  // Taken out of temp_ first, so that the destructor leaves the name alone; from here on finish
  // removes the file itself on failure.
  const std::string temp = std::move(temp_);
  temp_.clear();
  Status written = status_;
  if (written) written = fs.flush(file_);
  // Closed even after a failed write or flush, and the earlier error wins: a close error counts
  // only when all before it went well.
  Status closed = fs.close_file(file_);
  open_ = false;
  if (written && !closed) written = closed;
  if (!written) {
    (void)fs.remove(folder_->id(), temp);
    return make_error("Write error: " + written.error());
  }
  if (before_rename) before_rename();
  // Up to this rename the old file under name_ is untouched, so a failure here or earlier leaves
  // its content whole.
  if (Status renamed = fs.rename(folder_->id(), temp, name_); !renamed) {
    (void)fs.remove(folder_->id(), temp);
    return make_error("Rename error: " + renamed.error());
  }
  if (!flush_folder) return {};
  // Until the folder is flushed the new name may not survive a power cut: no success before.
  if (Status flushed = fs.flush_folder(folder_->id()); !flushed) return make_error("Rename error: " + flushed.error());
  return {};
}

Status give_second_name(const OpenFolder& folder, std::string_view existing, std::string_view name) {
  FileSystem& fs = folder.fs();
  const std::string temp = temporary_name(name);
  // The link is made under a temporary name because a hard link cannot replace an existing entry,
  // while a rename can.
  if (Status added = fs.add_flushed_name(folder.id(), existing, temp); !added) return added;
  Status renamed = fs.rename(folder.id(), temp, name);
  // Left in place on failure, and by a rename between two names of one file (which does nothing).
  (void)fs.remove(folder.id(), temp);
  return renamed;
}

Status write_file_atomic(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                         bool flush_folder) {
  return PendingWrite::begin(folder, name, bytes).finish(flush_folder);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  Result<OpenFolder> folder = open_folder(file_system(), folder_of(path));
  // Carries the same prefix as a failed write, so that write_file_synced can strip it in either
  // case.
  if (!folder) return make_error("Write error: " + folder.error());
  return write_file_atomic(*folder, path.filename().string(), bytes);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Result<OpenFolder> folder = open_folder(file_system(), folder_of(path));
  if (!folder) return make_error(folder.error());
  return folder->fs().read_file(folder->id(), path.filename().string(), kNoSizeLimit);
}

Result<bool> FileSystem::holds(Folder folder, std::string_view name, std::string_view bytes) {
  // read_file returns up to one byte more than the limit, which exposes a longer file: for "abc",
  // a file holding "abcdef" is read as "abcd" and differs.
  Result<std::string> read = read_file(folder, name, bytes.size());
  if (!read) return make_error(read.error());
  return *read == bytes;
}

Status FileSystem::add_flushed_name(Folder, std::string_view, std::string_view) {
  return make_error("second names are not kept here");
}

Result<bool> file_holds(const std::filesystem::path& path, std::string_view bytes) {
  Result<OpenFolder> folder = open_folder(file_system(), folder_of(path));
  if (!folder) return make_error(folder.error());
  return folder->fs().holds(folder->id(), path.filename().string(), bytes);
}

namespace {
std::string without_prefix(const std::string& text) {
  for (const char* prefix : {"Write error: ", "Rename error: "}) {
    // rfind from position 0 matches only at the start, so the same words later in the text stay;
    // "Write error: disk full" becomes "disk full".
    if (text.rfind(prefix, 0) == 0) return text.substr(std::strlen(prefix));
  }
  return text;
}
}  // namespace

Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  Status s = write_file_atomic(path, bytes);
  if (!s) return make_error(without_prefix(s.error()));
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  Result<OpenFolder> folder = open_folder(file_system(), folder_of(to));
  if (!folder) return make_error(folder.error());
  // Compared as written, without resolving: "a" and "./a" count as different folders.
  if (folder_of(from) != folder_of(to)) return make_error("the files are in different folders");
  if (Status s = folder->fs().rename(folder->id(), from.filename().string(), to.filename().string()); !s) return s;
  return folder->fs().flush_folder(folder->id());
}

Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Read completely before the write starts, so `from` and `to` may name the same file.
  Result<std::string> bytes = read_whole_file(from);
  if (!bytes) return make_error(bytes.error());
  return write_file_synced(to, *bytes);
}

bool file_exists(const std::filesystem::path& path) {
  Result<OpenFolder> folder = open_folder(file_system(), folder_of(path));
  // False also covers a folder that cannot be opened and a failed inspect, so it does not prove
  // that the file is absent.
  if (!folder) return false;
  Result<FileInfo> info = folder->fs().inspect(folder->id(), path.filename().string());
  return info && info->kind != FileKind::missing;
}

}  // namespace corvella
