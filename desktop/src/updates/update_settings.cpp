/*
 * Builds a new settings value on each call from the app configuration, and lets environment
 * variables override it once a process-wide switch has been turned on.
 */
#include "updates/update_settings.h"

#include <atomic>
#include <cstdlib>

#include "config/app_config.h"

namespace corvella {

namespace {

std::atomic<bool> from_environment{false};

// An empty variable counts as unset, so it cannot blank a configured endpoint or key.
std::string environment(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

}  // namespace

void allow_update_settings_from_environment() { from_environment = true; }

UpdateSettings update_settings() {
  const AppConfig& config = app_config();
  UpdateSettings settings;
  settings.endpoint = config.update_endpoints.empty() ? "" : config.update_endpoints.front();
  settings.pubkey = config.update_pubkey;
  if (from_environment) {
    settings.endpoint = environment("CORVELLA_TEST_UPDATE_ENDPOINT", settings.endpoint);
    settings.pubkey = environment("CORVELLA_TEST_UPDATE_PUBKEY", settings.pubkey);
    settings.ca_file = environment("CORVELLA_TEST_UPDATE_CA", "");
    const std::string delay = environment("CORVELLA_TEST_UPDATE_DELAY_S", "");
    // Without the variable the struct's default of 60 seconds stays; "5" gives 5.
    if (!delay.empty()) settings.startup_delay_s = static_cast<unsigned>(std::strtoul(delay.c_str(), nullptr, 10));
  }
  return settings;
}

}  // namespace corvella
