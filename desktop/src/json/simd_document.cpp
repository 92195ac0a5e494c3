#include "json/simd_document.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json/json_reader.h"

namespace corvella {
namespace {

namespace dom = simdjson::dom;

// A parser whose room grows with its first text; the nesting limit stays.
dom::parser make_parser(std::size_t depth) {
  dom::parser p;
  if (p.allocate(0, depth) != simdjson::SUCCESS) std::abort();
  return p;
}

// One parser per thread: its buffers are kept for the next text of similar size.
// `extra_level` gives one more level of room (see parse_checked).
dom::parser& thread_parser(bool extra_level = false) {
  if (extra_level) {
    thread_local dom::parser roomy = make_parser(kMaxJsonDepth + 1);
    return roomy;
  }
  thread_local dom::parser parser = make_parser(kMaxJsonDepth);
  return parser;
}

// Levels of arrays and objects, the outermost counting one.
std::size_t container_depth(dom::element v) {
  std::size_t deepest = 0;
  if (v.type() == dom::element_type::ARRAY) {
    for (const dom::element item : dom::array(v)) deepest = std::max(deepest, container_depth(item));
  } else if (v.type() == dom::element_type::OBJECT) {
    for (const auto field : dom::object(v)) deepest = std::max(deepest, container_depth(field.value));
  } else {
    return 0;
  }
  return deepest + 1;
}

}  // namespace

Result<dom::element> parse_checked(std::string_view text, dom::parser& parser, dom::parser& roomy, bool padded) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return make_error("byte-order mark is not allowed at line 1 column 1");
  }
  dom::element root;
  auto error = parser.parse(text.data(), text.size(), !padded).get(root);
  if (error == simdjson::DEPTH_ERROR) {
    // The parser counts a plain value inside the deepest container as a level of its own, so
    // a text of exactly the limit in containers is refused; read it with one more level of
    // room and count the containers.
    error = roomy.parse(text.data(), text.size(), !padded).get(root);
    if (!error && container_depth(root) > kMaxJsonDepth) error = simdjson::DEPTH_ERROR;
  }
  if (error == simdjson::DEPTH_ERROR) return make_error("recursion limit exceeded");
  if (error) return make_error(std::string("invalid JSON: ") + simdjson::error_message(error));
  return root;
}

Result<dom::element> parse_checked(std::string_view text, dom::parser& parser, bool padded) {
  return parse_checked(text, parser, thread_parser(true), padded);
}

Result<dom::element> parse_checked(std::string_view text) { return parse_checked(text, thread_parser(), false); }

Result<dom::element> parse_checked(std::string_view text, bool padded) {
  return parse_checked(text, thread_parser(), padded);
}

void release_thread_parser_room() {
  thread_parser() = make_parser(kMaxJsonDepth);
  thread_parser(true) = make_parser(kMaxJsonDepth + 1);
}

SimdDocumentReader::SimdDocumentReader() : parser_(make_parser(kMaxJsonDepth)), roomy_(make_parser(kMaxJsonDepth + 1)) {}

Result<dom::element> SimdDocumentReader::read(std::string_view text) {
  if (!fit_parser_room(parser_, text.size())) return make_error("out of memory");
  return parse_checked(text, parser_, roomy_, false);
}

namespace {

// Sorts members by key, keeping the order of a repeated key's occurrences, and keeps the last
// of each; gives how many are kept.
std::size_t sort_unique(Member* members, std::size_t count, std::vector<std::string_view>* repeated) {
  const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
  if (count <= 16) {
    // Insertion sort: stable, and without the buffer stable_sort takes.
    for (std::size_t i = 1; i < count; ++i) {
      Member m = members[i];
      std::size_t j = i;
      for (; j > 0 && by_key(m, members[j - 1]); --j) members[j] = members[j - 1];
      members[j] = m;
    }
  } else {
    std::stable_sort(members, members + count, by_key);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (kept > 0 && members[kept - 1].key == members[i].key) {
      if (repeated) repeated->push_back(members[i].key);
      members[kept - 1] = members[i];  // the last occurrence wins
    } else {
      members[kept++] = members[i];
    }
  }
  return kept;
}

// Whether an object's members, in byte order of their keys and each once, equal the tree's fields.
bool same_members(const Member* members, std::size_t count, const nlohmann::json::object_t& fields) {
  if (count != fields.size()) return false;
  auto field = fields.begin();
  for (std::size_t i = 0; i < count; ++i, ++field) {
    if (field->first != members[i].key || !same_as_tree(members[i].value, field->second)) return false;
  }
  return true;
}

}  // namespace

