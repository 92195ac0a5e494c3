// The update manifest: which version is offered and where this platform's package and
// its signature are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvella {

inline constexpr const char* kUpdatePlatform = "linux-x86_64";

struct OfferedUpdate {
  std::string version;    // as the manifest writes it
  std::string url;        // the package (HTTPS)
  std::string signature;  // base64 of the package's minisign signature file
};

// None when the manifest's version is not above `current_version`.
Result<std::optional<OfferedUpdate>> read_update_manifest(std::string_view body, std::string_view current_version);

}  // namespace corvella
