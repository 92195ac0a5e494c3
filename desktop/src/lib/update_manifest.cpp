/*
 * Reads an update manifest and answers with the offered package, nothing, or an error. Versions
 * are compared before the package is looked up, so a manifest that offers nothing newer succeeds
 * even without a package for this platform.
 */
#include "lib/update_manifest.h"

#include <nlohmann/json.hpp>

#include "config/app_config.h"

namespace corvella {

namespace {

std::optional<Version> version_of(std::string_view text) {
  // Accepts tags such as v1.2.3; the offered text itself keeps its prefix.
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  auto version = parse_version(text);
  if (!version) return std::nullopt;
  return *version;
}

// Numbers are compared from major down, so 1.10.0 is above 1.9.9, which a text comparison would
// get wrong. Equal versions are not above each other.
bool above(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  return a.patch > b.patch;
}

}  // namespace

Result<std::optional<OfferedUpdate>> read_update_manifest(std::string_view body, std::string_view current_version) {
  nlohmann::json manifest = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!manifest.is_object()) return make_error("the update manifest is not a JSON object");
  if (!manifest.contains("version") || !manifest["version"].is_string()) {
    return make_error("the update manifest has no version");
  }
  const std::string offered_text = manifest["version"];
  auto offered = version_of(offered_text);
  auto current = version_of(current_version);
  if (!offered) return make_error("the update manifest's version is not major.minor.patch");
  if (!current) return make_error("the running version is not major.minor.patch");
  if (!above(*offered, *current)) return std::optional<OfferedUpdate>{};

  // Without a platforms member, the manifest's own top level must hold url and signature.
  const nlohmann::json* entry = &manifest;
  if (manifest.contains("platforms")) {
    const auto& platforms = manifest["platforms"];
    if (!platforms.is_object() || !platforms.contains(kUpdatePlatform)) {
      return make_error(std::string("the update manifest offers no package for ") + kUpdatePlatform);
    }
    entry = &platforms[kUpdatePlatform];
  }
  // The entry is const, and nlohmann's const operator[] must not be given an absent key, so each
  // contains test has to come before its lookup.
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string()) {
    return make_error(std::string("the update manifest offers no package for ") + kUpdatePlatform);
  }
  return std::optional<OfferedUpdate>{OfferedUpdate{offered_text, (*entry)["url"], (*entry)["signature"]}};
}

}  // namespace corvella
