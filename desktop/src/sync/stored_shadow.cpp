#include "sync/stored_shadow.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "json/json_writer.h"
#include "json/simd_reader.h"

namespace corvella {
namespace {

using Json = nlohmann::json;
using EntryFacts = StoredShadow::EntryFacts;

// What an entry's text holds, by the text: a function of that text alone. Each is stamped
// with the last reading that used it, so entries written over are dropped in time.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
struct Remembered {
  std::shared_ptr<const EntryFacts> facts;
  std::uint64_t reading = 0;
};
struct FactsMemo {
  std::mutex mutex;
  std::unordered_map<std::string, Remembered, TextHash, std::equal_to<>> by_text;
  std::uint64_t reading = 0;
};
FactsMemo& facts_memo() {
  static FactsMemo memo;
  return memo;
}

// A new reading of `count` entries: past a few shadows' worth, entries no recent reading used
// are dropped.
void begin_reading(std::size_t count) {
  constexpr std::uint64_t kKeptReadings = 8;
  FactsMemo& memo = facts_memo();
  std::lock_guard<std::mutex> guard(memo.mutex);
  ++memo.reading;
  if (memo.by_text.size() <= 4 * count + 64) return;
  std::erase_if(memo.by_text, [&](const auto& item) { return item.second.reading + kKeptReadings < memo.reading; });
  if (memo.by_text.size() > 4 * kKeptReadings * count + 64) memo.by_text.clear();
}

EntryFacts read_entry(std::string_view text) {
  EntryFacts facts;
  Result<Json> tree = read_json_tree(text);
  if (!tree) return facts;
  Result<ShadowState> state = shadow_state_from_json(*tree);
  if (!state) return facts;
  facts.state = std::move(state).value();
  std::string written;
  facts.canonical = append_json_pretty(written, shadow_state_to_json(*facts.state), 2) && written == text;
  return facts;
}

std::shared_ptr<const EntryFacts> facts_of(std::string_view text) {
  FactsMemo& memo = facts_memo();
  {
    std::lock_guard<std::mutex> guard(memo.mutex);
    if (auto it = memo.by_text.find(text); it != memo.by_text.end()) {
      it->second.reading = memo.reading;
      return it->second.facts;
    }
  }
  auto facts = std::make_shared<const EntryFacts>(read_entry(text));
  std::lock_guard<std::mutex> guard(memo.mutex);
  memo.by_text.try_emplace(std::string(text), Remembered{facts, memo.reading});
  return facts;
}

// The line of `text` from `from` (its line feed excluded).
std::string_view line_at(std::string_view text, std::size_t from) {
  const std::size_t end = text.find('\n', from);
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

}  // namespace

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

StoredShadow StoredShadow::from_tree(const Json* value) {
  StoredShadow out;
  out.present_ = value != nullptr;
  if (!value) return out;
  Result<std::map<std::string, ShadowState>> read = shadow_map_from_json(*value);
  if (!read) {
    out.unreadable_ = !value->empty();
    return out;
  }
  out.owned_ = std::make_shared<const std::map<std::string, ShadowState>>(std::move(read).value());
  out.entries_.reserve(out.owned_->size());
  for (const auto& [id, state] : *out.owned_)
    out.entries_.push_back(Entry{id, {}, std::make_shared<const EntryFacts>(EntryFacts{state, false})});
  return out;
}

StoredShadow StoredShadow::from_text(std::optional<std::string_view> text) {
  if (!text) return from_tree(nullptr);
  auto as_tree = [&] {
    Result<Json> tree = read_json_tree(*text);
    const Json value = tree ? std::move(tree).value() : Json(nullptr);
    return from_tree(&value);
  };
  auto members = stored_object_members(*text);
  if (!members) return as_tree();
  for (std::size_t i = 1; i < members->size(); ++i)
    if (!((*members)[i - 1].first < (*members)[i].first)) return as_tree();
  StoredShadow out;
  out.present_ = true;
  begin_reading(members->size());
  out.entries_.reserve(members->size());
  for (const auto& [id, value] : *members) {
    std::shared_ptr<const EntryFacts> facts = facts_of(value);
    if (!facts->state) {  // one entry that is no shadow state makes the whole unreadable
      out.entries_.clear();
      out.unreadable_ = true;
      return out;
    }
    out.entries_.push_back(Entry{id, value, std::move(facts)});
  }
  return out;
}

const StoredShadow::Entry* StoredShadow::entry(std::string_view id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const Entry& e, std::string_view key) { return e.id < key; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

const ShadowState* StoredShadow::stored(std::string_view id) const {
  const Entry* e = entry(id);
  return e ? &*e->facts->state : nullptr;
}

const ShadowState* StoredShadow::find(std::string_view id) const {
  if (auto it = changes_.find(id); it != changes_.end()) return it->second ? &*it->second : nullptr;
  return stored(id);
}

void StoredShadow::set(const std::string& id, ShadowState state) { changes_.insert_or_assign(id, std::move(state)); }

void StoredShadow::erase(const std::string& id) { changes_.insert_or_assign(id, std::nullopt); }

template <class Visit>
void StoredShadow::each(Visit&& visit) const {
  auto change = changes_.begin();
  auto changes_before = [&](std::string_view id, bool through) {
    for (; change != changes_.end(); ++change) {
      const std::string_view at = change->first;
      if (!(at < id || (through && at == id))) break;
      if (change->second) visit(at, *change->second, nullptr);
    }
  };
  for (const Entry& e : entries_) {
    changes_before(e.id, false);
    if (change != changes_.end() && std::string_view(change->first) == e.id) {
      changes_before(e.id, true);
      continue;
    }
    visit(e.id, *e.facts->state, &e);
  }
  for (; change != changes_.end(); ++change)
    if (change->second) visit(std::string_view(change->first), *change->second, nullptr);
}

Result<std::string> StoredShadow::text() const {
  std::string out;
  std::size_t room = 8;
  for (const Entry& e : entries_) room += e.id.size() + e.text.size() + 12;
  out.reserve(room + changes_.size() * 160);
  out += '{';
  bool any = false, valid = true;
  each([&](std::string_view id, const ShadowState& state, const Entry* e) {
    if (!valid) return;
    if (any) out += ',';
    any = true;
    append_json_newline(out, 2);
    valid = append_json_string(out, id);
    out += ": ";
    if (e && e->facts->canonical)
      out += e->text;
    else
      valid = valid && append_json_pretty(out, shadow_state_to_json(state), 2);
  });
  if (!valid) return make_error("invalid UTF-8 in a text value");
  if (!any) return std::string("{}");
  append_json_newline(out, 1);
  out += '}';
  return out;
}

Json StoredShadow::tree() const {
  Json out = Json::object();
  each([&](std::string_view id, const ShadowState& state, const Entry*) {
    out[std::string(id)] = shadow_state_to_json(state);
  });
  return out;
}

}  // namespace corvella
