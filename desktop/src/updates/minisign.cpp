/*
 * Parses minisign keys and signature files and checks Ed25519 signatures with libsodium. A key is
 * read first, and a signature file is then read against it, which already proves the key id and
 * the trusted comment. The package itself is checked separately: either verify_minisign does it
 * for data in memory, or a caller feeds a MinisignHasher piece by piece and gives the result to
 * verify_minisign_hash. Both ways end in a detached signature check with the same public key.
 */
#include "updates/minisign.h"

#include <cstring>
#include <vector>

namespace corvella {

namespace {

// The lines of a minisign file, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The test is <= so that text after the last line end, even when empty, becomes a line: "a\nb\n"
  // gives "a", "b" and "", and the empty tail is dropped below. Empty lines in the middle stay,
  // which keeps the line positions fixed.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return make_error("the cryptography library could not start");
  // Decoded bytes never outnumber their base64 characters, so the text's own size is room enough;
  // the string is cut to the real length at the end.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at a foreign character without reporting it.
  // Comparing that pointer with the end of the text is what rejects trailing garbage.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("not base64");
  }
  out.resize(length);
  return out;
}

Result<MinisignKey> read_minisign_key(std::string_view pubkey_file_base64) {
  // Two layers of base64: the outer one wraps the whole key file, the inner one is the file's
  // second line.
  auto file = decode_base64(pubkey_file_base64);
  if (!file) return make_error("the update key is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment:")) return make_error("the update key is not a minisign key");
  auto raw = decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of public key, hence the offsets 2 and 10 in
  // the copies below. The size test must come first, since the copies rely on it.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return make_error("the update key is not a minisign key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> read_minisign_signature(const MinisignKey& key, std::string_view signature_file) {
  if (sodium_init() < 0) return make_error("the cryptography library could not start");
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: ")) {
    return make_error("the signature is not a minisign signature");
  }
  auto raw = decode_base64(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return make_error("the signature is not a minisign signature");
  const std::string algorithm = raw->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return make_error("the signature's algorithm is not supported");
  // The id only selects the key and proves nothing by itself; comparing it here gives a wrong key
  // its own message instead of a failed signature check.
  if (std::memcmp(raw->data() + 2, key.key_id.data(), 8) != 0) {
    return make_error("the signature was made with another key");
  }
  MinisignSignature out;
  out.prehashed = algorithm == "ED";
  std::memcpy(out.signature.data(), raw->data() + 10, 64);
  out.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return make_error("the signature's trusted comment is not signed");
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, so a 20-byte comment makes an 84-byte message. This ties the comment to this one
  // signature: it cannot be moved to another.
  std::string signed_comment(raw->data() + 10, 64);
  signed_comment += out.trusted_comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.public_key.data()) != 0) {
    return make_error("the signature's trusted comment was changed");
  }
  return out;
}

Status verify_minisign_hash(const MinisignKey& key, const MinisignSignature& signature, const MinisignHash& hash) {
  // An "Ed" signature covers the file's bytes rather than their hash, so it could not match here
  // and is turned away with its own message.
  if (!signature.prehashed) return make_error("the signature is not of the prehashed kind");
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.public_key.data()) != 0) {
    return make_error("the signature does not match the package");
  }
  return Status::success();
}

// The trusted comment is returned only after the data has matched too, so a caller holding it
// knows that both checks passed.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view data) {
  auto signature = read_minisign_signature(key, signature_file);
  if (!signature) return make_error(signature.error());
  if (signature->prehashed) {
    MinisignHasher hasher;
    hasher.update(data.data(), data.size());
    Status verified = verify_minisign_hash(key, *signature, hasher.finish());
    if (!verified) return make_error(verified.error());
  } else if (crypto_sign_verify_detached(signature->signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.public_key.data()) != 0) {
    return make_error("the signature does not match the package");
  }
  return signature->trusted_comment;
}

MinisignHasher::MinisignHasher() {
  [[maybe_unused]] const int started = sodium_init();  // hashing works either way
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignHasher::update(const void* data, std::size_t size) {
  crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), size);
}

// Ends the hash state: one hasher serves one file, and further data needs a new hasher.
MinisignHash MinisignHasher::finish() {
  MinisignHash hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

}  // namespace corvella
