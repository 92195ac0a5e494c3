// Win32 form of the file system: CreateFileW, WriteFile + FlushFileBuffers, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH. Folders are held by their paths;
// reparse points (links) inside an opened folder are refused.
#include "platform/file_ops.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "platform/win32/win_text.h"

namespace corvella {
namespace {

// Carries out the FileSystem operations with Win32 calls on full paths. A Folder is a number that
// the map turns back into a path, and UTF-8 names are widened here and appended to that path. A
// File is the Win32 handle itself, cast. Since create_new opens without sharing, a new file has to
// go through close_file before rename can move it.
std::wstring wide(std::string_view text) {
  std::filesystem::path p(std::u8string(text.begin(), text.end()));
  return p.wstring();
}

class Win32FileSystem final : public FileSystem {
 public:
  Result<Folder> open_folder(const std::filesystem::path& path) override {
    // The attributes are those of the path itself, so a link to a folder passes here, while
    // open_subfolder refuses one.
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return make_error(win32::last_error_text());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return make_error(path.string() + " is not a folder");
    return add_folder(path);
  }

  Result<Folder> open_subfolder(Folder parent, std::string_view name) override {
    const std::filesystem::path p = path_of(parent) / wide(name);
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return make_error(win32::last_error_text());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
      return make_error(std::string(name) + " is not a folder");
    return add_folder(p);
  }

  // Forgets the path only; no system handle is held for a folder, and files opened through it stay
  // open. An unknown id is ignored.
  void close_folder(Folder folder) override {
    std::lock_guard<std::mutex> guard(mutex_);
    folders_.erase(folder);
  }

  Result<FileInfo> inspect(Folder folder, std::string_view name) override {
    const std::filesystem::path p = path_of(folder) / wide(name);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
      const DWORD err = GetLastError();
      // A missing entry is a successful answer, given as a default FileInfo; other failures are
      // errors.
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FileInfo{};
      return make_error(win32::error_text(err));
    }
    FileInfo info;
    // The link test comes first because a link to a folder carries both attributes.
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::link
                : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder
                                                                       : FileKind::regular;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    info.changed_ns = static_cast<std::int64_t>((std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                                data.ftLastWriteTime.dwLowDateTime) * 100;
    info.identity = std::hash<std::wstring>{}(p.wstring()) ^ static_cast<std::uint64_t>(info.changed_ns);
    return info;
  }

  // Returns at most limit + 1 bytes. A result longer than limit tells the caller that the file is
  // too large, without reading the rest.
  Result<std::string> read_file(Folder folder, std::string_view name, std::uint64_t limit) override {
    const std::filesystem::path p = path_of(folder) / wide(name);
    // With FILE_FLAG_OPEN_REPARSE_POINT a link is opened itself, so the check below can see and
    // refuse it.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return make_error(win32::last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    // Checked on the open handle, so what is examined is what is then read, even if the name is
    // replaced meanwhile. The file type test keeps out pipes and devices.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
      CloseHandle(h);
      return make_error("not a regular file");
    }
    std::string out;
    char buf[65536];
    while (out.size() <= limit) {
      // With limit 100000 the first pass asks for 65536 bytes and the second for 34465, which
      // makes 100001 and ends the loop.
      const std::uint64_t want = limit + 1 - out.size() < sizeof buf ? limit + 1 - out.size() : sizeof buf;
      DWORD got = 0;
      if (!ReadFile(h, buf, static_cast<DWORD>(want), &got, nullptr)) {
        // Taken before CloseHandle, which may overwrite the last error.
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

  Result<std::vector<std::string>> list(Folder folder) override {
    const std::filesystem::path pattern = path_of(folder) / L"*";
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return make_error(win32::last_error_text());
    std::vector<std::string> names;
    // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW.
    do {
      const std::string n = win32::to_utf8(data.cFileName);
      if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
  }

  // An existing name is an error. The new folder gets no id; open_subfolder gives it one.
  Status make_subfolder(Folder parent, std::string_view name) override {
    const std::filesystem::path p = path_of(parent) / wide(name);
    if (!CreateDirectoryW(p.c_str(), nullptr)) return make_error(win32::last_error_text());
    return {};
  }

  Result<File> create_new(Folder folder, std::string_view name) override {
    const std::filesystem::path p = path_of(folder) / wide(name);
    // CREATE_NEW fails if the name exists, so a file is never overwritten here. Share mode 0 keeps
    // others from opening it until close_file.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return make_error(win32::last_error_text());
    return reinterpret_cast<File>(h);
  }

  Status write(File file, std::string_view bytes) override {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
      // takes pieces of 1, 1 and 0.5. After a failure, earlier pieces remain in the file.
      const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteFile(h, p, chunk, &written, nullptr)) return make_error(win32::last_error_text());
      p += written;
      left -= written;
    }
    return {};
  }

  Status flush(File file) override {
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(file))) return make_error(win32::last_error_text());
    return {};
  }

  Status close_file(File file) override {
    if (!CloseHandle(reinterpret_cast<HANDLE>(file))) return make_error(win32::last_error_text());
    return {};
  }

  Status rename(Folder folder, std::string_view from, std::string_view to) override {
    const std::filesystem::path dir = path_of(folder);
    // An existing target is replaced. flush_folder does nothing on the strength of the
    // write-through flag, so the two must change together.
    if (!MoveFileExW((dir / wide(from)).c_str(), (dir / wide(to)).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return make_error(win32::last_error_text());
    return {};
  }

  // MOVEFILE_WRITE_THROUGH has already made the rename durable.
  Status flush_folder(Folder) override { return {}; }

  // Works on files only: DeleteFileW fails for a folder, and a missing file is an error as well.
  Status remove(Folder folder, std::string_view name) override {
    const std::filesystem::path p = path_of(folder) / wide(name);
    if (!DeleteFileW(p.c_str())) return make_error(win32::last_error_text());
    return {};
  }

 private:
  Folder add_folder(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Ids start at 1 and are not reused, so a closed id cannot come to mean another folder.
    // Opening one path twice gives two ids.
    const Folder id = ++next_;
    folders_[id] = path;
    return id;
  }
  // Returns a copy made under the lock, so a close_folder on another thread cannot pull the path
  // away during use.
  std::filesystem::path path_of(Folder folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = folders_.find(folder);
    return it == folders_.end() ? std::filesystem::path() : it->second;
  }

  std::mutex mutex_;
  std::map<Folder, std::filesystem::path> folders_;
  Folder next_ = 0;
};

}  // namespace

FileSystem& system_file_system() {
  // Built on first use, with initialization that is thread-safe in C++; sharing one instance keeps
  // folder ids valid across all callers.
  static Win32FileSystem fs;
  return fs;
}

}  // namespace corvella
