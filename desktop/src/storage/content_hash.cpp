#include "storage/content_hash.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <openssl/evp.h>

#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "storage/store_access.h"
#include "base/utf8.h"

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

// SHA-256 from libcrypto, which uses the processor's SHA instructions where there are any.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) std::abort();
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) std::abort();
  }
  // Lower-case hexadecimal digest.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &size) != 1) std::abort();
    return to_hex(digest, size);
  }

 private:
  EVP_MD_CTX* ctx_;
};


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
  Sha256 sha;
  sha.update(bytes);
  return sha.hex();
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
  Sha256 sha;
  for (const char* key : {kKeyTemplates, kKeyActiveTemplate}) {
    auto it = view.find(std::string_view(key));
    if (it == view.end()) {
      sha.update("null");
    } else if (it->second.value != nullptr) {
      sha.update(compact_json_text(*it->second.value));
    } else {
      // A stored text without its layout's whitespace: the same bytes the compact writer gives.
      thread_local std::string scratch;
      sha.update(json_without_whitespace(it->second.text, scratch));
    }
    sha.update(std::string_view("\0", 1));
  }
  return sha.hex();
}

std::string templates_fingerprint(const StoreDocument& doc) {
  StorageView view;
  for (const char* key : {kKeyTemplates, kKeyActiveTemplate}) {
    if (auto text = doc.text_of(key)) view.emplace(key, StoreEntryRef(*text));
  }
  return templates_fingerprint(view);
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

bool templates_changed(const StoreDocument& doc) { return record_fingerprint(templates_fingerprint(doc)); }

bool unreadable_store_changed(std::string_view reason) {
  // No fingerprint of stored text starts with this.
  return record_fingerprint("unreadable:" + std::string(reason));
}

void prime_templates_fingerprint(const std::filesystem::path& storage_path) {
  const Result<StoreDocument> doc = read_storage_checked(storage_path);
  (void)(doc ? templates_changed(*doc) : unreadable_store_changed(doc.error()));
}

void reset_templates_fingerprint() {
  std::lock_guard<std::mutex> guard(fingerprint_mutex());
  last_templates_fingerprint().reset();
}

}  // namespace corvella
