/*
 * Packs one lstat result into a comparable value, folding seconds and nanoseconds of each
 * timestamp into a single 64-bit count.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace corvella {

std::optional<FileIdentity> file_identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace corvella
