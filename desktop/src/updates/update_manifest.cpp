/*
 * Decides whether a manifest offers a newer version, and later whether the signed package really
 * is that version. read_update_manifest runs first and yields the address and signature for the
 * download. check_signed_release belongs after the signature check, because it relies on the
 * trusted comment being proven. Both compare versions through the same helpers, number by number.
 */
#include "updates/update_manifest.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "config/app_config.h"

namespace corvella {

namespace {

std::optional<Version> version_of(std::string_view text) {
  // Drops one leading letter, so "v1.4.0" and "1.4.0" give the same version.
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  auto version = parse_version(text);
  if (!version) return std::nullopt;
  return *version;
}

// Strictly above: the first differing number decides, so 1.10.0 is above 1.9.9, and equal versions
// are not above each other.
bool above(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  return a.patch > b.patch;
}

std::string text_of(const Version& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace

Result<std::optional<OfferedUpdate>> read_update_manifest(std::string_view body, std::string_view current_version) {
  // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
  // so fails the next test.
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
  // Comes before the package lookup, so a manifest that is not newer gives an empty result and no
  // error even if it lacks this platform.
  if (!above(*offered, *current)) return std::optional<OfferedUpdate>{};

  // Without "platforms", the top-level object itself must carry url and signature; with it, only
  // this platform's entry counts and there is no falling back.
  const nlohmann::json* entry = &manifest;
  if (manifest.contains("platforms")) {
    const auto& platforms = manifest["platforms"];
    if (!platforms.is_object() || !platforms.contains(kUpdatePlatform)) {
      return make_error(std::string("the update manifest offers no package for ") + kUpdatePlatform);
    }
    entry = &platforms[kUpdatePlatform];
  }
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string()) {
    return make_error(std::string("the update manifest offers no package for ") + kUpdatePlatform);
  }
  return std::optional<OfferedUpdate>{OfferedUpdate{offered_text, (*entry)["url"], (*entry)["signature"]}};
}

Status check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                            std::string_view current_version) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Splits at each single space and keeps empty words, so a doubled or trailing space makes a
  // fourth word and fails the count below. "corvella linux-x86_64 1.4.0" gives exactly three.
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find(' ', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    words.push_back(trusted_comment.substr(start, end - start));
    start = end + 1;
  }
  const std::string form = std::string(kSignedProgramName) + " " + kUpdatePlatform + " <version>";
  if (words.size() != 3 || words[0] != kSignedProgramName) {
    return make_error("the package's signature does not say \"" + form + "\"");
  }
  if (words[1] != kUpdatePlatform) {
    return make_error("the package was signed for " + std::string(words[1]) + ", not " + kUpdatePlatform);
  }
  // Uses parse_version directly: unlike the manifest's version, the signed one gets no leading "v"
  // removed.
  auto signed_version = parse_version(words[2]);
  if (!signed_version) return make_error("the package's signature does not say \"" + form + "\"");
  auto offered = version_of(offered_version);
  auto current = version_of(current_version);
  if (!offered || !current) return make_error("the versions cannot be compared");
  // Compares the rebuilt texts rather than the originals, so an offered "v1.4.0" matches a signed
  // "1.4.0".
  if (text_of(*signed_version) != text_of(*offered)) {
    return make_error("the package was signed as version " + text_of(*signed_version) + ", not " + text_of(*offered));
  }
  // Equal is refused too: a package signed as 1.4.0 does not install over a running 1.4.0.
  if (!above(*signed_version, *current)) {
    return make_error("the package was signed as version " + text_of(*signed_version) + ", which is not newer than " +
                      text_of(*current));
  }
  return Status::success();
}

}  // namespace corvella
