/*
 * Remembers, per file name, the hash of the bytes last written or the fact of a removal, and tells
 * whether the folder still shows exactly that.
 */
#include "platform/file_ops.h"
#include "storage/content_hash.h"
#include "sync/sync_folder.h"
#include "sync/sync_state.h"

namespace corvella {

void OwnWrites::wrote(const std::string& name, std::string_view bytes) {
  std::string hash = sha256_hex(bytes);
  std::lock_guard<std::mutex> guard(mutex_);
  last_[name] = std::move(hash);
}

void OwnWrites::removed(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  last_[name] = std::nullopt;
}

bool OwnWrites::is_own(const OpenFolder& folder, const std::string& name) const {
  std::optional<std::string> expected;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = last_.find(name);
    if (it == last_.end()) return false;
    expected = it->second;
  }
  // The file is inspected and read after the mutex is released, so slow disk access does not hold
  // up wrote() or removed().
  Result<FileInfo> info = folder.fs().inspect(folder.id(), name);
  if (!info) return false;
  // A missing file is own only after removed(), which stores an empty expectation.
  if (info->kind == FileKind::missing) return !expected;
  if (!expected || info->kind != FileKind::regular || info->size > kMaxSyncFileBytes) return false;
  Result<std::string> bytes = folder.fs().read_file(folder.id(), name, kMaxSyncFileBytes);
  return bytes && sha256_hex(*bytes) == *expected;
}

}  // namespace corvella
