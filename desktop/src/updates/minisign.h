// Minisign signature checks with libsodium: Ed25519 over the file ("Ed") or over its
// BLAKE2b-512 hash ("ED"), key ids compared, and the trusted comment's global signature.
#pragma once

#include <sodium.h>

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

using MinisignHash = std::array<std::uint8_t, 64>;  // BLAKE2b-512

// A signature file whose key id matches and whose trusted comment is signed by the key.
struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature covers the file's BLAKE2b-512 hash
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
};

// The key from the base64 text of a whole minisign public-key file.
Result<MinisignKey> read_minisign_key(std::string_view pubkey_file_base64);

// Reads a signature file's text (not base64): its key id must be the key's, and its trusted
// comment must carry the key's global signature. The file's own signature is not checked here.
Result<MinisignSignature> read_minisign_signature(const MinisignKey& key, std::string_view signature_file);

// Checks a prehashed ("ED") signature against the hash of the signed file.
Status verify_minisign_hash(const MinisignKey& key, const MinisignSignature& signature, const MinisignHash& hash);

// Checks `data` against a signature file's text (not base64), either kind; answers the
// trusted comment.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view data);

// BLAKE2b-512 of bytes given piece by piece, as minisign hashes a file.
class MinisignHasher {
 public:
  MinisignHasher();
  void update(const void* data, std::size_t size);
  MinisignHash finish();

 private:
  crypto_generichash_state state_;
};

// Base64 (standard alphabet, padding, line breaks ignored) to bytes.
Result<std::string> decode_base64(std::string_view text);

}  // namespace corvella
