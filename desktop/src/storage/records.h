// The palette, colour, sync and window records with their JSON forms: writers give JSON
// values (keys sorted when written), readers take the object or the array form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

struct SyncableColor {
  std::string hex;
  std::string id;
  bool is_auto_named = false;
  bool is_locked = false;
  std::string name;
  bool divider_before = false;
  std::string divider_label;

  bool operator==(const SyncableColor&) const = default;
};

struct SyncableTemplate {
  std::vector<SyncableColor> colors;
  std::string content_hash;
  double created_at = 0;
  std::string created_by;
  bool deleted = false;
  std::optional<double> deleted_at;
  std::optional<std::string> deleted_by;
  std::string id;
  bool is_locked = false;
  double last_modified = 0;
  std::string modified_by;
  std::string name;
  std::int64_t revision = 0;

  bool operator==(const SyncableTemplate&) const = default;
};

struct SyncConfig {
  std::string device_id;
  std::string device_name;
  std::optional<std::string> folder_path;
  bool is_enabled = false;

  bool operator==(const SyncConfig&) const = default;
};

struct ShadowState {
  std::string content_hash;
  std::int64_t revision = 0;
  double synced_at = 0;

  bool operator==(const ShadowState&) const = default;
};

struct DeviceInfo {
  std::optional<std::string> app_version;
  double last_seen = 0;
  std::string name;
  std::string platform;

  bool operator==(const DeviceInfo&) const = default;
};

struct SyncManifest {
  std::map<std::string, DeviceInfo> devices;
  double last_synced_at = 0;
  std::int32_t schema_version = 2;
  std::string version = "1.0";

  bool operator==(const SyncManifest&) const = default;
};

struct RegionRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const RegionRect&) const = default;
};

// The status words of SyncStatus.
inline constexpr const char* kSyncStatusDisabled = "disabled";
inline constexpr const char* kSyncStatusSyncing = "syncing";
inline constexpr const char* kSyncStatusSynced = "synced";
inline constexpr const char* kSyncStatusError = "error";

struct SyncStatus {
  std::string device_name;
  std::optional<std::string> error_message;
  std::optional<std::string> folder_path;
  bool is_enabled = false;
  std::optional<double> last_sync_time;
  std::string status = kSyncStatusDisabled;

  bool operator==(const SyncStatus&) const = default;
};

// Platform word of this build's device records, and the device name used when the host
// name cannot be read.
inline constexpr const char* kPlatformWord = "linux";
inline constexpr const char* kFallbackDeviceName = "Linux PC";

// ---- writers (never fail) ----
nlohmann::json syncable_color_to_json(const SyncableColor& color);
nlohmann::json syncable_template_to_json(const SyncableTemplate& tpl);
nlohmann::json sync_config_to_json(const SyncConfig& config);
nlohmann::json shadow_state_to_json(const ShadowState& shadow);
nlohmann::json device_info_to_json(const DeviceInfo& device);
nlohmann::json sync_manifest_to_json(const SyncManifest& manifest);
nlohmann::json region_rect_to_json(const RegionRect& rect);
// The compact text of a SyncStatus, keys deviceName, errorMessage, folderPath, isEnabled,
// lastSyncTime, status; absent values as null.
std::string sync_status_to_json(const SyncStatus& status);
// The same as a JSON value (for replies built as values).
nlohmann::json sync_status_to_value(const SyncStatus& status);
// The reply text of sync_get_config: compact, keys deviceId, deviceName, folderPath, isEnabled.
std::string sync_config_to_text(const SyncConfig& config);

// ---- readers of parsed values ----
Result<SyncableColor> syncable_color_from_json(const nlohmann::json& value);
Result<std::vector<SyncableColor>> syncable_colors_from_json(const nlohmann::json& value);
Result<SyncableTemplate> syncable_template_from_value(const nlohmann::json& value);
Result<SyncConfig> sync_config_from_json(const nlohmann::json& value);
Result<ShadowState> shadow_state_from_json(const nlohmann::json& value);
// The whole `corvella_sync_shadow` object: palette id -> ShadowState; one bad entry refuses all.
Result<std::map<std::string, ShadowState>> shadow_map_from_json(const nlohmann::json& value);
Result<DeviceInfo> device_info_from_json(const nlohmann::json& value);
Result<SyncManifest> sync_manifest_from_value(const nlohmann::json& value);
Result<RegionRect> region_rect_from_json(const nlohmann::json& value);

// ---- readers of whole texts (a file's content): exactly one record, duplicate keys refused ----
Result<SyncableTemplate> syncable_template_from_json(std::string_view text);
Result<std::vector<SyncableColor>> syncable_colors_from_json_text(std::string_view text);
Result<SyncManifest> sync_manifest_from_json(std::string_view text);

// ---- command arguments ----
// The required RegionRect under "rect" of a command's arguments. A missing key gives
// "command <command> missing required key rect"; an unreadable one gives
// "invalid args `rect` for command `<command>`: " followed by the reader's error.
Result<RegionRect> read_rect_arg(const nlohmann::json& args, std::string_view command);
// The RegionRect under "rect", or none when the key is missing or null; other unreadable
// values fail with the invalid-argument text above.
Result<std::optional<RegionRect>> read_region_rect_arg(const nlohmann::json& args,
                                                       std::string_view command);

}  // namespace corvella
