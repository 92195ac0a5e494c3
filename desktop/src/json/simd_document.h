// JSON text read with simdjson under the strictness rules of json_reader.h (no byte-order
// mark, valid UTF-8, nesting at most kMaxJsonDepth), kept in simdjson's parsed form: walked
// in place, compared with a tree, or made into one where a tree is needed.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "base/result.h"
#include "json/simd_reader.h"

namespace corvella {

// Reads one JSON value that fills the whole text under the rules. `padded`: kJsonTextPadding
// readable bytes follow the text (it is then read in place). The value lives in `parser`, or
// for a text nested exactly to the limit in `roomy` (a parser with one more level of room),
// until that parser reads its next text.
Result<simdjson::dom::element> parse_checked(std::string_view text, simdjson::dom::parser& parser,
                                             simdjson::dom::parser& roomy, bool padded);
// The same with this thread's parsers.
Result<simdjson::dom::element> parse_checked(std::string_view text, simdjson::dom::parser& parser, bool padded);
Result<simdjson::dom::element> parse_checked(std::string_view text);
// The same, the text read in place when it is followed by the parser's padding.
Result<simdjson::dom::element> parse_checked(std::string_view text, bool padded);

// Gives back the room this thread's parsers grew to for their largest text (what they read is
// then gone). Readers that keep nothing of the parse call it after a text of megabytes: a
// parser's room is about 14 bytes for each byte of its largest text, far more than the text.
void release_thread_parser_room();

// Hands a parser's room back after a text of megabytes (its room grows with the largest text
// it has read) once the next text is far smaller; false when that room cannot be had.
template <class Parser>
bool fit_parser_room(Parser& parser, std::size_t next_text_size) {
  constexpr std::size_t kKeptRoom = std::size_t{1} << 20;
  if (parser.capacity() <= kKeptRoom || next_text_size >= parser.capacity() / 4) return true;
  // A DOM parser's document (its tape and strings, most of its room) is sized apart.
  if constexpr (requires { parser.doc.allocate(std::size_t{0}); }) {
    if (parser.doc.allocate(0) != simdjson::SUCCESS) return false;
  }
  return parser.allocate(next_text_size, parser.max_depth()) == simdjson::SUCCESS;
}

// Reads texts one after another with parsers of its own, keeping their buffers for the next
// text; what a read gives stays valid until the next read.
class SimdDocumentReader {
 public:
  SimdDocumentReader();
  Result<simdjson::dom::element> read(std::string_view text);

 private:
  simdjson::dom::parser parser_;
  simdjson::dom::parser roomy_;
};

// One member of an object.
struct Member {
  std::string_view key;
  simdjson::dom::element value;
};

// Byte order of keys; most keys of a store differ in their first byte.
inline bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// The members of an object in byte order of their keys, each key once (its last value);
// true when they came so. `repeated` receives the keys given more than once.
bool members_in_order(simdjson::dom::object object, std::vector<Member>& out, std::vector<std::string_view>* repeated);

// Whether the object's keys come in byte order, each once.
bool keys_in_order(simdjson::dom::object object);

// Appends the value in the stored layout as it stands `level` levels deep: exactly the bytes
// the pretty writer gives for its tree at that level.
void append_stored_layout(std::string& out, simdjson::dom::element value, std::size_t level);

// The value as a tree: numbers keep their kind (unsigned for integers from 0, signed below 0,
// float); a repeated key keeps its last value.
nlohmann::json tree_of(simdjson::dom::element value);

// Whether tree_of(value) equals `tree` down to number kinds (1, 1.0 and -0.0 differ), so that
// both are written as the same text.
bool same_as_tree(simdjson::dom::element value, const nlohmann::json& tree);

// The value of the last member named `key` (a repeated key keeps its last value), else nothing.
std::optional<simdjson::dom::element> last_member(simdjson::dom::object object, std::string_view key);

}  // namespace corvella
