/*
 * Keeps the store's palettes between requests, so that a reply or a save makes texts again only
 * for palettes that changed. Loading compares the stored palettes' text with the one the tree was
 * built from, and rebuilds the tree and its per-palette texts only when they differ. Replies and
 * saves then fill in whichever texts are missing. The tree and the kept texts are paired by index
 * and must stay equal in length and order. A load comes first, under the lock file, and a failed
 * load or save drops everything held in memory.
 */
#include "bin/corvella_host/host_store_cache.h"

#include "bin/corvella_host/host_store.h"
#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "storage/store_file.h"

namespace corvella {
namespace {

using nlohmann::json;

// Text that cannot be read becomes null, as an absent key does below; callers test the type and so
// fall back to their defaults.
json tree_of(std::string_view text) {
  Result<json> tree = read_json_tree(text);
  return tree ? std::move(tree).value() : json();
}

json tree_of(const StoreDocument& doc, std::string_view key) {
  std::optional<std::string_view> text = doc.text_of(key);
  return text ? tree_of(*text) : json();
}

// A stored palette as the pretty writer lays it out two levels deep, its "colors" value
// written from `colors_text` (made first when missing).
bool append_palette_pretty(std::string& out, const json& palette, std::optional<std::string>& colors_text) {
  // The member loop below would put a line break between the braces of an empty object, so that
  // case goes to the general writer.
  if (!palette.is_object() || palette.empty()) return append_json_pretty(out, palette, 2);
  out += '{';
  bool first = true;
  for (const auto& [key, item] : palette.get_ref<const json::object_t&>()) {
    if (!first) out += ',';
    first = false;
    // The root object is level 0, its members level 1, the palettes in the list level 2 and so a
    // palette's own members level 3.
    append_json_newline(out, 3);
    if (!append_json_string(out, key)) return false;
    out += ": ";
    if (key != "colors") {
      if (!append_json_pretty(out, item, 3)) return false;
      continue;
    }
    if (!colors_text) {
      std::string made;
      if (!append_json_pretty(made, item, 3)) return false;
      // Stored only once complete, so a failed write leaves no partial text to be used later.
      colors_text = std::move(made);
    }
    out += *colors_text;
  }
  append_json_newline(out, 2);
  out += '}';
  return true;
}

}  // namespace

void HostStoreCache::forget() {
  doc_ = StoreDocument{};
  bytes_.reset();
  list_ = json::array();
  // Without an owner the next load cannot count the list as unchanged, so it builds everything
  // again.
  list_owner_.reset();
  list_text_ = {};
  kept_.clear();
}

Status HostStoreCache::load(const std::filesystem::path& storage_path, AfterDamage after_damage) {
  from_memory_ = false;
  Result<KnownStore> known = load_known_store_checked(storage_path, after_damage);
  if (!known) {
    // Palettes from an earlier load must not be served for a store that can no longer be read.
    forget();
    return make_error(known.error());
  }
  bytes_ = std::move(known->bytes);
  doc_ = std::move(known->doc);
  const std::string_view text = doc_.text_of(kKeyTemplates).value_or(std::string_view());
  // The same bytes in memory (the store this host saved, kept) or an equal text.
  const bool same = list_owner_ && ((text.data() == list_text_.data() && text.size() == list_text_.size()) ||
                                    text == list_text_);
  // Replaced only after the comparison, which reads the old view: the view points into the owner's
  // text and would dangle if that were freed first. Both move to the new text even when the
  // palettes are the same.
  list_owner_ = doc_.shared_text();
  list_text_ = text;
  if (same) {
    from_memory_ = true;
    return {};
  }
  json list = tree_of(text);
  list_ = list.is_array() ? std::move(list) : json::array();
  // Blank entries, one per palette, since texts made for the old list no longer belong to these
  // indexes.
  kept_.assign(list_.size(), KeptPalette{});
  return {};
}

PaletteStateText HostStoreCache::palette_state_text() {
  PaletteStateText state;
  state.templates.push_back('[');
  bool first = true;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    // No value means not made yet, while an empty text marks a tombstone, so deleted palettes are
    // not examined again either.
    std::optional<std::string>& text = kept_[i].extension_text;
    if (!text) {
      const json& entry = list_[i];
      bool tombstone = false;
      if (entry.is_object()) {
        auto deleted = entry.find("deleted");
        tombstone = deleted != entry.end() && deleted->is_boolean() && deleted->get<bool>();
      }
      text = tombstone ? std::string() : compact_json_text(to_extension_template(entry));
    }
    if (text->empty()) continue;
    // Asks whether something was written rather than whether i is 0: with the first of three
    // palettes deleted, the result is [B,C] without a leading comma.
    if (!first) state.templates += ',';
    first = false;
    state.templates += *text;
  }
  state.templates += ']';
  if (json active = tree_of(doc_, kKeyActiveTemplate); active.is_string()) {
    state.active_template_id = active.get<std::string>();
  }
  state.last_modified = last_modified();
  return state;
}

