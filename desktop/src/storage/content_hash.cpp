#include "storage/content_hash.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <openssl/evp.h>

#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "storage/store_access.h"
#include "storage/upper_case.h"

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

std::mutex& fingerprint_mutex() {
  static std::mutex m;
  return m;
}

// What was recorded last: a fingerprint, or a document whose fingerprint is taken only when
// a later record has to be told apart from it (a save records its own text that way, so the
// save itself never hashes the palettes).
struct Recorded {
  std::optional<std::string> fingerprint;
  std::optional<StoreDocument> pending;
};

Recorded& last_recorded() {
  static Recorded value;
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
    append_upper_case(text, c.id);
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
    } else if (it->second.items != nullptr) {
      // A list given as its items' stored texts: the compact list they make.
      thread_local std::string scratch;
      sha.update("[");
      for (std::size_t i = 0; i < it->second.items->size(); ++i) {
        if (i) sha.update(",");
        sha.update(json_without_whitespace((*it->second.items)[i], scratch));
      }
      sha.update("]");
    } else {
      // A stored text without its layout's whitespace: the same bytes the compact writer gives.
      json_without_whitespace_in_pieces(it->second.text, [&](std::string_view piece) { sha.update(piece); });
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

// The recorded fingerprint, taken now from a pending document. Under fingerprint_mutex.
const std::optional<std::string>& recorded_fingerprint() {
  Recorded& last = last_recorded();
  if (last.pending) {
    last.fingerprint = templates_fingerprint(*last.pending);
    last.pending.reset();
  }
  return last.fingerprint;
}

bool record_fingerprint(std::string fingerprint) {
  std::lock_guard<std::mutex> guard(fingerprint_mutex());
  const std::optional<std::string>& last = recorded_fingerprint();
  const bool changed = !last || *last != fingerprint;
  last_recorded().fingerprint = std::move(fingerprint);
  return changed;
}

// Whether the palettes and the active palette have byte for byte the same texts in both.
bool same_palette_texts(const StoreDocument& a, const StoreDocument& b) {
  for (const char* key : {kKeyTemplates, kKeyActiveTemplate}) {
    if (a.text_of(key) != b.text_of(key)) return false;
  }
  return true;
}

}  // namespace

bool templates_changed(const StorageMap& map) { return record_fingerprint(templates_fingerprint(map)); }

bool templates_changed(const StorageView& view) { return record_fingerprint(templates_fingerprint(view)); }

bool templates_changed(const StoreDocument& doc) {
  {
    // The same texts as the document recorded last (the store this process saved, read back
    // or handed out as kept): no hashing at all.
    std::lock_guard<std::mutex> guard(fingerprint_mutex());
    Recorded& last = last_recorded();
    if (last.pending && same_palette_texts(*last.pending, doc)) {
      last.pending = doc;
      return false;
    }
  }
  return record_fingerprint(templates_fingerprint(doc));
}

void record_templates_of(const StoreDocument& doc) {
  std::lock_guard<std::mutex> guard(fingerprint_mutex());
  Recorded& last = last_recorded();
  last.fingerprint.reset();
  last.pending = doc;
}

bool unreadable_store_changed(std::string_view reason) {
  // No fingerprint of stored text starts with this.
  return record_fingerprint("unreadable:" + std::string(reason));
}

void prime_templates_fingerprint(const std::filesystem::path& storage_path) {
  const Result<StoreDocument> doc = read_storage_checked(storage_path);
  // Recorded as a document: hashed only if a later store has other palette texts, so that a
  // start with a big store does not hash its palettes before the page can read them.
  if (doc) {
    record_templates_of(*doc);
  } else {
    (void)unreadable_store_changed(doc.error());
  }
}

void settle_templates_fingerprint() {
  std::lock_guard<std::mutex> guard(fingerprint_mutex());
  (void)recorded_fingerprint();
}

void reset_templates_fingerprint() {
  std::lock_guard<std::mutex> guard(fingerprint_mutex());
  last_recorded() = Recorded{};
}

}  // namespace corvella
