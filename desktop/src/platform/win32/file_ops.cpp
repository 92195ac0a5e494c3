// Win32 forms of the whole-file operations: WriteFile + FlushFileBuffers, MoveFileExW, CopyFileExW.
#include "platform/file_ops.h"

#include <windows.h>

#include "platform/win32/win_text.h"

namespace corvella {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return make_error(win32::last_error_text());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      const std::string err = win32::last_error_text();
      CloseHandle(h);
      return make_error(err);
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  return out;
}

Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return make_error(win32::last_error_text());
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) {
      const std::string err = win32::last_error_text();
      CloseHandle(h);
      return make_error(err);
    }
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(h)) {
    const std::string err = win32::last_error_text();
    CloseHandle(h);
    return make_error(err);
  }
  CloseHandle(h);
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return make_error(win32::last_error_text());
  }
  return {};
}

Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) {
    return make_error(win32::last_error_text());
  }
  return {};
}

bool file_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace corvella
