#include "storage/content_hash.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include <sodium.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CORVELLA_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define CORVELLA_SHA_NI 0
#endif

#include "json/json_writer.h"
#include "storage/store_access.h"
#include "storage/utf8.h"

namespace corvella {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}


// Upper case of one code point for the scripts identifiers can plausibly carry (Latin,
// Greek, Cyrillic); "ß" becomes "SS" as in the full mapping. Others are kept.
void append_upper(std::string& out, char32_t cp) {
  if (cp >= 'a' && cp <= 'z') {
    cp -= 0x20;
  } else if (cp == 0xDF) {
    out += "SS";
    return;
  } else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) {
    cp -= 0x20;
  } else if (cp == 0xFF) {
    cp = 0x178;
  } else if (cp >= 0x100 && cp <= 0x137 && (cp & 1)) {
    cp -= 1;
  } else if (cp >= 0x139 && cp <= 0x148 && !(cp & 1)) {
    cp -= 1;
  } else if (cp >= 0x14A && cp <= 0x177 && (cp & 1)) {
    cp -= 1;
  } else if (cp == 0x17A || cp == 0x17C || cp == 0x17E) {
    cp -= 1;
  } else if (cp == 0x3C2) {
    cp = 0x3A3;
  } else if (cp >= 0x3B1 && cp <= 0x3C9) {
    cp -= 0x20;
  } else if (cp >= 0x430 && cp <= 0x44F) {
    cp -= 0x20;
  } else if (cp >= 0x450 && cp <= 0x45F) {
    cp -= 0x50;
  }
  append_utf8(out, cp);
}

// Upper-cases an identifier's text; bytes that are not valid UTF-8 are kept as they are.
std::string upper_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  std::size_t i = 0;
  while (i < id.size()) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > id.size()) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool valid = true;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(id[i + k]);
      if ((d & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!valid) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    append_upper(out, cp);
    i += len;
  }
  return out;
}

// SHA-256 with the processor's SHA instructions where it has them (several times faster
// than the portable code, which matters for the fingerprint of a large store), else
// libsodium's.
class Sha256 {
 public:
  Sha256() {
    if (!kHardware) crypto_hash_sha256_init(&portable_);
  }

  void update(const unsigned char* data, std::size_t size) {
    if (!kHardware) {
      crypto_hash_sha256_update(&portable_, data, size);
      return;
    }
#if CORVELLA_SHA_NI
    total_ += size;
    if (buffered_ > 0) {
      const std::size_t take = std::min(size, sizeof buffer_ - buffered_);
      std::memcpy(buffer_ + buffered_, data, take);
      buffered_ += take;
      data += take;
      size -= take;
      if (buffered_ < sizeof buffer_) return;
      sha_ni_blocks(state_, buffer_, 1);
      buffered_ = 0;
    }
    if (size >= 64) {
      sha_ni_blocks(state_, data, size / 64);
      data += size - size % 64;
      size %= 64;
    }
    std::memcpy(buffer_, data, size);
    buffered_ = size;
#endif
  }

  void final(unsigned char digest[32]) {
    if (!kHardware) {
      crypto_hash_sha256_final(&portable_, digest);
      return;
    }
#if CORVELLA_SHA_NI
    const std::uint64_t bits = total_ * 8;
    unsigned char pad[72] = {0x80};
    const std::size_t pad_size = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
    update(pad, pad_size);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(length, 8);
    for (int i = 0; i < 8; ++i) {
      for (int b = 0; b < 4; ++b) digest[i * 4 + b] = static_cast<unsigned char>(state_[i] >> (24 - 8 * b));
    }
#endif
  }

