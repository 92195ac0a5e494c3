// The navigation guard: the bar's web view stays on the embedded page, a local development
// or IPC host, or a blank page; every other top-level navigation is refused and recorded.
#pragma once

#include <string_view>

#include "links/url_text.h"

namespace corvella {

// The rule on a parsed URL; reads nothing else.
bool is_allowed_navigation(const ParsedUrl& url);

// The view's callback: true lets the navigation go on; a refusal writes one warn record.
bool navigation_guard(std::string_view uri);

}  // namespace corvella
