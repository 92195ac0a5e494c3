#include "sync/palette_entries.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "storage/content_hash.h"
#include "storage/store_file.h"

namespace corvella {
namespace {

using Json = nlohmann::json;

// Facts by the palette text they were read from: a function of that text alone. Each is
// stamped with the last reading of a list that used it, so that palettes edited away are
// dropped while the lists of a few stores in one process stay remembered.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
struct Remembered {
  std::shared_ptr<const PaletteFacts> facts;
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

std::shared_ptr<const PaletteFacts> remembered_facts(std::string_view text) {
  FactsMemo& memo = facts_memo();
  std::lock_guard<std::mutex> guard(memo.mutex);
  auto it = memo.by_text.find(text);
  if (it == memo.by_text.end()) return nullptr;
  it->second.reading = memo.reading;
  return it->second.facts;
}

void remember_facts(std::string_view text, std::shared_ptr<const PaletteFacts> facts) {
  FactsMemo& memo = facts_memo();
  std::lock_guard<std::mutex> guard(memo.mutex);
  memo.by_text.try_emplace(std::string(text), Remembered{std::move(facts), memo.reading});
}

// A new reading of a list of `count` palettes: past a few lists' worth, facts that no
// reading of the last few used are dropped.
void begin_facts_reading(std::size_t count) {
  constexpr std::uint64_t kKeptReadings = 8;
  FactsMemo& memo = facts_memo();
  std::lock_guard<std::mutex> guard(memo.mutex);
  ++memo.reading;
  if (memo.by_text.size() <= 4 * count + 64) return;
  std::erase_if(memo.by_text, [&](const auto& item) { return item.second.reading + kKeptReadings < memo.reading; });
  if (memo.by_text.size() > 4 * kKeptReadings * count + 64) memo.by_text.clear();
}

// The line of `text` from `from` (its line feed excluded).
std::string_view line_at(std::string_view text, std::size_t from) {
  const std::size_t end = text.find('\n', from);
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

}  // namespace

PaletteFacts palette_facts(const Json& entry) {
  PaletteFacts facts;
  if (entry.is_object()) {
    if (auto it = entry.find("id"); it != entry.end() && it->is_string()) facts.id = it->get<std::string>();
    if (auto it = entry.find("name"); it != entry.end() && it->is_string()) facts.name = it->get<std::string>();
    auto deleted = entry.find("deleted");
    facts.live = !(deleted != entry.end() && deleted->is_boolean() && deleted->get<bool>());
  }
  facts.shape = palette_shape(entry);
  std::vector<SyncableColor> colors;
  if (entry.is_object())
    if (auto it = entry.find("colors"); it != entry.end())
      if (Result<std::vector<SyncableColor>> read = syncable_colors_from_json(*it)) colors = std::move(read).value();
  facts.hash = template_content_hash(facts.name, colors);
  facts.colour_count = colors.size();
  return facts;
}

const PaletteFacts& PaletteEntry::facts() {
  if (facts_) return *facts_;
  if (from_text_) {
    if ((facts_ = remembered_facts(text_))) return *facts_;
    facts_ = std::make_shared<const PaletteFacts>(palette_facts(tree()));
    remember_facts(text_, facts_);
    return *facts_;
  }
  facts_ = std::make_shared<const PaletteFacts>(palette_facts(tree()));
  return *facts_;
}

const Json& PaletteEntry::tree() {
  if (!tree_) {
    // The text was written by this system's writer from a valid value, so it reads back.
    Result<Json> read = read_json_tree(text_);
    tree_ = read ? std::move(read).value() : Json(nullptr);
  }
  return *tree_;
}

Json& PaletteEntry::tree_to_change() {
  (void)tree();
  from_text_ = false;
  text_ = {};
  facts_.reset();
  return *tree_;
}

Json PaletteEntry::take_tree() {
  Json out = std::move(tree_to_change());
  tree_.reset();
  return out;
}

StoredPalettes stored_palettes_of(StorageMap& map) {
  StoredPalettes out;
  auto it = map.find(kKeyTemplates);
  out.present = it != map.end();
  out.is_list = out.present && it->second.is_array();
  if (!out.is_list) return out;
  out.entries.reserve(it->second.size());
  for (Json& entry : it->second) out.entries.emplace_back(std::move(entry));
  return out;
}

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

std::optional<StoredPalettes> stored_palettes_of(const StoreDocument& doc) {
  StoredPalettes out;
  const std::optional<std::string_view> text = doc.text_of(kKeyTemplates);
  out.present = text.has_value();
  out.is_list = out.present && text->starts_with('[');
  if (!out.is_list) return out;
  std::optional<std::vector<std::string_view>> items = stored_list_items(*text);
  if (!items) return std::nullopt;
  begin_facts_reading(items->size());
  out.entries.reserve(items->size());
  for (std::string_view item : *items) out.entries.emplace_back(item);
  return out;
}

Result<std::vector<std::string_view>> item_texts_of(std::vector<PaletteEntry>& entries,
                                                    std::vector<std::string>& written) {
  written.clear();
  written.reserve(entries.size());
  for (PaletteEntry& entry : entries) {
    if (entry.is_stored_text()) continue;
    std::string text;
    if (!append_json_pretty(text, entry.tree(), 2)) return make_error("invalid UTF-8 in a text value");
    written.push_back(std::move(text));
  }
  std::vector<std::string_view> items;
  items.reserve(entries.size());
  std::size_t next = 0;
  for (PaletteEntry& entry : entries) items.push_back(entry.is_stored_text() ? entry.stored_text() : written[next++]);
  return items;
}

}  // namespace corvella
