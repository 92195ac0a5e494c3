// Minisign signature checks with libsodium: Ed25519 over the file ("Ed") or over its
// BLAKE2b-512 hash ("ED"), key ids compared, and the trusted comment's global signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvella {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The key from the base64 text of a whole minisign public-key file.
Result<MinisignKey> read_minisign_key(std::string_view pubkey_file_base64);

// Checks `data` against a signature file's text (not base64); answers the trusted comment.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view data);

// Base64 (standard alphabet, padding, line breaks ignored) to bytes.
Result<std::string> decode_base64(std::string_view text);

}  // namespace corvella
