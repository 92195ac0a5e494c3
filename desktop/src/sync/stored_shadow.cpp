/*
 * Keeps the shadow as a sorted list of stored entries with a separate map of changes laid over it.
 * Text that splits into entries in ascending key order is borrowed as it stands; other text goes
 * through a JSON tree, and the object then owns the ids itself. Lookups ask the changes first and
 * the stored entries second, while text() and tree() walk both sorted sequences through each().
 */
#include "sync/stored_shadow.h"

#include <algorithm>
#include <cstdint>

#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "sync/facts_by_text.h"
#include "sync/stored_layout_split.h"

namespace corvella {
namespace {

using Json = nlohmann::json;
using EntryFacts = StoredShadow::EntryFacts;

// What an entry's text holds, by the text.
FactsByText<EntryFacts>& remembered_entries() {
  static FactsByText<EntryFacts> memo;
  return memo;
}

// Writes the state out again at depth 2 and compares bytes. An entry laid out differently still
// yields its state but is not canonical, so text() writes it anew instead of copying it.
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

}  // namespace


StoredShadow StoredShadow::from_tree(const Json* value) {
  StoredShadow out;
  out.present_ = value != nullptr;
  if (!value) return out;
  Result<std::map<std::string, ShadowState>> read = shadow_map_from_json(*value);
  if (!read) {
    // When reading fails, null, {} and [] count as empty and leave the flag off. A number or a
    // string, even "", sets it, because empty() answers false for them.
    out.unreadable_ = !value->empty();
    return out;
  }
  // The ids in entries_ are views of this map's keys. Sharing the map keeps those views valid when
  // the shadow is copied or moved, and its order gives the byte order that entry() relies on.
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
  // entry() searches by halves, so the keys must rise strictly. Keys "b", "a" or a repeated "a"
  // send the text through the tree instead.
  for (std::size_t i = 1; i < members->size(); ++i)
    if (!((*members)[i - 1].first < (*members)[i].first)) return as_tree();
  StoredShadow out;
  out.present_ = true;
  remembered_entries().begin_reading(members->size());
  out.entries_.reserve(members->size());
  for (const auto& [id, value] : *members) {
    std::shared_ptr<const EntryFacts> facts = remembered_entries().facts_of(value, read_entry);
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

// The dereference holds because from_text gives up at an entry without a state and from_tree fills
// in one for each entry it adds.
const ShadowState* StoredShadow::stored(std::string_view id) const {
  const Entry* e = entry(id);
  return e ? &*e->facts->state : nullptr;
}

const ShadowState* StoredShadow::find(std::string_view id) const {
  // An erased id is found here with no state and answers null; it must not fall through to the
  // stored entry.
  if (auto it = changes_.find(id); it != changes_.end()) return it->second ? &*it->second : nullptr;
  return stored(id);
}

void StoredShadow::set(const std::string& id, ShadowState state) { changes_.insert_or_assign(id, std::move(state)); }

// Leaves a mark without a state. Taking the id out of changes_ instead would let the stored entry
// show through again.
void StoredShadow::erase(const std::string& id) { changes_.insert_or_assign(id, std::nullopt); }

// Merges two sorted sequences. With entries a and c, and changes that set b and erase c, it visits
// a, then b, and skips c. A changed state comes with a null entry, which tells text() that there
// is no stored text to copy.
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
  // An estimate that saves regrowing the string; the result is the same if it falls short.
  for (const Entry& e : entries_) room += e.id.size() + e.text.size() + 12;
  out.reserve(room + changes_.size() * 160);
  out += '{';
  bool any = false, valid = true;
  each([&](std::string_view id, const ShadowState& state, const Entry* e) {
    // each() cannot be stopped early, so after a failure the remaining visits return at once.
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
  // Entries at depth 2 and the closing brace at depth 1 form the layout that stored_object_members
  // splits on the next reading.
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
