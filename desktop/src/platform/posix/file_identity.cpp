// POSIX form of the file identity: lstat's device, inode, size and times.
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace corvella {

FileIdentity file_identity_of(const struct stat& st) {
  FileIdentity id{};
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  id.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

std::optional<FileIdentity> file_identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return file_identity_of(st);
}

}  // namespace corvella
