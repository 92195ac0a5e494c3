// The physical floor of one durable save of the store, for the benchmarks to measure beside
// the real thing: the file operations of the store's own save in its own order, with no work
// between them. The new text written to a new file and flushed; the old file flushed and given
// the backup's name as well (a hard link under a temporary name, renamed over the old backup);
// the new file renamed over the target; the folder flushed. The bytes reach the disk once.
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

// The old file at `target` flushed and linked as `backup` (nothing when there is no old file).
inline bool flush_and_link_as_backup(const std::filesystem::path& target, const std::filesystem::path& backup) {
  const int old_fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (old_fd < 0) return true;
  const bool flushed = ::fsync(old_fd) == 0;
  if (::close(old_fd) != 0 || !flushed) return false;
  auto linked = backup;
  linked += ".link";
  return ::link(target.c_str(), linked.c_str()) == 0 && std::rename(linked.c_str(), backup.c_str()) == 0;
}

// One durable save of `bytes` as `dir`/`name` (default floor.json), its old file becoming the
// backup. False when any step fails.
inline bool durable_save_floor(const std::filesystem::path& dir, std::string_view bytes,
                               const char* name = "floor.json") {
  const auto target = dir / name;
  auto tmp = target;
  tmp += ".tmp";
  auto backup = target;
  backup += ".bak";
  if (!write_flushed(tmp, bytes)) return false;
  if (!flush_and_link_as_backup(target, backup)) return false;
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return false;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  const bool synced = ::fsync(dir_fd) == 0;
  return ::close(dir_fd) == 0 && synced;
}

}  // namespace corvella::bench
