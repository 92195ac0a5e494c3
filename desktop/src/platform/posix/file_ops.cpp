// POSIX form of the file system: folder descriptors, openat with O_NOFOLLOW, fsync, renameat.
#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cerrno>

#include "platform/posix/fd_write.h"

namespace corvella {
namespace {

// Carries out the file-system interface with system calls relative to open folder descriptors. A
// handle is the descriptor itself, widened to 64 bits, and fd_of turns it back. Reading goes
// through open_regular, which refuses anything but a regular file, and then read_pieces, which
// also closes the descriptor. Failures come back as the system's text for errno. One shared
// instance, without fields of its own, serves the whole program.
std::string system_text(int err) { return error_number_text(err); }

int fd_of(std::uint64_t handle) { return static_cast<int>(handle); }

// A string_view need not end in a zero byte, which the system calls require.
std::string name_text(std::string_view name) { return std::string(name); }

// The name as a C string without a copy on the heap: in `buffer` when it fits (every name a
// folder can hold does), else in `longer`.
const char* c_name(std::string_view name, char (&buffer)[NAME_MAX + 1], std::string& longer) {
  // A name too long for the buffer is passed on whole, so the system can refuse it; cutting it
  // could hit another entry. The result points into `buffer` or `longer` and is valid only as long
  // as they are.
  if (name.size() > NAME_MAX) return (longer = name).c_str();
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  return buffer;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileKind::regular
              : S_ISDIR(st.st_mode) ? FileKind::folder
              : S_ISLNK(st.st_mode) ? FileKind::link
                                    : FileKind::other;
  info.size = static_cast<std::uint64_t>(st.st_size);
  // The device goes above bit 40 and the inode below: device 1 with inode 5 gives 2^40 + 5.
  info.identity = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
  // Seconds are widened to 64 bits before multiplying, so a narrower time type cannot overflow; 2
  // s and 5 ns give 2000000005.
  const std::int64_t m = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  const std::int64_t c = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  info.changed_ns = m > c ? m : c;
  // The mask drops the file type bits: 0100644 becomes 0644.
  info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  return info;
}

// Handles must be closed once and not used afterwards, since the system gives the same number to a
// later open.
class PosixFileSystem final : public FileSystem {
 public:
  Result<Folder> open_folder(const std::filesystem::path& path) override {
    // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
    // out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return make_error(system_text(errno));
    return static_cast<Folder>(fd);
  }

  Result<Folder> open_subfolder(Folder parent, std::string_view name) override {
    const std::string n = name_text(name);
    const int fd = ::openat(fd_of(parent), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      // With both flags set, a link may be reported by either error depending on the system; a
      // plain file gives ENOTDIR.
      if (err == ELOOP || err == ENOTDIR) return make_error(n + " is not a folder");
      return make_error(system_text(err));
    }
    return static_cast<Folder>(fd);
  }

  void close_folder(Folder folder) override { ::close(fd_of(folder)); }

  Result<FileInfo> inspect(Folder folder, std::string_view name) override {
    char buffer[NAME_MAX + 1];
    std::string longer;
    struct stat st {};
    if (::fstatat(fd_of(folder), c_name(name, buffer, longer), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing name is an answer, not an error: the default FileInfo has kind missing, which
      // file_exists relies on.
      if (errno == ENOENT) return FileInfo{};
      return make_error(system_text(errno));
    }
    return info_of(st);
  }

  // A regular file opened for reading, with its size (a link or special file is refused).
  Result<std::pair<int, std::uint64_t>> open_regular(Folder folder, std::string_view name) {
    const std::string n = name_text(name);
    // O_NONBLOCK: a FIFO planted under the name must not hold the reader.
    const int fd = ::openat(fd_of(folder), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP) return make_error("not a regular file");
      return make_error(system_text(err));
    }
    // Checked on the open descriptor, not the name, so what was checked is what gets read even if
    // the name is replaced meanwhile. A folder can be opened read-only and is turned away here.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return make_error("not a regular file");
    }
    // The descriptor now belongs to the caller, who must close it or pass it to read_pieces. The
    // size is only that of this moment.
    return std::make_pair(fd, static_cast<std::uint64_t>(st.st_size));
  }

