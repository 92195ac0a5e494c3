// URL parsing and serialisation by the WHATWG URL rules, for the texts the desktop program
// receives from outside: palette links on a command line and the web view's navigations.
// Covers absolute URLs (no base URL); hosts of special schemes are lower-cased and
// percent-decoded but not converted to IDNA or parsed as IPv4 numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvella {

struct ParsedUrl {
  std::string scheme;               // lower case, without ":"
  std::optional<std::string> host;  // absent when the URL has no authority
  std::string href;                 // the serialisation
};

// None when the text is not a valid absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view text);

// ASCII case-insensitive equality.
bool equals_ascii_ci(std::string_view a, std::string_view b);

}  // namespace corvella
