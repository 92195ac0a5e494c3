/*
 * Turns numbers and UTF-8 text into JSON tokens written straight into a char buffer.
 * write_json_float fills a buffer the caller provides and returns the length. The JsonOutput
 * methods get their space from room(), write through the pointer it returns and then move len_
 * forward. Since len_ moves last, a string refused for bad UTF-8 leaves the written length as it
 * was. padded_string is a shortcut for short plain text that falls back to string.
 */
#include "json/json_output.h"

#include <charconv>
#include <cmath>

#include "json/json_scan.h"

namespace corvella {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  // C0 and C1 are left out as lead bytes: they could only spell an ASCII character in two bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses sequences longer than the character needs, and values past U+10FFFF. E0 80 AF decodes
  // to 0x2F, which is below 0x800, so it is refused.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

}  // namespace

std::size_t write_json_float(char* out, double value) {
  char* o = out;
  const auto put = [&](const char* text, std::size_t n) {
    std::memcpy(o, text, n);
    o += n;
  };
  if (!std::isfinite(value)) {
    put("null", 4);
    return 4;
  }
  // -0.0 also equals 0, so the sign has to come from signbit.
  if (value == 0) {
    if (std::signbit(value)) {
      put("-0.0", 4);
    } else {
      put("0.0", 3);
    }
    return static_cast<std::size_t>(o - out);
  }
  // Shortest round-trip digits in scientific form, e.g. "1.5e-07".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    *o++ = '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  char digits[32];
  int n = 0;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits[n++] = ch;
  }
  // The exponent comes as "e+16" or "e-07".
  std::size_t exp_start = e_pos + 1;
  const bool negative_exponent = sci[exp_start] == '-';
  // from_chars does not accept a leading plus sign, so the sign is stepped over and applied
  // afterwards.
  if (sci[exp_start] == '+' || sci[exp_start] == '-') ++exp_start;
  int exponent = 0;
  std::from_chars(sci.data() + exp_start, sci.data() + sci.size(), exponent);
  if (negative_exponent) exponent = -exponent;
  const int k = exponent + 1;  // value in [10^(k-1), 10^k)
  const auto count = [](int c) { return static_cast<std::size_t>(c); };
  // Whole numbers below 10^16: 1500 has digits "15" and k = 4, so two zeros and ".0" follow. The
  // ".0" keeps the text a float when it is read back.
  if (n <= k && k <= 16) {
    put(digits, count(n));
    std::memset(o, '0', count(k - n));
    o += k - n;
    put(".0", 2);
  } else if (k > 0 && k <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and k = 2.
    put(digits, count(k));
    *o++ = '.';
    put(digits + k, count(n - k));
  } else if (k > -5 && k <= 0) {
    // 0.00015 has digits "15" and k = -3, so three zeros go between the point and the digits.
    put("0.", 2);
    std::memset(o, '0', count(-k));
    o += -k;
    put(digits, count(n));
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      put(digits + 1, count(n - 1));
    }
    *o++ = 'e';
    // The exponent gets no plus sign or padding: 1e16 gives "1e16" and 1.5e-07 gives "1.5e-7".
    o = std::to_chars(o, out + kJsonFloatRoom, k - 1).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

bool JsonOutput::padded_string(std::string_view text) {
#if defined(__SSE2__)
  const std::size_t n = text.size();
  if (n < 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    // The mask keeps the low n bits, so bytes past the text's end have no say: for n = 3 it is
    // 0b111.
    if ((special_json_bytes(v) & ((1u << n) - 1)) == 0) {
      // Two quotes plus the whole 16-byte block. The closing quote then overwrites the first
      // surplus byte, and len_ counts just n + 2.
      char* o = room(18);
      o[0] = '"';
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), v);
      o[n + 1] = '"';
      len_ += n + 2;
      return true;
    }
  }
#endif
  return string(text);
}

bool JsonOutput::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Each input byte takes at most six output bytes ("\u001f").
  char* o = room(text.size() * 6 + 2);
  *o++ = '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run = p;
    p = plain_json_run_end(p, end);
    if (p > run) {
      std::memcpy(o, run, static_cast<std::size_t>(p - run));
      o += p - run;
      if (p == end) break;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text, static_cast<std::size_t>(p - text.data()));
      if (len == 0) {
        // len_ has not moved yet, so what was written of this string is dropped.
        if (!lossy_) return false;
        std::memcpy(o, "\xEF\xBF\xBD", 3);
        o += 3;
        // One byte is skipped per replacement, so a cut-off E2 82 at the end becomes two U+FFFD.
        ++p;
        continue;
      }
      std::memcpy(o, p, len);
      o += len;
      p += len;
      continue;
    }
    *o++ = '\\';
    switch (c) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '\b': *o++ = 'b'; break;
      case '\f': *o++ = 'f'; break;
      case '\n': *o++ = 'n'; break;
      case '\r': *o++ = 'r'; break;
      case '\t': *o++ = 't'; break;
      // What reaches this case is a control character below 0x20, so the first two hex digits are
      // zero.
      default:
        *o++ = 'u';
        *o++ = '0';
        *o++ = '0';
        *o++ = kHex[c >> 4];
        *o++ = kHex[c & 0xF];
    }
    ++p;
  }
  *o++ = '"';
  len_ = static_cast<std::size_t>(o - out_.data());
  return true;
}

void JsonOutput::signed_integer(std::int64_t value) {
  // 24 bytes are enough: the longest 64-bit integer, signed or unsigned, takes 20 characters.
  char* at = room(24);
  len_ = static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - out_.data());
}

void JsonOutput::unsigned_integer(std::uint64_t value) {
  char* at = room(24);
  len_ = static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - out_.data());
}

void JsonOutput::floating(double value) { len_ += write_json_float(room(kJsonFloatRoom), value); }

}  // namespace corvella
