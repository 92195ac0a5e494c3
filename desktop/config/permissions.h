// The page's permission set: which built-in shell operations the page in window
// `main` may call, checked by the shell on every built-in call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvella {

// One grant: an operation ("area|name"), for the local page only, on the windows
// whose labels match one of the patterns.
struct Grant {
  std::string operation;
  bool local_only = true;
  std::vector<std::string> windows;
};

// Every grant, duplicates included (an operation granted twice appears twice).
const std::vector<Grant>& permission_grants();

// Number of distinct granted operations.
std::size_t granted_operation_count();

// Where the calling page comes from: the embedded files, or anything else.
enum class CallerContext { Local, Remote };

// True when some grant of `operation` covers the caller's context and window.
bool operation_allowed(std::string_view operation, CallerContext context, std::string_view window_label);

// Window patterns: '*' matches any run of characters, '?' one character.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// The text a refused call rejects with.
std::string permission_refusal(std::string_view operation, std::string_view window_label);

}  // namespace corvella
