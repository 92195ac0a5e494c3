#include "storage/data_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/known_folder.h"
#include "storage/store_file.h"

namespace corvella {

Result<std::filesystem::path> roaming_app_data_folder() { return known_roaming_app_data_folder(); }

Result<std::filesystem::path> app_data_folder() {
  auto base = roaming_app_data_folder();
  if (!base) return base;
  return base.value() / kAppIdentifier;
}

Result<std::filesystem::path> ensure_app_data_folder() {
  auto folder = app_data_folder();
  if (!folder) return folder;
  // The parents as the system makes them; the folder itself its owner's alone, since it
  // holds the palettes and the sync set-up. A folder that exists keeps its access bits.
  std::error_code ec;
  std::filesystem::create_directories(folder->parent_path(), ec);
  if (ec) return make_error(ec.message());
  if (std::filesystem::create_directory(folder.value(), ec))
    std::filesystem::permissions(folder.value(), std::filesystem::perms::owner_all, ec);
  if (ec) return make_error(ec.message());
  return folder;
}

Status check_folder_writable(const std::filesystem::path& folder) {
  std::string probe = (folder / ".corvella-write-check-XXXXXX").string();
  const int fd = mkstemp(probe.data());
  if (fd < 0) return make_error(std::strerror(errno));
  close(fd);
  unlink(probe.c_str());
  return Status::success();
}

std::filesystem::path storage_path_in(const std::filesystem::path& data_folder) {
  return data_folder / kStorageFileName;
}

}  // namespace corvella
