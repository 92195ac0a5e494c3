#include "sync/uuid_text.h"

#include "base/utf8.h"

#include <cctype>
#include <cstdint>
#include <cwctype>

namespace corvella {
namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_hyphenated(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

// Decodes one UTF-8 code point at `i`; returns false on malformed input.
bool decode(std::string_view s, size_t& i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (d & 0x3F);
  }
  i += len;
  return true;
}


}  // namespace

bool is_uuid_text(std::string_view t) {
  if (t.size() == 32) {
    for (char c : t)
      if (!is_hex(c)) return false;
    return true;
  }
  if (t.size() == 36) return is_hyphenated(t);
  if (t.size() == 38) return t.front() == '{' && t.back() == '}' && is_hyphenated(t.substr(1, 36));
  if (t.size() == 45) return t.substr(0, 9) == "urn:uuid:" && is_hyphenated(t.substr(9));
  return false;
}


std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(std::toupper(c));
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = 0;
    if (!decode(text, i, cp)) {  // keep malformed bytes as they are
      out += text[start];
      i = start + 1;
      continue;
    }
    if (cp == 0xDF) {  // sharp s has a two-letter upper case
      out += "SS";
      continue;
    }
    wint_t up = std::towupper(static_cast<wint_t>(cp));
    append_utf8(out, static_cast<char32_t>(up));
  }
  return out;
}

}  // namespace corvella
