/*
 * Hands out this device's sync settings, either as read from the store or built anew with a random
 * id and the host name. Loading falls back to the built form and does not store it. Until a
 * configuration is saved, each such load therefore gives a different device id.
 */
#include "storage/sync_config.h"

#include "storage/uuid.h"

#include <cstdint>

#include "json/json_writer.h"
#include "platform/host_name.h"
#include "platform/random_bytes.h"
#include "storage/store_access.h"

namespace corvella {

std::string new_device_id() { return new_uuid_upper(); }

std::string this_device_name() {
  auto name = physical_host_name();
  if (!name) return kFallbackDeviceName;
  // Keep the name valid UTF-8 (invalid sequences become U+FFFD).
  const std::string quoted = compact_json_text(nlohmann::json(*name));
  return nlohmann::json::parse(quoted).get<std::string>();
}

SyncConfig default_sync_config() {
  SyncConfig config;
  config.device_id = new_device_id();
  config.device_name = this_device_name();
  config.folder_path.reset();
  config.is_enabled = false;
  return config;
}

SyncConfig load_sync_config(const std::filesystem::path& storage_path) {
  const StoreDocument doc = read_storage(storage_path);
  if (!doc.contains(kKeySyncConfig)) return default_sync_config();
  auto config = sync_config_from_json(doc.value(kKeySyncConfig));
  if (!config) return default_sync_config();
  return std::move(config.value());
}

Status save_sync_config(const std::filesystem::path& storage_path, const SyncConfig& config) {
  const nlohmann::json value = sync_config_to_json(config);
  // The JSON is built before the mutex is taken, so only the store write runs under it; the guard
  // frees it whatever status comes back.
  std::lock_guard<std::mutex> guard(storage_mutex());
  return store_sync_config(storage_path, kStorageLockTimeout, value);
}

}  // namespace corvella
