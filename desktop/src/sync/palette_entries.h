// The store's palette list as the merge works on it: each palette kept as its stored text until
// something needs it as a tree, and what the merge asks of a palette (id, name, shape, content
// hash) remembered by its text from one cycle to the next, so that an unchanged palette is not
// read again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "storage/store_document.h"
#include "sync/palette_shape.h"

namespace corvella {

// What the merge reads from one entry of corvella_templates.
struct PaletteFacts {
  std::optional<std::string> id;  // "id" when it is a text
  std::string name;               // "name" when it is a text, else empty
  PaletteShape shape = PaletteShape::damaged;
  bool live = false;              // an object not marked deleted (counts towards the limit)
  std::string hash;               // the content hash of its name and colours
  std::size_t colour_count = 0;   // the colours that hash was taken over
};

PaletteFacts palette_facts(const nlohmann::json& entry);

// One entry of the list: its stored text (two levels deep in the stored layout) until it is
// read as a tree; from a change on, it is written from its tree.
class PaletteEntry {
 public:
  explicit PaletteEntry(nlohmann::json tree) : tree_(std::move(tree)) {}
  explicit PaletteEntry(std::string_view stored_text) : text_(stored_text), from_text_(true) {}

  const PaletteFacts& facts();
  const nlohmann::json& tree();
  // The tree, to be changed: the stored text no longer stands for the entry.
  nlohmann::json& tree_to_change();
  nlohmann::json take_tree();

  // Whether the entry is still exactly its stored text.
  bool is_stored_text() const { return from_text_; }
  std::string_view stored_text() const { return text_; }

 private:
  std::string_view text_;
  bool from_text_ = false;
  std::optional<nlohmann::json> tree_;
  std::shared_ptr<const PaletteFacts> facts_;
};

// The store's corvella_templates for the merge.
struct StoredPalettes {
  std::vector<PaletteEntry> entries;
  bool present = false;  // the key was in the store
  bool is_list = false;  // and its value a list (anything else is written back as a list)
};

// The palettes of a map (moved out of it, as trees).
StoredPalettes stored_palettes_of(StorageMap& map);

// The palettes of a document, as the texts of its list items (they borrow the document's
// text); nothing when its text does not split into items as the stored layout lays them out.
std::optional<StoredPalettes> stored_palettes_of(const StoreDocument& doc);

// The entries as item texts for the store's writer: stored texts as they are, the others
// written into `written` (which must outlive the answer). Fails on invalid UTF-8 in a text.
Result<std::vector<std::string_view>> item_texts_of(std::vector<PaletteEntry>& entries,
                                                    std::vector<std::string>& written);

}  // namespace corvella
