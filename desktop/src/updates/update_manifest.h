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

inline constexpr const char* kSignedProgramName = "corvella";

// What the signer vouches for: the package's trusted comment must read exactly
// "corvella <platform> <major.minor.patch>", naming this platform and the version the
// manifest offers, and that version must be above the running one. The manifest itself is
// unsigned, so only this keeps an older or foreign signed package out.
Status check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                            std::string_view current_version);

}  // namespace corvella
