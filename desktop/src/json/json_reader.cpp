#include "json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "json/json_scan.h"
#include "storage/utf8.h"

namespace corvella {
namespace {

using json = nlohmann::json;

// Escapes one JSON pointer token.
std::string pointer_token(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the value tree while enforcing the nesting limit and noting repeated keys.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  explicit StrictBuilder(bool track_duplicates) : track_duplicates_(track_duplicates) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return put(json(nullptr)); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (track_duplicates_ && f.node->contains(k)) {
      duplicates_.push_back(DuplicateKey{pointer_of_top(), k});
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      const auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    error_ = std::move(what);
    return false;
  }

  bool depth_exceeded() const { return depth_exceeded_; }
  const std::string& error() const { return error_; }
  json take_root() { return std::move(root_); }
  std::vector<DuplicateKey> take_duplicates() { return std::move(duplicates_); }

 private:
  struct Frame {
    json* node;
    std::string key;
  };

  json* place(json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.node->is_array()) {
      f.node->push_back(std::move(v));
      return &f.node->back();
    }
    json& slot = (*f.node)[f.key];
    slot = std::move(v);
    return &slot;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& container) {
    if (frames_.size() + 1 > kMaxJsonDepth) {
      depth_exceeded_ = true;
      return false;
    }
    json* node = place(std::move(container));
    frames_.push_back(Frame{node, {}});
    return true;
  }
  // The JSON pointer of the innermost open container.
  std::string pointer_of_top() const {
    std::string out;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      const Frame& parent = frames_[i - 1];
      out += '/';
      if (parent.node->is_array()) {
        out += std::to_string(parent.node->size() - 1);
      } else {
        out += pointer_token(parent.key);
      }
    }
    return out;
  }

  bool track_duplicates_;
  json root_;
  std::vector<Frame> frames_;
  std::vector<DuplicateKey> duplicates_;
  bool depth_exceeded_ = false;
  std::string error_;
};

// A direct reader for the common case: valid text becomes the tree without the SAX layer.
// It gives up (returns false) on anything unusual: every error, a repeated key while
// repeats are refused, integers beyond 64 bits, floats out of range. The caller then reads
// the text again through the SAX path, whose results and error texts are authoritative.
class FastReader {
 public:
  FastReader(std::string_view text, bool refuse_duplicates)
      : p_(text.data()), end_(text.data() + text.size()), refuse_duplicates_(refuse_duplicates) {}

  // The whole text as one value. Members of the outermost object whose keys `skip`
  // accepts are checked but kept as null.
  bool document(json& out, const std::function<bool(std::string_view)>* skip) {
    skip_ws();
    if (!value<true>(&out, 1, skip)) return false;
    skip_ws();
    return p_ == end_;
  }

 private:
  using object_t = json::object_t;
  using SkipFn = std::function<bool(std::string_view)>;

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(const char* word, std::size_t size) {
    if (static_cast<std::size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) return false;
    p_ += size;
    return true;
  }

  template <bool Build>
  bool value(json* out, std::size_t depth, const SkipFn* skip = nullptr) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return object<Build>(out, depth, skip);
      case '[':
        return array<Build>(out, depth);
      case '"':
        if constexpr (Build) {
          std::string s;
          if (!string<true>(&s)) return false;
          *out = std::move(s);
          return true;
        } else {
          return string<false>(nullptr);
        }
      case 't':
        if (!literal("true", 4)) return false;
        if constexpr (Build) *out = true;
        return true;
      case 'f':
        if (!literal("false", 5)) return false;
        if constexpr (Build) *out = false;
        return true;
      case 'n':
        if (!literal("null", 4)) return false;
        if constexpr (Build) *out = nullptr;
        return true;
      default:
        return number<Build>(out);
    }
  }

  template <bool Build>
  bool object(json* out, std::size_t depth, const SkipFn* skip) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;  // '{'
    object_t* members = nullptr;
    if constexpr (Build) {
      *out = json::object();
      members = &out->get_ref<object_t&>();
    }
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      if (p_ >= end_ || *p_ != '"') return false;
      key.clear();
      if (!string<Build>(&key)) return false;
      skip_ws();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      skip_ws();
      if constexpr (Build) {
        const bool check_only = skip != nullptr && (*skip)(key);
        json* slot;
        if (members->empty() || members->rbegin()->first < key) {
          slot = &members->emplace_hint(members->end(), std::move(key), json())->second;
        } else {
          auto [it, inserted] = members->try_emplace(std::move(key));
          if (!inserted) {
            if (refuse_duplicates_) return false;
            it->second = json();
          }
          slot = &it->second;
        }
        if (!(check_only ? value<false>(nullptr, depth + 1) : value<true>(slot, depth + 1))) return false;
      } else {
        if (!value<false>(nullptr, depth + 1)) return false;
      }
      skip_ws();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  template <bool Build>
  bool array(json* out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;  // '['
    json::array_t* items = nullptr;
    if constexpr (Build) {
      *out = json::array();
      items = &out->get_ref<json::array_t&>();
    }
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if constexpr (Build) {
        items->emplace_back();
        if (!value<true>(&items->back(), depth + 1)) return false;
      } else {
        if (!value<false>(nullptr, depth + 1)) return false;
      }
      skip_ws();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 when malformed.
  long hex4() {
    if (end_ - p_ < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(p_[i]);
      if (d < 0) return -1;
      v = (v << 4) | d;
    }
    p_ += 4;
    return v;
  }

  // Length of the valid UTF-8 sequence of two or more bytes at p_, or 0.
  std::size_t utf8_length() const {
    const auto b = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
    const unsigned char b0 = b(0);
    const std::ptrdiff_t left = end_ - p_;
    const auto cont = [&](std::ptrdiff_t k, unsigned char lo, unsigned char hi) {
      return k < left && b(k) >= lo && b(k) <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (b0 == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) {
      return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
  }

  // A string token at p_ (on its opening quote); its decoded text goes to `out` when Build.
  template <bool Build>
  bool string(std::string* out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      p_ = plain_json_run_end(p_, end_);
      if constexpr (Build) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ >= end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t len = utf8_length();
        if (len == 0) return false;
        if constexpr (Build) out->append(p_, len);
        p_ += len;
        continue;
      }
      // Escape.
      if (end_ - p_ < 2) return false;
      const char e = p_[1];
      p_ += 2;
      char plain;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          long cp = hex4();
          if (cp < 0) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            const long low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if constexpr (Build) append_utf8(*out, static_cast<char32_t>(cp));
          continue;
        }
        default:
          return false;
      }
      if constexpr (Build) out->push_back(plain);
    }
  }

  template <bool Build>
  bool number(json* out) {
    const char* start = p_;
    bool negative = false;
    bool integral = true;
    if (p_ < end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    const auto digits = [&] {
      const char* from = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > from;
    };
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      digits();
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        const auto r = std::from_chars(start, p_, v);
        if (r.ec != std::errc() || r.ptr != p_) return false;
        if constexpr (Build) *out = v;
      } else {
        std::uint64_t v = 0;
        const auto r = std::from_chars(start, p_, v);
        if (r.ec != std::errc() || r.ptr != p_) return false;
        if constexpr (Build) *out = v;
      }
      return true;
    }
    double v = 0;
    const auto r = std::from_chars(start, p_, v);
    if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(v)) return false;
    // A result that rounds to zero or below the normal range goes the long way.
    if (v == 0 || std::fabs(v) < std::numeric_limits<double>::min()) {
      bool all_zero = true;
      for (const char* q = start; q < p_ && *q != 'e' && *q != 'E'; ++q) {
        if (*q >= '1' && *q <= '9') all_zero = false;
      }
      if (!all_zero) return false;
    }
    if constexpr (Build) *out = v;
    return true;
  }

  const char* p_;
  const char* end_;
  bool refuse_duplicates_;
};

