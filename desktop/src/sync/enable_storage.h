// Brings every stored palette into the form the sync engine expects before sync is switched
// on: upper-case ids, every sync field present, a content hash matching the content.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace corvella {

// One store transaction; the caller holds storage_mutex. With `forget_shadow` the per-palette
// sync records are emptied too (sync is moving to another folder, whose files they do not describe).
Status enable_sync_storage(const std::filesystem::path& storage_path, std::chrono::milliseconds timeout,
                           const std::string& device_id, double now, bool forget_shadow);

}  // namespace corvella
