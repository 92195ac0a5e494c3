#include "storage/upper_case.h"

#include <cstdint>
#include <cstring>

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace corvella {
namespace {

bool is_ascii(unsigned char c) { return c < 0x80; }

// The length of the ASCII run at the start of `text`, eight bytes at a time.
std::size_t ascii_prefix(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < text.size() && is_ascii(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// Appends the ASCII bytes text[from, to) upper-cased: copied whole, then a-z lowered by 32
// in a loop without branches.
void append_ascii_upper(std::string& out, std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t at = out.size();
  out.append(text.data() + from, to - from);
  unsigned char* c = reinterpret_cast<unsigned char*>(out.data()) + at;
  const std::size_t n = to - from;
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char u = c[k];
    c[k] = static_cast<unsigned char>(u - (static_cast<unsigned char>(u - 'a') < 26u ? 32u : 0u));
  }
}

// Appends the upper case of UTF-16 text (well-formed) as UTF-8, through ICU.
void append_icu_upper(std::string& out, const std::u16string& text) {
  if (text.empty()) return;
  // One code point maps to at most three; the first try nearly always fits.
  std::u16string upper(text.size() * 3, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), text.data(),
                                static_cast<int32_t>(text.size()), "", &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    upper.resize(static_cast<std::size_t>(length));
    error = U_ZERO_ERROR;
    length = u_strToUpper(upper.data(), length, text.data(), static_cast<int32_t>(text.size()), "", &error);
  }
  const UChar* source = upper.data();
  if (U_FAILURE(error)) {  // never for well-formed text; the text is then kept as it is
    source = text.data();
    length = static_cast<int32_t>(text.size());
  }
  // UTF-16 to UTF-8: at most three bytes per unit.
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(length) * 3);
  int32_t written = 0;
  error = U_ZERO_ERROR;
  u_strToUTF8(out.data() + at, static_cast<int32_t>(out.size() - at), &written, source, length, &error);
  out.resize(U_FAILURE(error) ? at : at + static_cast<std::size_t>(written));
}

}  // namespace

void append_upper_case(std::string& out, std::string_view text) {
  const std::size_t size = text.size();
  std::size_t i = 0;
  std::u16string pending;  // well-formed non-ASCII text not yet upper-cased
  while (i < size) {
    // ASCII runs (all of an id made by the page) never reach ICU.
    const std::size_t end = i + ascii_prefix(text.substr(i));
    if (end > i) {
      append_icu_upper(out, pending);
      pending.clear();
      append_ascii_upper(out, text, i, end);
      i = end;
      continue;
    }
    const std::size_t start = i;
    UChar32 cp = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, size, cp);
    if (cp < 0) {  // ill-formed: these bytes are kept as they are
      append_icu_upper(out, pending);
      pending.clear();
      out.append(text.substr(start, i - start));
      continue;
    }
    if (U16_LENGTH(cp) == 1) {
      pending += static_cast<char16_t>(cp);
    } else {
      pending += static_cast<char16_t>(U16_LEAD(cp));
      pending += static_cast<char16_t>(U16_TRAIL(cp));
    }
  }
  append_icu_upper(out, pending);
}

std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_upper_case(out, text);
  return out;
}

}  // namespace corvella
