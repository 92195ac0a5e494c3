/*
 * Picks links out of command lines and notifications and routes palette links through the inbox.
 * Notifications end in handle_palette_links, where the inbox decides between queueing a link and
 * immediate delivery.
 */
#include "links/deep_links.h"

#include <nlohmann/json.hpp>

namespace corvella {

std::vector<ParsedUrl> deep_link_urls(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return {};
  auto url = parse_url(arguments[0]);
  if (!url || url->scheme != kDeepLinkScheme) return {};
  return {*url};
}

bool is_palette_link(const ParsedUrl& url) {
  return equals_ascii_ci(url.scheme, kDeepLinkScheme) && url.host && equals_ascii_ci(*url.host, "import");
}

void handle_palette_links(PaletteLinkInbox& inbox, const PaletteLinkDelivery& deliver,
                          const std::vector<ParsedUrl>& urls) {
  for (const ParsedUrl& url : urls) {
    // Other URLs are skipped one by one, so they do not hold back palette links in the same batch.
    if (!is_palette_link(url)) continue;
    // The inbox's lock is held only inside offer(); delivery happens after it.
    if (inbox.offer(url.href) && deliver) deliver(url.href);
  }
}

void on_deep_link_event(PaletteLinkInbox& inbox, const PaletteLinkDelivery& deliver, std::string_view payload) {
  nlohmann::json parsed = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return;
  // URLs are collected before any is handled: if the third element is bad, the first two are not
  // delivered either.
  std::vector<ParsedUrl> urls;
  for (const auto& element : parsed) {
    if (!element.is_string()) return;
    auto url = parse_url(element.get<std::string>());
    if (!url) return;
    urls.push_back(*url);
  }
  handle_palette_links(inbox, deliver, urls);
}

}  // namespace corvella
