// Writing all of a text to a file descriptor, going on after interrupted writes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace corvella {

// 0 once every byte is written; else the system's error number (ENOSPC for a write that took
// nothing).
inline int write_all_to(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, data, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    data += put;
    left -= static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace corvella
