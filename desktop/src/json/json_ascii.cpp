#include "json/json_ascii.h"

#include <cstdint>
#include <cstring>

#include <simdjson.h>

namespace corvella {

namespace {

// Where the first byte at or after `i` with its high bit set lies (text.size() when none),
// looked at eight bytes at a time.
std::size_t next_non_ascii(std::string_view text, std::size_t i) {
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, text.data() + i, 8);
    if (block & 0x8080808080808080ull) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

void append_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                          kHex[unit & 15]};
  out.append(escape, 6);
}

}  // namespace

void append_ascii_json(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t plain_end = next_non_ascii(text, i);
    out.append(text.data() + i, plain_end - i);
    i = plain_end;
    if (i == text.size()) break;
    // A sequence of valid UTF-8, as the text is: two, three or four bytes.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(text[i + k])); };
    const unsigned lead = byte(0);
    unsigned code;
    std::size_t length;
    if (lead >= 0xF0 && i + 3 < text.size()) {
      code = ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
      length = 4;
    } else if (lead >= 0xE0 && i + 2 < text.size()) {
      code = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      length = 3;
    } else if (lead >= 0xC0 && i + 1 < text.size()) {
      code = ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
      length = 2;
    } else {
      code = 0xFFFD;  // not UTF-8 after all: the replacement character, never a broken text
      length = 1;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      append_escape(out, 0xD800 + (code >> 10));
      append_escape(out, 0xDC00 + (code & 0x3FF));
    } else {
      append_escape(out, code);
    }
    i += length;
  }
}

void append_compact_ascii_json(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + text.size());
  std::size_t length = 0;
  if (simdjson::minify(text.data(), text.size(), out.data() + at, length) != simdjson::SUCCESS) {
    out.resize(at);
    append_ascii_json(out, text);
    return;
  }
  out.resize(at + length);
  const std::string_view written(out.data() + at, length);
  if (next_non_ascii(written, 0) == written.size()) return;
  const std::string compact(written);
  out.resize(at);
  append_ascii_json(out, compact);
}

}  // namespace corvella
