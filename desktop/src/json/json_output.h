// Building JSON text in the stored forms: quoted strings with the stored escapes, numbers in
// their stored forms and the pretty layout's line breaks. Shared by every writer of JSON text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace corvella {

// Room a float's text needs at most ("-" 17 digits, point, zeros or exponent).
inline constexpr std::size_t kJsonFloatRoom = 40;

// Writes a float in the stored form at `out` (kJsonFloatRoom bytes); returns its length.
std::size_t write_json_float(char* out, double value);

// A line break and the spaces of the deepest indent most values take.
inline constexpr char kJsonIndent[] = "\n                                                               ";

// Room write_json_newline needs for `level`.
inline std::size_t json_newline_room(std::size_t level) { return std::max(1 + 2 * level, sizeof kJsonIndent); }

// Writes the pretty layout's line break and indent before a value `level` levels deep at `out`
// (json_newline_room bytes); returns its length. A common indent is copied at a fixed size,
// which needs no call, and only its own length counts.
inline std::size_t write_json_newline(char* out, std::size_t level) {
  const std::size_t n = 1 + 2 * level;
  if (n < sizeof kJsonIndent) {
    std::memcpy(out, kJsonIndent, sizeof kJsonIndent - 1);
  } else {
    *out = '\n';
    std::memset(out + 1, ' ', n - 1);
  }
  return n;
}

// Text that grows in large steps; the bytes past the written length are scratch space
// until take() trims them.
class JsonOutput {
 public:
  // `pretty`: line breaks, indents and ": " after keys; `lossy`: invalid UTF-8 in a text
  // becomes U+FFFD instead of stopping the writer.
  JsonOutput(bool pretty, bool lossy) : pretty_(pretty), lossy_(lossy) {}
  JsonOutput(bool pretty, bool lossy, std::string&& out)
      : pretty_(pretty), lossy_(lossy), out_(std::move(out)), len_(out_.size()), start_(len_) {}

  // A quoted string with the stored escapes; false on invalid UTF-8 unless lossy.
  bool string(std::string_view text);
  // The same for a text followed by at least 15 readable bytes (a parser's string buffer):
  // a short text without escapes is copied as one 16-byte block.
  bool padded_string(std::string_view text);
  void signed_integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void floating(double value);

  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    len_ += text.size();
  }
  // The line break and indent before a member or item `level` levels deep (pretty only).
  void newline(std::size_t level) {
    if (!pretty_) return;
    len_ += write_json_newline(room(json_newline_room(level)), level);
  }
  // What follows a key: ": " (pretty) or ":".
  void key_separator() {
    if (pretty_) {
      put(std::string_view(": ", 2));
    } else {
      put(':');
    }
  }

  // Makes room for `n` more bytes at once (for output whose size is known roughly).
  void reserve(std::size_t n) {
    if (len_ + n > out_.size()) out_.resize(len_ + n);
  }

  std::size_t size() const { return len_; }
  // Drops what was written after `size`.
  void truncate(std::size_t size) { len_ = std::min(len_, size); }
  const char* data() const { return out_.data(); }

  std::string take() {
    out_.resize(len_);
    return std::move(out_);
  }

 private:
  // Room for `n` more bytes at the end of what was written; returns where they go.
  char* room(std::size_t n) {
    // The string's own capacity doubles; the spare part filled here grows with what this
    // output has written (not with the text it was given to append to) and stays bounded.
    if (len_ + n > out_.size()) {
      out_.resize(len_ + n + std::clamp<std::size_t>(len_ - start_, 256, std::size_t{1} << 20));
    }
    return out_.data() + len_;
  }

  bool pretty_;
  bool lossy_;
  std::string out_;
  std::size_t len_ = 0;
  std::size_t start_ = 0;  // where this output's own writing began
};

}  // namespace corvella
