// Finding the end of a run of plain text bytes (printable ASCII other than '"' and '\\'),
// sixteen bytes at a time where the processor allows, for the JSON reader and writer.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvella {

#if defined(__SSE2__)
// The bytes of a 16-byte block that are not plain (a control character, '"', '\\' or not
// ASCII), one bit each, the first byte in the lowest bit.
inline unsigned special_json_bytes(__m128i v) {
  // Signed comparison: bytes from 0x80 count as negative, so below 0x20 as well.
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// The first byte in [p, end) that is a control character, '"', '\\' or not ASCII.
inline const char* plain_json_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned mask = special_json_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

}  // namespace corvella
