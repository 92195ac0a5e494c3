/*
 * Decodes minisign keys and signature files and checks them with libsodium. Both readers split a
 * file into lines and decode the second one into a binary record with fixed offsets, so the
 * record's exact size is tested before anything is copied out of it. Verification compares the key
 * id, then checks the signature over the data, then the one over the trusted comment, and hands
 * out that comment only when all three hold.
 */
#include "lib/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace corvella {

namespace {

// The lines of a minisign file, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // When start equals the size, one more empty line is added, so text with a final line end gets a
  // blank last entry, which the trim below removes. Blank lines further up stay, and the callers'
  // fixed indexes depend on that.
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
  // Decoding never yields more bytes than there are characters, so this is room enough; the resize
  // below cuts it to the real length.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder may succeed and stop early, so text left after the base64
  // has to be refused by comparing that pointer.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("not base64");
  }
  out.resize(length);
  return out;
}

Result<MinisignKey> read_minisign_key(std::string_view pubkey_file_base64) {
  auto file = decode_base64(pubkey_file_base64);
  if (!file) return make_error("the update key is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment:")) return make_error("the update key is not a minisign key");
  auto raw = decode_base64(lines[1]);
  // Two bytes of algorithm, eight of key id and 32 of key make 42.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return make_error("the update key is not a minisign key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view data) {
  if (sodium_init() < 0) return make_error("the cryptography library could not start");
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: ")) {
    return make_error("the signature is not a minisign signature");
  }
  auto raw = decode_base64(lines[1]);
  // Two bytes of algorithm, eight of key id and 64 of signature make 74.
  if (!raw || raw->size() != 74) return make_error("the signature is not a minisign signature");
  const std::string algorithm = raw->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return make_error("the signature's algorithm is not supported");
  // A matching id proves nothing by itself; it only gives a clearer error before the signature
  // check.
  if (std::memcmp(raw->data() + 2, key.key_id.data(), 8) != 0) {
    return make_error("the signature was made with another key");
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);
  std::string message(data);
  if (algorithm == "ED") {
    // The hash bytes are themselves the signed message, so the full 64-byte length matters: a
    // shorter BLAKE2b output is a different hash, not a prefix.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  }
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key.public_key.data()) != 0) {
    return make_error("the signature does not match the package");
  }
  const std::string trusted = lines[2].substr(std::strlen("trusted comment: "));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return make_error("the signature's trusted comment is not signed");
  // The second signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this one signature.
  std::string signed_comment(raw->data() + 10, 64);
  signed_comment += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.public_key.data()) != 0) {
    return make_error("the signature's trusted comment was changed");
  }
  return trusted;
}

}  // namespace corvella
