#include "sync/stored_layout_split.h"

namespace corvella {
namespace {

// The line of `text` from `from` (its line feed excluded).
std::string_view line_at(std::string_view text, std::size_t from) {
  const std::size_t end = text.find('\n', from);
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

}  // namespace

std::optional<std::vector<std::string_view>> stored_list_items(std::string_view text) {
  std::vector<std::string_view> items;
  if (text == "[]") return items;
  constexpr std::string_view kOpen = "[\n", kClose = "\n  ]";
  if (text.size() < kOpen.size() + kClose.size() || !text.starts_with(kOpen) || !text.ends_with(kClose))
    return std::nullopt;
  // Every line between the brackets stands at least two levels deep; an item's first and last
  // lines stand exactly two levels deep (no text of JSON holds a raw line feed).
  const std::string_view body = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  constexpr std::size_t kIndent = 4;
  std::size_t open_at = std::string_view::npos;  // where the item being read began
  for (std::size_t at = 0; at <= body.size();) {
    const std::string_view line = line_at(body, at);
    const std::size_t next = at + line.size() + 1;
    const bool last_line = next > body.size();
    if (line.size() <= kIndent || line.substr(0, kIndent) != "    ") return std::nullopt;
    if (line[kIndent] == ' ') {  // inside an item
      if (open_at == std::string_view::npos) return std::nullopt;
      at = next;
      continue;
    }
    std::string_view token = line.substr(kIndent);
    if (last_line && token.back() == ',') return std::nullopt;
    if (!last_line) {
      if (token.back() != ',' && open_at == std::string_view::npos && token != "{" && token != "[")
        return std::nullopt;
    }
    if (open_at == std::string_view::npos) {
      if (token == "{" || token == "[") {
        open_at = at + kIndent;
      } else {
        if (!last_line) token.remove_suffix(1);
        items.push_back(token);
      }
    } else {
      if (!last_line) {
        if (token.back() != ',') return std::nullopt;
        token.remove_suffix(1);
      }
      if (token != "}" && token != "]") return std::nullopt;
      const std::size_t end = at + kIndent + 1;
      items.push_back(body.substr(open_at, end - open_at));
      open_at = std::string_view::npos;
    }
    at = next;
  }
  if (open_at != std::string_view::npos) return std::nullopt;
  return items;
}

std::optional<std::vector<std::pair<std::string_view, std::string_view>>> stored_object_members(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> members;
  if (text == "{}") return members;
  constexpr std::string_view kOpen = "{\n", kClose = "\n  }";
  if (text.size() < kOpen.size() + kClose.size() || !text.starts_with(kOpen) || !text.ends_with(kClose))
    return std::nullopt;
  // Every line between the braces stands at least two levels deep; a member's first line and
  // the last line of a value over several lines stand exactly two levels deep (no text of
  // JSON holds a raw line feed).
  const std::string_view body = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  constexpr std::size_t kIndent = 4;
  std::string_view open_key;                     // the member whose value is being read
  std::size_t open_at = std::string_view::npos;  // where that value began
  for (std::size_t at = 0; at <= body.size();) {
    const std::string_view line = line_at(body, at);
    const std::size_t next = at + line.size() + 1;
    const bool last_line = next > body.size();
    if (line.size() <= kIndent || line.substr(0, kIndent) != "    ") return std::nullopt;
    if (line[kIndent] == ' ') {  // inside a value
      if (open_at == std::string_view::npos) return std::nullopt;
      at = next;
      continue;
    }
    std::string_view token = line.substr(kIndent);
    // After every member but the last, a comma.
    auto take_comma = [&] {
      if (last_line == token.ends_with(',')) return false;
      if (!last_line) token.remove_suffix(1);
      return true;
    };
    if (open_at != std::string_view::npos) {  // the last line of a value over several lines
      if (!take_comma() || (token != "}" && token != "]")) return std::nullopt;
      members.emplace_back(open_key, body.substr(open_at, at + kIndent + 1 - open_at));
      open_at = std::string_view::npos;
      at = next;
      continue;
    }
    // A member's first line: its key, then its value, or the bracket that opens it.
    if (token.front() != '"') return std::nullopt;
    const std::size_t close = token.find_first_of("\"\\", 1);
    if (close == std::string_view::npos || token[close] != '"') return std::nullopt;
    const std::string_view key = token.substr(1, close - 1);
    if (token.substr(close + 1, 2) != ": ") return std::nullopt;
    if (const std::string_view opened = token.substr(close + 3); opened == "{" || opened == "[") {
      if (last_line) return std::nullopt;
      open_key = key;
      open_at = at + kIndent + close + 3;
      at = next;
      continue;
    }
    if (!take_comma()) return std::nullopt;
    const std::string_view value = token.substr(close + 3);
    if (value.empty()) return std::nullopt;
    members.emplace_back(key, value);
    at = next;
  }
  if (open_at != std::string_view::npos) return std::nullopt;
  return members;
}

}  // namespace corvella
