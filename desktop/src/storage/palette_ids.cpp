#include "storage/palette_ids.h"

#include <cctype>
#include <cwctype>

#include "base/utf8.h"

namespace corvella {
namespace {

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

std::optional<std::string> claim_palette_id(std::set<std::string>& taken, std::string_view id,
                                            const std::function<std::string()>& make_id) {
  if (taken.insert(upper_case(id)).second) return std::nullopt;
  std::string fresh = make_id();
  taken.insert(upper_case(fresh));
  return fresh;
}

}  // namespace corvella
