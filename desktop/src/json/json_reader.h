// Strict reading of JSON text: the rules every stored file and record text must meet
// (no byte-order mark, valid UTF-8, bounded nesting, number kinds kept, duplicate keys reported).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

// Deepest nesting of arrays and objects accepted; the outermost value counts as level 1.
inline constexpr std::size_t kMaxJsonDepth = 127;

// One JSON pointer token, escaped ("~" as "~0", "/" as "~1").
std::string json_pointer_token(std::string_view raw);

// A key that occurred more than once in one object of the text. `object_path` is the
// JSON pointer of the object ("" for the outermost one). The parsed value keeps the last.
struct DuplicateKey {
  std::string object_path;
  std::string key;
};

struct ParsedJson {
  nlohmann::json value;
  std::vector<DuplicateKey> duplicates;
};

// Parses one JSON value that fills the whole text (only space, tab, CR and LF around it).
// Numbers keep their kind: unsigned, signed or float (integers beyond 64 bits become floats).
// Errors carry the line and column where reading stopped.
Result<ParsedJson> parse_json_strict(std::string_view text);

// The same, without the duplicate report (the last occurrence of a key wins).
Result<nlohmann::json> parse_json(std::string_view text);


// Levels of arrays and objects in a value (a number or a text is 0, [] is 1). Counted without
// recursion, so a value of any depth can be measured.
std::size_t json_nesting_depth(const nlohmann::json& value);

// "line L column C" (both from 1) of a byte offset in the text.
std::string json_text_position(std::string_view text, std::size_t offset);

// Offset just past the value that a JSON pointer names in valid JSON text (for a key given
// twice, its last occurrence); the end of the text when the pointer names nothing.
std::size_t json_value_end(std::string_view text, std::string_view pointer);

}  // namespace corvella