// Offset of the bracket that opens nesting level kMaxJsonDepth + 1 (strings skipped).
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

Result<ParsedJson> parse(std::string_view text, bool track_duplicates,
                         const std::function<bool(std::string_view)>* skip = nullptr) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return make_error("byte-order mark is not allowed at line 1 column 1");
  }
  {
    ParsedJson fast;
    if (FastReader(text, track_duplicates).document(fast.value, skip)) return fast;
  }
  StrictBuilder builder(track_duplicates);
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    if (builder.depth_exceeded()) {
      return make_error("recursion limit exceeded at " +
                        json_text_position(text, too_deep_offset(text)));
    }
    return make_error(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return ParsedJson{builder.take_root(), builder.take_duplicates()};
}

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// Offset past the string token starting at t[i] == '"'.
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// Offset past the value starting at t[i].
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return t.size();
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return t.size();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\n' &&
         t[i] != '\r' && t[i] != '\t') {
    ++i;
  }
  return i;
}

std::vector<std::string> pointer_tokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < pointer.size() && pointer[i] == '/') {
    std::string token;
    for (++i; i < pointer.size() && pointer[i] != '/'; ++i) {
      if (pointer[i] == '~' && i + 1 < pointer.size()) {
        token += pointer[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        token += pointer[i];
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace

std::size_t json_value_end(std::string_view text, std::string_view pointer) {
  std::size_t pos = skip_ws(text, 0);
  for (const std::string& token : pointer_tokens(pointer)) {
    if (pos >= text.size()) return text.size();
    if (text[pos] == '{') {
      std::size_t found = text.size();
      std::size_t i = skip_ws(text, pos + 1);
      while (i < text.size() && text[i] == '"') {
        const std::size_t key_end = skip_string(text, i);
        auto key = parse_json(text.substr(i, key_end - i));
        i = skip_ws(text, key_end);
        i = skip_ws(text, i + 1);  // past ':'
        if (key && key.value().is_string() && key.value().get_ref<const std::string&>() == token) found = i;
        i = skip_ws(text, skip_value(text, i));
        if (i < text.size() && text[i] == ',') i = skip_ws(text, i + 1);
      }
      if (found == text.size()) return text.size();
      pos = found;
    } else if (text[pos] == '[') {
      std::size_t index = 0;
      for (char c : token) {
        if (c < '0' || c > '9') return text.size();
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      std::size_t i = skip_ws(text, pos + 1);
      for (std::size_t k = 0; k < index; ++k) {
        if (i >= text.size() || text[i] == ']') return text.size();
        i = skip_ws(text, skip_value(text, i));
        if (i < text.size() && text[i] == ',') i = skip_ws(text, i + 1);
      }
      if (i >= text.size() || text[i] == ']') return text.size();
      pos = i;
    } else {
      return text.size();
    }
  }
  return skip_value(text, pos);
}

std::string json_text_position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<ParsedJson> parse_json_strict(std::string_view text) { return parse(text, true); }

Result<nlohmann::json> parse_json(std::string_view text) {
  auto r = parse(text, false);
  if (!r) return make_error(r.error());
  return std::move(r.value().value);
}

Result<nlohmann::json> parse_json_checking(std::string_view text,
                                           const std::function<bool(std::string_view)>& check_only) {
  auto r = parse(text, false, &check_only);
  if (!r) return make_error(r.error());
  return std::move(r.value().value);
}

}  // namespace corvella
