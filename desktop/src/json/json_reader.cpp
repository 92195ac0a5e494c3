/*
 * Reads JSON text into a value tree under strict rules, and finds places in the raw text. Both
 * public parsers go through parse(), where the library's event parser drives StrictBuilder. The
 * builder keeps a stack of open containers, adds values to the innermost one and stops the parse
 * by returning false. The second half works on the text itself: json_value_end walks a JSON
 * pointer with the skip_ helpers, which expect text already known to be valid. It also calls
 * parse_json to decode keys.
 */
#include "json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "base/utf8.h"

namespace corvella {
namespace {

using json = nlohmann::json;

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
    // Runs before the new value is stored, so contains() sees the earlier one. A key given three
    // times is reported twice.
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
    // Points into the tree under root_. It stays valid because a container gets no further items
    // while one of its children is open, so an array cannot reallocate under an open child.
    json* node;
    std::string key;
  };

  // Stores a value as the root, as the next array item or under the pending key, and returns where
  // it now lives so that open() can push it as a frame.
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
    // A repeated key finds its old slot, and the assignment replaces the old value whole; two
    // objects under one key are not merged.
    json& slot = (*f.node)[f.key];
    slot = std::move(v);
    return &slot;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& container) {
    // Checked before the container is stored. Returning false ends the parse without a parse_error
    // call, so the flag is what tells parse() the reason.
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
    // In {"a":[1,{"b":1,"b":2}]} the repeat of "b" gives "/a/1": the key pending in the root, then
    // the array's last index, since the open child is its last item.
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      const Frame& parent = frames_[i - 1];
      out += '/';
      if (parent.node->is_array()) {
        out += std::to_string(parent.node->size() - 1);
      } else {
        out += json_pointer_token(parent.key);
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

// Offset of the bracket that opens nesting level kMaxJsonDepth + 1 (strings skipped).
std::size_t too_deep_offset(std::string_view text) {
  // Counts as open() does, and relies on the parser having accepted the text before that bracket:
  // brackets are balanced and strings closed up to there.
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

Result<ParsedJson> parse(std::string_view text, bool track_duplicates) {
  // The library would skip a byte-order mark silently, so it has to be refused before parsing.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return make_error("byte-order mark is not allowed at line 1 column 1");
  }
  StrictBuilder builder(track_duplicates);
  // The last two arguments make anything but whitespace after the value an error, and refuse
  // comments.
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
    // One counter serves both bracket kinds, which is enough because valid text pairs them
    // properly. Strings are skipped whole, so brackets inside them do not count.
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
  // Numbers, true, false and null run up to the next separator, closing bracket or whitespace.
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\n' &&
         t[i] != '\r' && t[i] != '\t') {
    ++i;
  }
  return i;
}

std::vector<std::string> pointer_tokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  // A pointer that does not start with '/' yields no tokens, so json_value_end then measures the
  // outermost value.
  while (i < pointer.size() && pointer[i] == '/') {
    std::string token;
    for (++i; i < pointer.size() && pointer[i] != '/'; ++i) {
      if (pointer[i] == '~' && i + 1 < pointer.size()) {
        // Unescaping in a single pass keeps "~01" right: "~0" gives '~' and the '1' follows as it
        // is, making "~1" and not '/'.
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

// pos is the start of the value reached so far, and each token moves it to a child. For
// {"a":[10,20]} and "/a/1" it goes from 0 to 5 (the array) to 9 (the 20), and the result is 11.
std::size_t json_value_end(std::string_view text, std::string_view pointer) {
  std::size_t pos = skip_ws(text, 0);
  for (const std::string& token : pointer_tokens(pointer)) {
    if (pos >= text.size()) return text.size();
    if (text[pos] == '{') {
      // The scan goes through all members without stopping at a match, so a later duplicate
      // overrides an earlier one, as in the parsed value. The text's length stands for "not
      // found".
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
        // A token with a non-digit, such as "-", cannot name an existing item.
        if (c < '0' || c > '9') return text.size();
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      std::size_t i = skip_ws(text, pos + 1);
      // Steps over the items before the wanted one; reaching ']' early means the index is past the
      // end.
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

std::size_t json_nesting_depth(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  // Each pending container with its level.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
  std::size_t deepest = 0;
  while (!pending.empty()) {
    // Copied out before pop_back, which destroys the entry. Children are then queued one level
    // deeper, so [[1],{}] measures 2.
    auto [node, level] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, level);
    for (const json& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
    }
  }
  return deepest;
}

Result<ParsedJson> parse_json_strict(std::string_view text) { return parse(text, true); }

// Skips the lookup for repeated keys, and passes a failure on with its message unchanged.
Result<nlohmann::json> parse_json(std::string_view text) {
  auto r = parse(text, false);
  if (!r) return make_error(r.error());
  return std::move(r.value().value);
}

std::string json_pointer_token(std::string_view raw) {
  std::string out;
  // Working character by character keeps the '~' of an escape from being escaped again: "a/b~"
  // becomes "a~1b~0". pointer_tokens reverses this.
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

}  // namespace corvella