double HostStoreCache::last_modified() const {
  json stamp = tree_of(doc_, kKeyLastModified);
  return stamp.is_number() ? stamp.get<double>() : 0.0;
}

// The views point into the strings in kept_, so they hold only until kept_ or those texts change.
Result<std::vector<std::string_view>> HostStoreCache::palette_texts() {
  std::vector<std::string_view> texts;
  texts.reserve(list_.size());
  for (std::size_t i = 0; i < list_.size(); ++i) {
    std::optional<std::string>& text = kept_[i].stored_text;
    if (!text) {
      std::string made;
      if (!append_palette_pretty(made, list_[i], kept_[i].colors_text)) return make_error("invalid UTF-8 in a text value");
      text = std::move(made);
    }
    texts.push_back(*text);
  }
  return texts;
}

Status HostStoreCache::merge_and_write(const std::filesystem::path& storage_path, IncomingPalettes&& incoming) {
  // The extension's save is the user's: it may start a new store beside a damaged one kept aside.
  if (Status loaded = load(storage_path, AfterDamage::start_new); !loaded) return loaded;
  const std::string device_id = host_device_id(tree_of(doc_, kKeySyncConfig));
  const json stamp(incoming.last_modified);
  // The merge only appends, so the growth in length is the number of new palettes: 10 before and
  // 12 after means 2 appended.
  const std::size_t stored_count = list_.size();
  // Changes list_ and kept_ in place before anything is written, which is why each failure from
  // here on calls forget().
  const json active(merge_template_list(list_, std::move(incoming), device_id, {}, &kept_));

  Result<std::vector<std::string_view>> palettes = palette_texts();
  if (!palettes) {
    forget();  // what memory holds is no longer what the disk holds
    return make_error("Serialize error: " + palettes.error());
  }
  // Every other value is written back as its stored text.
  StorageView view = storage_view_of(doc_);
  // The view is given addresses of locals, so `palettes`, `active` and `stamp` must outlive the
  // making of the text.
  view.insert_or_assign(kKeyTemplates, StoreEntryRef(&*palettes));
  view.insert_or_assign(kKeyActiveTemplate, &active);
  view.insert_or_assign(kKeyLastModified, &stamp);
  Result<StoreText> made = make_store_text(view);
  if (!made) {
    forget();
    return make_error(made.error());
  }
  // Shared before `made` is moved into the save, so the text and the view taken of it below stay
  // valid afterwards.
  std::shared_ptr<const std::string> text = made->text;
  // The size before the save matters because a store already past the byte limit may still be
  // written as long as it does not grow.
  const std::shared_ptr<const std::string> before = bytes_ ? bytes_ : doc_.shared_text();
  if (Status fits = within_store_limits(list_, list_.size() - stored_count, before ? before->size() : 0, text->size());
      !fits) {
    forget();  // the merged list in memory is not what the disk holds
    return fits;
  }
  std::string_view list_text;
  for (const MemberText& member : made->spans)
    if (member.key == kKeyTemplates) list_text = std::string_view(*text).substr(member.offset, member.size);
  Status saved = save_store_text(storage_path, std::move(made), bytes_);
  if (!saved) {
    forget();
    return saved;
  }
  // The tree now matches what was written, so the next load finds an equal text and keeps the tree
  // and its texts.
  list_owner_ = std::move(text);
  list_text_ = list_text;
  return saved;
}

Result<PaletteStateText> read_palette_state_text(HostStoreCache& cache, const std::filesystem::path& storage_path,
                                                 const LockWaitClock& clock) {
  PaletteStateText state;
  // Starts as an error, so it cannot pass for a successful load unless the action has run.
  Status loaded = make_error("");
  Status locked = with_storage_lock(
      storage_path,
      [&] {
        loaded = cache.load(storage_path);
        if (loaded) state = cache.palette_state_text();
      },
      clock);
  if (!locked) return make_error(locked.error());
  if (!loaded) return make_error(loaded.error());  // a damaged store is reported, never read as empty
  return state;
}

}  // namespace corvella
