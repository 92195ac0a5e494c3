// The exact JSON text this system writes: two-space indent, keys in byte order at every
// level, fixed escapes and float forms (pretty), and the same without whitespace (compact).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

// The layout of stored files: "{", members on their own lines indented by two spaces per
// level, `": "` after keys, LF line ends, no final line feed; `{}` and `[]` when empty.
// Fails only when a text is not valid UTF-8.
Result<std::string> write_json_pretty(const nlohmann::json& value);

// The same tokens with no whitespace at all (fingerprints, command replies).
Result<std::string> write_json_compact(const nlohmann::json& value);

// Compact text that never fails: invalid UTF-8 in texts is replaced by U+FFFD.
std::string compact_json_text(const nlohmann::json& value);

// Appends `value` in the pretty layout as if it stood `level` levels deep (its own lines
// indented accordingly). Returns false when a text is not valid UTF-8.
bool append_json_pretty(std::string& out, const nlohmann::json& value, std::size_t level);

// Told what a long text holds so far while it is still being written: about every `every`
// bytes, `report` gets the whole string up to where the writer stands (for a caller that
// passes the text on while the rest is made).
struct JsonProgress {
  std::size_t every = 0;
  std::function<void(std::string_view written)> report;
};

// append_json_pretty, telling `progress` (when given) as it goes.
bool append_json_pretty(std::string& out, const nlohmann::json& value, std::size_t level, const JsonProgress* progress);

// append_json_pretty for a long list: its items written in runs, `parts` at once on threads
// of their own, put together in order (the same bytes). Writing a long list walks many
// scattered tree nodes and waits on memory more than it computes; runs walked at once wait
// together. Each run is put in place as soon as it and those before it are written, and
// `progress` told (about every `progress->every` bytes) while later runs are still being made.
bool append_json_pretty_in_parts(std::string& out, const nlohmann::json& list, std::size_t level, std::size_t parts,
                                 const JsonProgress* progress);

// A float in the stored form: shortest round-trip digits, "5.0", "12.5", "0.001234",
// "1e16", "1.5e-7", "-0.0"; "null" when not finite.
std::string format_json_float(double value);

// Appends `text` as a quoted JSON string with the stored escapes. Returns false (and
// appends nothing) when `text` is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// Appends the line break and indent the pretty layout puts before a value `level` levels deep.
void append_json_newline(std::string& out, std::size_t level);

}  // namespace corvella
