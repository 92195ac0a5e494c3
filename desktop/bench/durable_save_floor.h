// The physical floor of one durable save of the store, for the benchmarks to measure beside
// the real thing: the same bytes written to the backup and to the temporary file, each
// flushed, the temporary file renamed over the target, the folder flushed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace corvella::bench {

inline bool write_flushed(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// One durable save of `bytes` as `dir`/floor.json. False when any step fails.
inline bool durable_save_floor(const std::filesystem::path& dir, std::string_view bytes) {
  const auto target = dir / "floor.json";
  const auto tmp = dir / "floor.json.tmp";
  if (!write_flushed(dir / "floor.json.bak", bytes) || !write_flushed(tmp, bytes)) return false;
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return false;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  const bool synced = ::fsync(dir_fd) == 0;
  return ::close(dir_fd) == 0 && synced;
}

}  // namespace corvella::bench
