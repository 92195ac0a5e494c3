// The one upper-casing of ids: palette and colour ids are matched, and colour ids hashed,
// after it, so every program and computer must upper-case the same way.
#pragma once

#include <string>
#include <string_view>

namespace corvella {

// The full Unicode default case mapping (the root locale's: "ß" becomes "SS", "ǆ" "Ǆ", "ſ"
// "S", "ⅰ" "Ⅰ"), code point by code point. Bytes that are not well-formed UTF-8 are kept as
// they are.
std::string upper_case(std::string_view text);

// The same, appended to `out`.
void append_upper_case(std::string& out, std::string_view text);

}  // namespace corvella
