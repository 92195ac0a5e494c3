// Which file a path names and when it last changed, as the system tells it: two equal
// identities taken at different moments say the file was neither replaced nor written in
// between, unless both changes fell within the file system's timestamp granularity.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvella {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modified_ns;  // content change time, nanoseconds since 1970
  std::int64_t changed_ns;   // status change time (a rename, a write, new attributes)
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at `path` (a link is not followed); nothing when the system
// cannot tell it (missing, refused).
std::optional<FileIdentity> file_identity_of(const std::filesystem::path&);

#ifndef _WIN32
// The identity in a status the caller has already taken (lstat, fstatat).
FileIdentity file_identity_of(const struct stat& status);
#endif

}  // namespace corvella
