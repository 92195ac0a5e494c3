// POSIX form of the padded file read: an anonymous mapping populated at once (in huge pages
// for a large file), filled by read.
#include "platform/padded_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/file_ops.h"

namespace corvella {

PaddedFileBytes::PaddedFileBytes(PaddedFileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      base_(std::exchange(other.base_, nullptr)), room_(std::exchange(other.room_, 0)) {}

PaddedFileBytes& PaddedFileBytes::operator=(PaddedFileBytes&& other) noexcept {
  if (this != &other) {
    if (room_) ::munmap(base_, room_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    base_ = std::exchange(other.base_, nullptr);
    room_ = std::exchange(other.room_, 0);
  }
  return *this;
}

PaddedFileBytes::~PaddedFileBytes() {
  if (room_) ::munmap(base_, room_);
}

Result<PaddedFileBytes> read_file_padded(const std::filesystem::path& path, std::size_t padding) {
  // O_NONBLOCK: a FIFO planted under the name must not hold the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return make_error(errno == ELOOP ? std::string("not a regular file") : error_number_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("not a regular file");
  }
  // One byte more than the file holds tells a file that grew since.
  const std::size_t expected = static_cast<std::size_t>(st.st_size);
  const std::size_t needed = expected + 1 + padding;
  // From a megabyte on, the bytes start on a 2 MB boundary of a mapping advised for huge
  // pages: a handful of large pages rather than thousands of small ones, each of which is
  // costly to touch first on virtual machines.
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const bool huge = needed >= kHuge / 2;
  const std::size_t whole = (needed + kHuge - 1) / kHuge * kHuge;  // whole huge pages
  const std::size_t room = huge ? whole + kHuge : needed;
  void* base = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    return make_error(error_number_text(err));
  }
  PaddedFileBytes out;
  out.base_ = static_cast<char*>(base);
  out.room_ = room;
  out.data_ = out.base_;
  if (huge) {
    out.data_ = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) / kHuge * kHuge);
#if defined(MADV_HUGEPAGE)
    (void)::madvise(out.data_, whole, MADV_HUGEPAGE);
#endif
  }
  // The pages set up in one call rather than one fault at a time.
#if defined(MADV_POPULATE_WRITE)
  (void)::madvise(out.data_, needed, MADV_POPULATE_WRITE);
#endif
  while (out.size_ < expected + 1) {
    const ssize_t got = ::read(fd, out.data_ + out.size_, expected + 1 - out.size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return make_error(error_number_text(err));
    }
    if (got == 0) break;
    out.size_ += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (out.size_ > expected) return make_error("the file changed while it was read");
  return out;
}

}  // namespace corvella