bool keys_in_order(dom::object object) {
  bool first = true;
  std::string_view previous;
  for (const auto field : object) {
    if (!first && !key_less(previous, field.key)) return false;
    first = false;
    previous = field.key;
  }
  return true;
}

bool members_in_order(dom::object object, std::vector<Member>& out, std::vector<std::string_view>* repeated) {
  out.clear();
  bool sorted = true;
  for (const auto field : object) {
    if (!out.empty() && !key_less(out.back().key, field.key)) sorted = false;
    out.push_back(Member{field.key, field.value});
  }
  if (sorted) return true;
  out.resize(sort_unique(out.data(), out.size(), repeated));
  return false;
}

nlohmann::json tree_of(dom::element v) {
  switch (v.type()) {
    case dom::element_type::NULL_VALUE:
      return nullptr;
    case dom::element_type::BOOL:
      return bool(v);
    case dom::element_type::INT64: {
      const int64_t n = int64_t(v);
      if (n >= 0) return static_cast<uint64_t>(n);
      return n;
    }
    case dom::element_type::UINT64:
      return uint64_t(v);
    case dom::element_type::DOUBLE:
      return double(v);
    case dom::element_type::STRING:
      return std::string(std::string_view(v));
    case dom::element_type::ARRAY: {
      const dom::array array(v);
      nlohmann::json out = nlohmann::json::array();
      auto& items = out.get_ref<nlohmann::json::array_t&>();
      items.reserve(array.size());
      for (const dom::element item : array) items.push_back(tree_of(item));
      return out;
    }
    case dom::element_type::OBJECT: {
      nlohmann::json out = nlohmann::json::object();
      auto& fields = out.get_ref<nlohmann::json::object_t&>();
      for (const auto field : dom::object(v)) {
        // Stored objects come in key order, so each key usually goes at the end.
        auto hint = fields.end();
        if (!fields.empty() && !(std::prev(hint)->first < field.key)) hint = fields.lower_bound(field.key);
        if (hint != fields.end() && hint->first == field.key) {
          hint->second = tree_of(field.value);
        } else {
          fields.emplace_hint(hint, std::string(field.key), tree_of(field.value));
        }
      }
      return out;
    }
  }
  return nullptr;
}

bool same_as_tree(dom::element v, const nlohmann::json& tree) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case dom::element_type::NULL_VALUE:
      return tree.is_null();
    case dom::element_type::BOOL:
      return tree.is_boolean() && tree.get<bool>() == bool(v);
    case dom::element_type::INT64: {
      const int64_t n = int64_t(v);
      if (n >= 0) return tree.type() == T::number_unsigned && tree.get<uint64_t>() == static_cast<uint64_t>(n);
      return tree.type() == T::number_integer && tree.get<int64_t>() == n;
    }
    case dom::element_type::UINT64:
      return tree.type() == T::number_unsigned && tree.get<uint64_t>() == uint64_t(v);
    case dom::element_type::DOUBLE: {
      if (tree.type() != T::number_float) return false;
      const double x = double(v), y = tree.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case dom::element_type::STRING:
      return tree.is_string() && tree.get_ref<const std::string&>() == std::string_view(v);
    case dom::element_type::ARRAY: {
      if (!tree.is_array()) return false;
      const dom::array array(v);
      const auto& items = tree.get_ref<const nlohmann::json::array_t&>();
      if (array.size() != items.size()) return false;
      auto item = items.begin();
      for (const dom::element x : array) {
        if (!same_as_tree(x, *item++)) return false;
      }
      return true;
    }
    case dom::element_type::OBJECT: {
      if (!tree.is_object()) return false;
      const auto& fields = tree.get_ref<const nlohmann::json::object_t&>();
      const dom::object object(v);
      const std::size_t count = object.size();
      if (count < fields.size()) return false;  // fewer keys, even counting repeated ones
      if (count == fields.size()) {
        // Most objects come with their keys in order, each once: compared alongside the tree's.
        auto field = fields.begin();
        bool same = true;
        for (const auto member : object) {
          if (field->first != member.key || !same_as_tree(member.value, field->second)) {
            same = false;
            break;
          }
          ++field;
        }
        if (keys_in_order(object)) return same;
      }
      // Keys out of order or repeated: compared as sorted, the last of a repeated key counting.
      if (count <= 16) {
        Member members[16];
        std::size_t n = 0;
        for (const auto member : object) members[n++] = Member{member.key, member.value};
        return same_members(members, sort_unique(members, n, nullptr), fields);
      }
      std::vector<Member> members;
      members_in_order(object, members, nullptr);
      return same_members(members.data(), members.size(), fields);
    }
  }
  return false;
}

std::optional<dom::element> last_member(dom::object object, std::string_view key) {
  std::optional<dom::element> found;
  for (const auto field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

}  // namespace corvella
