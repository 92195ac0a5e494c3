// What tells one state of a file from another without reading it: device, inode, size and
// the modification and status-change times. Two readings that compare equal name the same
// file, unchanged, as far as the file system can tell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvella {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modified_ns;
  std::int64_t changed_ns;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (a link itself, not what it points at); nothing when
// it cannot be read.
std::optional<FileIdentity> file_identity_of(const std::filesystem::path& path);

}  // namespace corvella