  // Reads `fd` in pieces and closes it: each piece goes to `take` until the end of the file,
  // `most` bytes, or `take` answers false.
  static Status read_pieces(int fd, std::uint64_t most, const std::function<bool(std::string_view)>& take) {
    char buf[65536];
    std::uint64_t total = 0;
    while (total < most) {
      // The last piece is cut to what remains: with `most` 65540, at most 65536 bytes are asked
      // for first, and after a full read 4.
      const ssize_t got = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, most - total)));
      if (got < 0) {
        if (errno == EINTR) continue;
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(fd);
        return make_error(system_text(err));
      }
      if (got == 0) break;
      total += static_cast<std::uint64_t>(got);
      // Stopping early at the wish of `take` still counts as success.
      if (!take(std::string_view(buf, static_cast<std::size_t>(got)))) break;
    }
    ::close(fd);
    return {};
  }

  Result<bool> holds(Folder folder, std::string_view name, std::string_view bytes) override {
    Result<std::pair<int, std::uint64_t>> opened = open_regular(folder, name);
    if (!opened) return make_error(opened.error());
    // Compared piece by piece as read, without a copy of the whole file.
    std::size_t at = 0;
    bool same = opened->second == bytes.size();
    // A different size reads nothing and only closes the file. Otherwise one byte more than
    // expected is allowed, to notice a file that grew after its size was taken.
    Status read = read_pieces(opened->first, same ? bytes.size() + 1 : 0, [&](std::string_view piece) {
      // The length test comes first and keeps memcmp inside `bytes`.
      same = piece.size() <= bytes.size() - at && std::memcmp(piece.data(), bytes.data() + at, piece.size()) == 0;
      at += piece.size();
      return same;
    });
    if (!read) return make_error(read.error());
    // The count catches a file that shrank meanwhile: two matching bytes out of three are not
    // equal.
    return same && at == bytes.size();
  }

  Result<std::string> read_file(Folder folder, std::string_view name, std::uint64_t limit) override {
    Result<std::pair<int, std::uint64_t>> opened = open_regular(folder, name);
    if (!opened) return make_error(opened.error());
    // Used only to reserve memory; reading runs to the real end or the limit, so a file that
    // reports size 0 is still read.
    const std::uint64_t size = opened->second;
    std::string out;
    // Room past the end for a parser that reads ahead (64 bytes), so that it reads in place.
    if (size > 0) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit) + 64));
    // The extra byte lets a caller tell a file over the limit from one exactly at it. kNoSizeLimit
    // is one below the largest value, so adding 1 does not wrap to 0.
    Status read = read_pieces(opened->first, limit + 1, [&](std::string_view piece) {
      out += piece;
      return true;
    });
    if (!read) return make_error(read.error());
    return out;
  }

  Result<std::vector<std::string>> list(Folder folder) override {
    // A fresh open rather than a dup: it has its own reading position, and closedir can close it
    // without touching the caller's folder.
    const int fd = ::openat(fd_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return make_error(system_text(errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      // fdopendir takes over the descriptor only on success, so here it must still be closed.
      const int err = errno;
      ::close(fd);
      return make_error(system_text(err));
    }
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
      const std::string n = entry->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
    return names;
  }

  Status make_subfolder(Folder parent, std::string_view name) override {
    const std::string n = name_text(name);
    if (::mkdirat(fd_of(parent), n.c_str(), 0755) != 0) return make_error(system_text(errno));
    return {};
  }

  Result<File> create_new(Folder folder, std::string_view name) override {
    const std::string n = name_text(name);
    // O_EXCL makes an existing entry, even a dangling link, an error instead of opening it.
    const int fd = ::openat(fd_of(folder), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(system_text(errno));
    return static_cast<File>(fd);
  }

  Status set_permissions(File file, std::uint32_t permissions) override {
    // fchmod ignores the umask, so the file gets exactly these bits.
    if (::fchmod(fd_of(file), static_cast<mode_t>(permissions & 07777)) != 0) return make_error(system_text(errno));
    return {};
  }

  Status write(File file, std::string_view bytes) override {
    // The error number is the return value, 0 for success.
    if (const int err = write_all_to(fd_of(file), bytes)) return make_error(system_text(err));
    return {};
  }

  Status flush(File file) override {
    if (::fsync(fd_of(file)) != 0) return make_error(system_text(errno));
    return {};
  }

  void start_flush(File file) override {
#ifdef __linux__
    (void)::sync_file_range(fd_of(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
  }

  Status close_file(File file) override {
    if (::close(fd_of(file)) != 0) return make_error(system_text(errno));
    return {};
  }

  Status rename(Folder folder, std::string_view from, std::string_view to) override {
    const std::string f = name_text(from), t = name_text(to);
    // The rename is atomic: `to` names either the old file or the new one at any moment.
    if (::renameat(fd_of(folder), f.c_str(), fd_of(folder), t.c_str()) != 0) return make_error(system_text(errno));
    return {};
  }

  Status flush_folder(Folder folder) override {
    // Flushing a file does not cover its entry in the folder; this makes renames and new links
    // durable.
    if (::fsync(fd_of(folder)) != 0) return make_error(system_text(errno));
    return {};
  }

  Status remove(Folder folder, std::string_view name) override {
    const std::string n = name_text(name);
    // Flag 0 removes files and links but not folders.
    if (::unlinkat(fd_of(folder), n.c_str(), 0) != 0) return make_error(system_text(errno));
    return {};
  }

  Status add_flushed_name(Folder folder, std::string_view existing, std::string_view name) override {
    Result<std::pair<int, std::uint64_t>> file = open_regular(folder, existing);
    if (!file) return make_error(file.error());
    const bool flushed = ::fsync(file->first) == 0;
    // Taken before close can change it; it has meaning only when fsync failed.
    const int err = errno;
    ::close(file->first);
    if (!flushed) return make_error(system_text(err));
    // No AT_SYMLINK_FOLLOW: the entry itself, as opened above.
    const std::string e = name_text(existing), n = name_text(name);
    // Fails when `name` is already taken.
    if (::linkat(fd_of(folder), e.c_str(), fd_of(folder), n.c_str(), 0) != 0) return make_error(system_text(errno));
    return {};
  }
};

}  // namespace

FileSystem& system_file_system() {
  // Created on the first call and kept until the program ends, so the pointers held by open
  // folders stay valid.
  static PosixFileSystem fs;
  return fs;
}

}  // namespace corvella
