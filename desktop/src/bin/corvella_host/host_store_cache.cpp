#include "bin/corvella_host/host_store_cache.h"

#include <algorithm>
#include <chrono>

#include "bin/corvella_host/host_store.h"
#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "platform/file_ops.h"
#include "storage/store_file.h"

namespace corvella {
namespace {

using nlohmann::json;

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only the system's own files have identities to compare; a file system put in place by a
// test is always read again.
bool identity_usable() { return &file_system() == &system_file_system(); }

// The file's bytes, when it kept `identity` while they were read.
std::optional<std::string> bytes_while_unchanged(const std::filesystem::path& path, const FileIdentity& identity) {
  Result<std::string> bytes = read_whole_file(path);
  if (!bytes || file_identity_of(path) != identity) return std::nullopt;
  return std::move(bytes).value();
}

json tree_of(std::string_view text) {
  Result<json> tree = read_json_tree(text);
  return tree ? std::move(tree).value() : json();
}

}  // namespace

void HostStoreCache::forget() {
  identity_.reset();
  file_bytes_.clear();
  others_.clear();
  list_ = json::array();
  stored_texts_.clear();
  extension_texts_.clear();
}

void HostStoreCache::take(const StoreDocument& doc) {
  for (const auto& [key, text] : doc.entries()) {
    if (key == kKeyTemplates) {
      json list = tree_of(text);
      if (list.is_array()) list_ = std::move(list);
    } else {
      others_.emplace_hint(others_.end(), key, text);
    }
  }
  stored_texts_.assign(list_.size(), std::nullopt);
  extension_texts_.assign(list_.size(), std::nullopt);
}

Status HostStoreCache::load(const std::filesystem::path& storage_path) {
  from_memory_ = false;
  const std::int64_t now = wall_clock_ns();
  if (identity_ && storage_path == path_ && identity_usable()) {
    std::optional<FileIdentity> id = file_identity_of(storage_path);
    if (id && *id == *identity_) {
      if (std::max(id->modified_ns, id->changed_ns) < verified_at_ns_ - kStampGranularityNs) {
        from_memory_ = true;
        return {};
      }
      // Changed lately: a later write within the same time stamp would look the same.
      std::optional<std::string> bytes = bytes_while_unchanged(storage_path, *id);
      if (bytes && *bytes == file_bytes_) {
        verified_at_ns_ = now;
        from_memory_ = true;
        return {};
      }
    }
  }
  forget();
  path_ = storage_path;
  if (identity_usable()) {
    if (std::optional<FileIdentity> id = file_identity_of(storage_path)) {
      if (std::optional<std::string> bytes = bytes_while_unchanged(storage_path, *id)) {
        Result<StoreDocument> doc = StoreDocument::from_text(*bytes);
        if (doc && !doc->empty()) {
          take(*doc);
          identity_ = id;
          file_bytes_ = std::move(*bytes);
          verified_at_ns_ = now;
          return {};
        }
      }
    }
  }
  // Missing, damaged or changing: the store's own loading, with its recovery; what it loads is
  // not kept as a known state of the file.
  Result<StoreDocument> doc = load_storage_document_checked(storage_path);
  if (!doc) return make_error(doc.error());
  take(*doc);
  return {};
}

PaletteStateText HostStoreCache::palette_state_text() {
  PaletteStateText state;
  state.templates.push_back('[');
  bool first = true;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    std::optional<std::string>& text = extension_texts_[i];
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
    if (!first) state.templates += ',';
    first = false;
    state.templates += *text;
  }
  state.templates += ']';
  if (auto it = others_.find(kKeyActiveTemplate); it != others_.end()) {
    json active = tree_of(it->second);
    if (active.is_string()) state.active_template_id = active.get<std::string>();
  }
  if (auto it = others_.find(kKeyLastModified); it != others_.end()) {
    json stamp = tree_of(it->second);
    if (stamp.is_number()) state.last_modified = stamp.get<double>();
  }
  return state;
}

// The palettes list as the pretty writer lays out an array one level deep, each palette's
// text (two levels deep) made once.
Result<std::string> HostStoreCache::templates_text() {
  if (list_.empty()) return std::string("[]");
  std::string out = "[";
  for (std::size_t i = 0; i < list_.size(); ++i) {
    std::optional<std::string>& text = stored_texts_[i];
    if (!text) {
      std::string made;
      if (!append_json_pretty(made, list_[i], 2)) return make_error("invalid UTF-8 in a text value");
      text = std::move(made);
    }
    out += i == 0 ? "\n    " : ",\n    ";
    out += *text;
  }
  out += "\n  ]";
  return out;
}

Status HostStoreCache::merge_and_write(const std::filesystem::path& storage_path, IncomingPalettes incoming) {
  if (Status loaded = load(storage_path); !loaded) return loaded;
  auto config = others_.find(kKeySyncConfig);
  const std::string device_id = host_device_id(config != others_.end() ? tree_of(config->second) : json());
  const double stamp = incoming.last_modified;
  MergeOutcome outcome = merge_template_list(list_, std::move(incoming), device_id);
  for (std::size_t at : outcome.updated) {
    stored_texts_[at].reset();
    extension_texts_[at].reset();
  }
  stored_texts_.resize(list_.size());
  extension_texts_.resize(list_.size());
  std::string active_text;
  std::string stamp_text;
  (void)append_json_pretty(active_text, json(outcome.active_template_id), 1);
  (void)append_json_pretty(stamp_text, json(stamp), 1);
  others_.insert_or_assign(kKeyActiveTemplate, std::move(active_text));
  others_.insert_or_assign(kKeyLastModified, std::move(stamp_text));

  Result<std::string> palettes = templates_text();
  Result<std::string> text = palettes ? [&] {
    StorageView view;
    for (const auto& [key, value] : others_) view.emplace_hint(view.end(), key, StoreEntryRef(value));
    view.insert_or_assign(kKeyTemplates, StoreEntryRef(*palettes));
    return storage_view_to_text(view);
  }() : Result<std::string>(make_error(palettes.error()));
  if (!text) {
    forget();  // what memory holds is no longer what the disk holds
    return make_error("Serialize error: " + text.error());
  }
  const bool known = identity_.has_value();
  const std::int64_t before_save = wall_clock_ns();
  Status saved = save_storage_text(storage_path, *text,
                                   known ? std::optional<std::string_view>(file_bytes_) : std::nullopt);
  std::optional<FileIdentity> id = saved && identity_usable() ? file_identity_of(storage_path) : std::nullopt;
  if (!id || id->size != static_cast<off_t>(text->size())) {
    forget();
    return saved;
  }
  identity_ = id;
  file_bytes_ = std::move(*text);
  verified_at_ns_ = before_save;
  return saved;
}

Result<PaletteStateText> read_palette_state_text(HostStoreCache& cache, const std::filesystem::path& storage_path,
                                                 const LockWaitClock& clock) {
  PaletteStateText state;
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
