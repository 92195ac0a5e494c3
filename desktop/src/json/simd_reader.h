// Reading JSON text with simdjson under the strictness rules of json_reader.h (no byte-order
// mark, valid UTF-8, nesting at most kMaxJsonDepth, duplicate keys reported, number kinds
// kept): an object's members as texts in the stored layout, and values as trees.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/json_reader.h"

namespace corvella {

// One member of an object: its key and where its value's text lies in ObjectTexts::text.
struct MemberText {
  std::string key;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// An object read member by member. Each value's text is written in the stored layout as it
// stands one level deep (exactly the bytes the pretty writer gives for it at that level).
struct ObjectTexts {
  std::string text;
  // The values lie in the text that was read (it is exactly the stored layout of its members);
  // `text` is then empty.
  bool in_place = false;
  std::vector<MemberText> members;  // keys in byte order, each once (its last occurrence)
  std::vector<DuplicateKey> duplicates;

  std::string_view value_text(const MemberText& m) const { return std::string_view(text).substr(m.offset, m.size); }
};

// Reads one JSON object that fills the whole text (only space, tab, CR and LF around it).
// Fails on any breach of the rules, on a value that is not an object, and on numbers beyond
// the 64-bit integers or the doubles (which this system never writes).
Result<ObjectTexts> read_object_texts(std::string_view text);  // never in place

// Readable zero bytes a padded text has after its end (the parser reads that far ahead).
inline constexpr std::size_t kJsonTextPadding = 64;

// read_object_texts for a text followed by kJsonTextPadding readable bytes when `padded` (it
// is then read without a copy). A text that is exactly the stored layout of its members (as
// this system writes the store) gives its values in place: no text of their own is made.
Result<ObjectTexts> read_object_texts(std::string_view text, bool padded);

// Where each member's value lies in `text` when the text is exactly the stored layout of a
// JSON object that read_object_texts accepts, found without reading the whole text at once: it
// is read in runs of about `run_size` bytes (each member, and runs of the items of a list one
// level deep). Nothing when the text is anything else (read_object_texts then tells what it is).
// The runs are read on up to `threads` threads at once (the same answer on any number).
std::optional<std::vector<MemberText>> stored_layout_spans_in_runs(std::string_view text, std::size_t run_size,
                                                                  std::size_t threads = 1);

// The threads the store's own long texts are checked on (stored_layout_spans_in_runs).
std::size_t run_check_threads();

// For a process that reads one long store once and ends (the tool): from then on
// read_object_texts looks for the stored layout of a text of kLongStoredText bytes and more run
// by run first (runs of kStoredTextRun bytes, on run_check_threads() threads), instead of
// parsing it whole. A process that has never parsed such a text pays more for the parser's
// fresh memory than for the parse; one that reads its store again and again keeps that memory
// and parses faster whole. Small runs keep each thread's parser buffers small (their memory is
// fresh in each thread).
void read_long_texts_in_runs();
inline constexpr std::size_t kLongStoredText = std::size_t{2} << 20;
inline constexpr std::size_t kStoredTextRun = std::size_t{64} << 10;

// Reads a text as read_object_texts does and writes the compact text of the object made of
// the members named in `keys` that it holds ({"key":value,...}, keys in byte order; the same
// bytes as its stored text without whitespace) to `sink`, in pieces of about 64 kB. Nothing
// is written when the text breaks a rule or is not a JSON object with at least one member.
// `padded`: kJsonTextPadding readable bytes follow the text (it is then read in place). A text
// of `in_runs_from` bytes and more in the stored layout is checked run by run (as
// stored_layout_spans_in_runs) and its members' texts written without their whitespace: for
// the tool's one read of a long store, whose whole parse would take several times the text's
// size in fresh memory.
inline constexpr std::size_t kLongTextAnsweredInRuns = std::size_t{16} << 20;
Status write_members_compact(std::string_view text, bool padded, const std::vector<std::string>& keys,
                             const std::function<void(std::string_view)>& sink,
                             std::size_t in_runs_from = kLongTextAnsweredInRuns);

// Reads one JSON value into a tree: numbers keep their kind (unsigned for integers from 0,
// signed below 0, float); a repeated key keeps its last value.
Result<nlohmann::json> read_json_tree(std::string_view text);

// The text without whitespace outside strings: for text in the stored layout, the compact
// form of the same value. `text` must be valid JSON. The result lives in `scratch`.
std::string_view json_without_whitespace(std::string_view text, std::string& scratch);

// The same for a long text in the stored layout, handed to `sink` in pieces cut after line
// breaks (never inside a string), so that no copy of the whole text is made.
void json_without_whitespace_in_pieces(std::string_view text, const std::function<void(std::string_view)>& sink);

}  // namespace corvella
