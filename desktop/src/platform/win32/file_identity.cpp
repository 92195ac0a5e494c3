// Win32 form of the file identity: the volume serial number and file index of an open
// handle, its size, last write and change times (100 ns units since 1601 made nanoseconds
// since 1970).
#include "platform/file_identity.h"

#include <windows.h>

namespace corvella {
namespace {

std::int64_t unix_ns(LARGE_INTEGER t) { return (t.QuadPart - 116444736000000000LL) * 100; }

}  // namespace

std::optional<FileIdentity> file_identity_of(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is looked at, not followed.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool ok = GetFileInformationByHandle(h, &info) &&
                  GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  FileIdentity id{};
  id.device = static_cast<dev_t>(info.dwVolumeSerialNumber);
  id.inode = static_cast<ino_t>((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  id.size = static_cast<off_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  id.modified_ns = unix_ns(basic.LastWriteTime);
  id.changed_ns = unix_ns(basic.ChangeTime);
  return id;
}

}  // namespace corvella
