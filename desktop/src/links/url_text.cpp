/*
 * Turns one untrusted text into a normalised absolute URL, or into nothing once a part breaks a
 * rule. parse_url cuts the text in a fixed order: scheme, fragment, query, authority, path. Each
 * piece is then percent-encoded with the set for its place, and href is joined from the results at
 * the end. Whether the scheme is special steers the slashes, the host rules, the query set and the
 * empty path. The helpers keep no state, so calls do not affect one another.
 */
#include "links/url_text.h"

#include <cstdint>
#include <vector>

namespace corvella {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The -1 for schemes without a default never equals a parsed port (0 to 65535), so their ports are
// always written out.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// The path set contains the query set, and userinfo contains the path set, so a character added to
// query spreads to both. Fragment is a separate list. '%' below is in none of them, which leaves
// existing escapes as they are instead of turning "%20" into "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::c0) return false;
  if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

std::string encode(std::string_view text, EncodeSet set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape stays as literal text: "%41" becomes "A", while "%4" and
    // "%zz" pass through.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Segments are compared before encoding and with their escapes intact, so "%2E%2e" climbs a level
// just as ".." does.
bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") || equals_ascii_ci(s, "%2e%2e");
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // This also refuses a lone "[", so the length of at least two holds for the size() - 2 below.
    if (input.back() != ']') return std::nullopt;
    std::string out = "[";
    for (char c : input.substr(1, input.size() - 2)) {
      if (!(is_digit(c) || hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
      out += lower(c);
    }
    return out + "]";
  }
  // Other schemes keep the host's case and escapes; an empty host is accepted here, unlike for
  // special schemes.
  if (!special) {
    for (unsigned char c : input) {
      if (forbidden_host_char(c)) return std::nullopt;
    }
    return encode(input, EncodeSet::c0);
  }
  // Decoding comes before the check so that an escaped delimiter is caught: "a%2Fb" becomes "a/b"
  // and is refused. A '%' left after this single pass is refused too.
  std::string domain = percent_decode(input);
  if (domain.empty()) return std::nullopt;
  for (char& c : domain) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    c = lower(c);
  }
  return domain;
}

}  // namespace

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<ParsedUrl> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  for (char c : raw.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  ParsedUrl url;
  std::size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                              input[i] == '.')) {
    url.scheme += lower(input[i]);
    ++i;
  }
  if (i >= input.size() || input[i] != ':') return std::nullopt;
  ++i;
  const bool special = is_special(url.scheme);
  if (url.scheme == "file") return std::nullopt;  // never needed here
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  std::string rest = input.substr(i);
  // Fragment and query split off first.
  std::optional<std::string> fragment, query;
  // The fragment goes first because a '?' after '#' belongs to it. Both stay optional, so a bare
  // trailing "?" or "#" is kept in href.
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  if (auto mark = rest.find('?'); mark != std::string::npos) {
    query = rest.substr(mark + 1);
    rest.resize(mark);
  }

  std::string userinfo, port_text;
  std::string path;
  bool opaque = false;
  std::size_t p = 0;
  // Special schemes always have an authority, whatever number of slashes precedes it, even none;
  // others need exactly "//" first.
  if (special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/')) {
    while (p < rest.size() && is_slash(rest[p]) && (special || p < 2)) ++p;
    if (!special) p = 2;
    std::size_t auth_end = p;
    while (auth_end < rest.size() && !is_slash(rest[auth_end])) ++auth_end;
    std::string authority = rest.substr(p, auth_end - p);
    p = auth_end;
    // The last '@' ends the userinfo; earlier ones are encoded, so "a@b@host" gives user "a%40b"
    // and host "host".
    if (auto at = authority.rfind('@'); at != std::string::npos) {
      std::string info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto colon = info.find(':');
      std::string user = info.substr(0, colon);
      userinfo = encode(user, EncodeSet::userinfo);
      if (colon != std::string::npos) {
        std::string pass = encode(info.substr(colon + 1), EncodeSet::userinfo);
        // An empty password loses its colon: "user:@host" is written as "user@host".
        if (!pass.empty()) userinfo += ":" + pass;
      }
    }
    std::string host_text = authority;
    std::size_t bracket_end = authority.rfind(']');
    std::size_t colon = authority.rfind(':');
    // A colon inside brackets belongs to the address: "[::1]" has no port, "[::1]:8080" has port
    // 8080.
    if (colon != std::string::npos && (bracket_end == std::string::npos || colon > bracket_end)) {
      host_text = authority.substr(0, colon);
      std::string digits = authority.substr(colon + 1);
      for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
      }
      if (!digits.empty()) {
        std::uint32_t value = 0;
        for (char c : digits) {
          value = value * 10 + static_cast<std::uint32_t>(c - '0');
          // Checking after every digit keeps the value far from overflowing however many digits
          // come. Leading zeros vanish: "0080" gives 80.
          if (value > 65535) return std::nullopt;
        }
        if (static_cast<int>(value) != default_port(url.scheme)) port_text = std::to_string(value);
      }
    }
    // Only a non-special URL may lack a host, and then it may carry neither userinfo nor port.
    if (host_text.empty() && (!userinfo.empty() || !port_text.empty())) return std::nullopt;
    auto host = parse_host(host_text, special);
    if (!host) return std::nullopt;
    url.host = *host;
  } else {
    opaque = rest.empty() || rest[0] != '/';
  }

  if (opaque) {
    path = encode(rest, EncodeSet::c0);
  } else {
    // Hierarchical path: segments, with "." and ".." resolved.
    std::vector<std::string> segments;
    std::string_view tail = std::string_view(rest).substr(p);
    if (!tail.empty()) {
      tail.remove_prefix(1);  // the leading slash
      for (;;) {
        std::size_t next = 0;
        while (next < tail.size() && !is_slash(tail[next])) ++next;
        std::string_view segment = tail.substr(0, next);
        bool last = next >= tail.size();
        if (is_double_dot(segment)) {
          if (!segments.empty()) segments.pop_back();
          // A final dot segment leaves an empty one to keep the trailing slash: "/a/b/.." becomes
          // "/a/". At the root, ".." removes nothing.
          if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
          if (last) segments.emplace_back();
        } else {
          segments.push_back(encode(segment, EncodeSet::path));
        }
        if (last) break;
        tail.remove_prefix(next + 1);
      }
    } else if (special) {
      segments.emplace_back();
    }
    for (const std::string& s : segments) path += "/" + s;
  }

  url.href = url.scheme + ":";
  if (url.host) {
    url.href += "//";
    if (!userinfo.empty()) url.href += userinfo + "@";
    url.href += *url.host;
    if (!port_text.empty()) url.href += ":" + port_text;
  } else if (!opaque && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path such as "//a" would be read back as an authority, so "x:/.//a" keeps
    // its "/.".
    url.href += "/.";
  }
  url.href += path;
  if (query) url.href += "?" + encode(*query, special ? EncodeSet::special_query : EncodeSet::query);
  if (fragment) url.href += "#" + encode(*fragment, EncodeSet::fragment);
  return url;
}

}  // namespace corvella
