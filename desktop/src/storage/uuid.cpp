/*
 * Turns sixteen random bytes into UUID text in a single pass.
 */
#include "storage/uuid.h"

#include <cstdint>

#include "platform/random_bytes.h"

namespace corvella {

std::string new_uuid_upper() {
  std::uint8_t b[16];
  fill_random_bytes(b, sizeof b);
  // Byte 6 keeps its low four bits, byte 8 its low six: 0xAB becomes 0x4B, 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

}  // namespace corvella
