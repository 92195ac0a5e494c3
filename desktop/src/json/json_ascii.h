// JSON text made plain ASCII: a script engine keeps an ASCII text in one byte a character,
// where one non-ASCII character makes it keep the whole text in two.
#pragma once

#include <string>
#include <string_view>

namespace corvella {

// Appends valid JSON text (valid UTF-8) with every non-ASCII character written as a \uXXXX
// escape (a pair of them above U+FFFF); the value it reads as is unchanged.
void append_ascii_json(std::string& out, std::string_view json_text);

// The same for the text without its whitespace outside strings (written straight into `out`;
// made ASCII afterwards only when it holds a non-ASCII byte).
void append_compact_ascii_json(std::string& out, std::string_view json_text);

}  // namespace corvella
