/*
 * Decides whether the web view may follow a URI, using a fixed list of schemes and hosts.
 */
#include "links/navigation_guard.h"

#include <string>

#include "shell/web_shell.h"
#include "storage/diagnostics.h"

namespace corvella {

bool is_allowed_navigation(const ParsedUrl& url) {
  // Other about pages, such as about:srcdoc, are refused.
  if (url.scheme == "about") return url.href == "about:blank";
  if (url.scheme == kAssetScheme) return true;
  if (url.scheme == "http" || url.scheme == "https") {
    return url.host && (*url.host == "localhost" || *url.host == "ipc.localhost");
  }
  return false;
}

bool navigation_guard(std::string_view uri) {
  auto url = parse_url(uri);
  // A URI that does not parse is refused too, and logged as it came.
  if (url && is_allowed_navigation(*url)) return true;
  log_record(LogLevel::warn, "app_lib", __LINE__,
             "Refused to navigate away from the bar: " + (url ? url->href : std::string(uri)));
  return false;
}

}  // namespace corvella
