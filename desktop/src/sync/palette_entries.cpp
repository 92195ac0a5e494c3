/*
 * Turns the store's palette list into entries and back into item texts for the writer. Entries
 * from a document start as borrowed text, entries from a map as trees. facts() reads through
 * tree(), and for text entries the answer is shared by text with later lists. After
 * tree_to_change() an entry counts as changed and is written from its tree.
 */
#include "sync/palette_entries.h"

#include <cstdint>
#include <memory>

#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "sync/facts_by_text.h"
#include "sync/stored_layout_split.h"
#include "storage/content_hash.h"
#include "storage/store_file.h"

namespace corvella {
namespace {

using Json = nlohmann::json;

// Facts by the palette text they were read from, kept across the lists of a few stores in one
// process.
FactsByText<PaletteFacts>& remembered_palettes() {
  static FactsByText<PaletteFacts> memo;
  return memo;
}

}  // namespace

PaletteFacts palette_facts(const Json& entry) {
  PaletteFacts facts;
  if (entry.is_object()) {
    if (auto it = entry.find("id"); it != entry.end() && it->is_string()) facts.id = it->get<std::string>();
    if (auto it = entry.find("name"); it != entry.end() && it->is_string()) facts.name = it->get<std::string>();
    auto deleted = entry.find("deleted");
    // Only a boolean true marks a palette deleted: "deleted": 1 or "deleted": "true" leaves it
    // live.
    facts.live = !(deleted != entry.end() && deleted->is_boolean() && deleted->get<bool>());
  }
  facts.shape = palette_shape(entry);
  std::vector<SyncableColor> colors;
  if (entry.is_object())
    if (auto it = entry.find("colors"); it != entry.end())
      if (Result<std::vector<SyncableColor>> read = syncable_colors_from_json(*it)) colors = std::move(read).value();
  // Colours that are absent or unreadable hash as an empty list, with a colour count of 0.
  facts.hash = template_content_hash(facts.name, colors);
  facts.colour_count = colors.size();
  return facts;
}

const PaletteFacts& PaletteEntry::facts() {
  if (facts_) return *facts_;
  if (from_text_) {
    // The tree is parsed only if the callback runs, so remembered facts spare the parse.
    facts_ = remembered_palettes().facts_of(text_, [this](std::string_view) { return palette_facts(tree()); });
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

// Parses first, because the text is dropped here. The facts go too, since their hash would not
// follow the caller's change.
Json& PaletteEntry::tree_to_change() {
  (void)tree();
  from_text_ = false;
  text_ = {};
  facts_.reset();
  return *tree_;
}

// Leaves the entry with neither text nor tree, so it must not be written out afterwards.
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
  // The map's list keeps only moved-from values until the palettes are put back.
  for (Json& entry : it->second) out.entries.emplace_back(std::move(entry));
  return out;
}


std::optional<StoredPalettes> stored_palettes_of(const StoreDocument& doc) {
  StoredPalettes out;
  const std::optional<std::string_view> text = doc.text_of(kKeyTemplates);
  out.present = text.has_value();
  out.is_list = out.present && text->starts_with('[');
  if (!out.is_list) return out;
  // A missing key or a value that is no list has already returned an empty answer; none means the
  // list's text could not be split.
  std::optional<std::vector<std::string_view>> items = stored_list_items(*text);
  if (!items) return std::nullopt;
  remembered_palettes().begin_reading(items->size());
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
  // The views are taken in a second pass, once `written` has stopped growing, so none can be left
  // pointing at a moved string. For stored, changed, stored, `written` holds one text and the
  // middle item takes written[0].
  std::vector<std::string_view> items;
  items.reserve(entries.size());
  std::size_t next = 0;
  for (PaletteEntry& entry : entries) items.push_back(entry.is_stored_text() ? entry.stored_text() : written[next++]);
  return items;
}

}  // namespace corvella
