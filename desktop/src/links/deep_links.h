// Deep links and palette links: which command lines carry a link, which URLs are palette
// links, and their hand-off to the page through the inbox (queued until the page is ready,
// then delivered at once).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "links/palette_inbox.h"
#include "links/url_text.h"

namespace corvella {

inline constexpr const char* kDeepLinkScheme = "corvella";

// The deep-link rule on a command line without the program's path: exactly one argument
// that parses as a URL of the registered scheme. Empty when the command line carries none.
std::vector<ParsedUrl> deep_link_urls(const std::vector<std::string>& arguments);

// A palette link: scheme "corvella" and host "import", both without regard to ASCII case.
bool is_palette_link(const ParsedUrl& url);

// Delivers one accepted link text to the page: show and focus the bar, emit `palette-link`.
using PaletteLinkDelivery = std::function<void(const std::string& link)>;

// The single entry for arriving URLs: palette links are queued in the inbox before the page
// is ready (at most 8), delivered through `deliver` afterwards; others are skipped.
void handle_palette_links(PaletteLinkInbox& inbox, const PaletteLinkDelivery& deliver,
                          const std::vector<ParsedUrl>& urls);

// The new-URL notification's payload: a JSON array of URL texts. Anything else, or one
// element that is not a URL text, drops the whole notification.
void on_deep_link_event(PaletteLinkInbox& inbox, const PaletteLinkDelivery& deliver, std::string_view payload);

}  // namespace corvella