 private:
#if CORVELLA_SHA_NI
  static bool has_sha_instructions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3_sse41 = (c & (1u << 9)) && (c & (1u << 19));
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3_sse41 && (b & (1u << 29));
  }
  static inline const bool kHardware = has_sha_instructions();

  __attribute__((target("sha,sse4.1,ssse3"))) static void sha_ni_blocks(std::uint32_t state[8],
                                                                         const unsigned char* data,
                                                                         std::size_t blocks) {
    alignas(16) static constexpr std::uint32_t kRound[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
    for (; blocks > 0; --blocks, data += 64) {
      const __m128i abef = state0;
      const __m128i cdgh = state1;
      __m128i w[4];
      for (int i = 0; i < 16; ++i) {
        __m128i& wi = w[i % 4];
        if (i < 4) {
          wi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
        } else {
          // w[i] from w[i-4] (wi), w[i-3], w[i-2], w[i-1].
          const __m128i& w3 = w[(i + 1) % 4];
          const __m128i& w2 = w[(i + 2) % 4];
          const __m128i& w1 = w[(i + 3) % 4];
          wi = _mm_sha256msg2_epu32(
              _mm_add_epi32(_mm_sha256msg1_epu32(wi, w3), _mm_alignr_epi8(w1, w2, 4)), w1);
        }
        __m128i msg = _mm_add_epi32(wi, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i])));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      }
      state0 = _mm_add_epi32(state0, abef);
      state1 = _mm_add_epi32(state1, cdgh);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
  }

  std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
#else
  static constexpr bool kHardware = false;
#endif
  crypto_hash_sha256_state portable_;
};

std::mutex& fingerprint_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string>& last_templates_fingerprint() {
  static std::optional<std::string> value;
  return value;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  hash.final(digest);
  return to_hex(digest, sizeof digest);
}

std::string template_canonical_text(std::string_view name, const std::vector<SyncableColor>& colors) {
  std::string text(name);
  for (const auto& c : colors) {
    text += '|';
    text += upper_id(c.id);
    text += ':';
    text += c.name;
    text += ':';
    text += c.hex;
    text += c.is_auto_named ? ":true" : ":false";
    text += c.is_locked ? ":true" : ":false";
    if (c.divider_before) {
      if (c.divider_label.empty()) {
        text += "|d";
      } else {
        text += "|d:";
        text += c.divider_label;
      }
    }
  }
  return text;
}

std::string template_content_hash(std::string_view name, const std::vector<SyncableColor>& colors) {
  return sha256_hex(template_canonical_text(name, colors));
}

std::string template_entry_content_hash(const nlohmann::json& entry) {
  std::string name;
  std::vector<SyncableColor> colors;
  if (entry.is_object()) {
    if (auto it = entry.find("name"); it != entry.end() && it->is_string()) name = it->get<std::string>();
    if (auto it = entry.find("colors"); it != entry.end()) {
      if (auto read = syncable_colors_from_json(*it)) colors = std::move(read.value());
    }
  }
  return template_content_hash(name, colors);
}

std::string templates_fingerprint(const StorageView& view) {
  Sha256 hash;
  for (const char* key : {kKeyTemplates, kKeyActiveTemplate}) {
    auto it = view.find(std::string_view(key));
    const std::string text = it == view.end() ? std::string("null") : compact_json_text(*it->second);
    hash.update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const unsigned char zero = 0;
    hash.update(&zero, 1);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  hash.final(digest);
  return to_hex(digest, sizeof digest);
}

std::string templates_fingerprint(const StorageMap& map) {
  StorageView view;
  for (const char* key : {kKeyTemplates, kKeyActiveTemplate}) {
    if (auto it = map.find(key); it != map.end()) view.emplace(it->first, &it->second);
  }
  return templates_fingerprint(view);
}

namespace {

bool record_fingerprint(std::string fingerprint) {
  std::lock_guard<std::mutex> guard(fingerprint_mutex());
  auto& last = last_templates_fingerprint();
  const bool changed = !last || *last != fingerprint;
  last = std::move(fingerprint);
  return changed;
}

}  // namespace

bool templates_changed(const StorageMap& map) { return record_fingerprint(templates_fingerprint(map)); }

bool templates_changed(const StorageView& view) { return record_fingerprint(templates_fingerprint(view)); }

void prime_templates_fingerprint(const std::filesystem::path& storage_path) {
  (void)templates_changed(read_storage(storage_path));
}

void reset_templates_fingerprint() {
  std::lock_guard<std::mutex> guard(fingerprint_mutex());
  last_templates_fingerprint().reset();
}

}  // namespace corvella
