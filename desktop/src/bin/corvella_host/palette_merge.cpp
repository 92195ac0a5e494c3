// Validation and merge of the extension's palettes.
#include "bin/corvella_host/palette_merge.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bin/corvella_host/host_store.h"
#include "bin/corvella_host/host_store_cache.h"
#include "json/json_writer.h"
#include "storage/content_hash.h"
#include "storage/palette_ids.h"
#include "storage/records.h"
#include "storage/store_limits.h"
#include "storage/uuid.h"

namespace corvella {

namespace {

using nlohmann::json;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

namespace dom = simdjson::dom;

bool valid_hex(dom::element value) {
  std::string_view digits;
  if (value.get(digits)) return false;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() != 3 && digits.size() != 6) return false;
  for (char c : digits) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool name_fits(dom::object object) {
  std::optional<dom::element> name = last_member(object, "name");
  std::string_view text;
  if (!name || name->get(text)) return true;
  return utf8_length(text) <= kMaxIncomingNameChars;
}

constexpr const char* kLongName = "a name is longer than 100 characters";

// Nothing when the colour passes, else why it does not.
const char* color_fault(dom::element color) {
  dom::object object;
  if (color.get(object)) return "a colour is not a colour record";
  std::optional<dom::element> hex = last_member(object, "hex");
  if (!hex || !valid_hex(*hex)) return "a colour is not a hex colour such as #1A2B3C";
  return name_fits(object) ? nullptr : kLongName;
}

const char* palette_fault(dom::element palette) {
  dom::object object;
  if (palette.get(object)) return nullptr;
  if (!name_fits(object)) return kLongName;
  std::optional<dom::element> colors = last_member(object, "colors");
  dom::array list;
  if (!colors || colors->get(list)) return nullptr;
  if (list.size() > kMaxIncomingColors) return "a palette holds more than 200 colours";
  for (dom::element c : list) {
    if (const char* fault = color_fault(c)) return fault;
  }
  return nullptr;
}

// The message's "templates" list when it passes every check, else why it does not.
Result<dom::array> checked_list(dom::element message) {
  dom::object object;
  if (message.get(object)) return make_error("the message holds no list of palettes");
  std::optional<dom::element> templates = last_member(object, "templates");
  dom::array list;
  if (!templates || templates->get(list)) return make_error("the message holds no list of palettes");
  if (list.size() > kMaxIncomingPalettes) return make_error("one save can hold at most 500 palettes");
  for (dom::element palette : list) {
    if (const char* fault = palette_fault(palette)) return make_error(fault);
  }
  return list;
}

// A count with its thousands grouped by commas, as the page writes it ("10,000").
std::string grouped(std::size_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string store_palette_limit_text() {
  return "you have reached the limit of " + grouped(kMaxStoredPalettes) + " palettes";
}

std::string store_size_limit_text() {
  return "the palettes would take more than the store's limit of " + std::to_string(kMaxStoreBytes / (1024 * 1024)) +
         " MiB";
}

// The fields of one sent palette, each from its key's last occurrence.
SentPalette sent_palette(dom::element palette) {
  SentPalette sent;
  dom::object object;
  if (palette.get(object)) return sent;
  for (const auto field : object) {
    std::string_view text;
    if (field.key == "id") {
      if (!field.value.get(text)) {
        sent.id = std::string(text);
      } else {
        sent.id.reset();
      }
    } else if (field.key == "name") {
      sent.name = field.value.get(text) ? std::string() : std::string(text);
    } else if (field.key == "isLocked") {
      bool locked = false;
      sent.is_locked = !field.value.get(locked) && locked;
    } else if (field.key == "colors") {
      sent.colors = field.value.is_array() ? SentColors(field.value) : SentColors();
    }
  }
  return sent;
}

// Each palette's "colors" text as it stands in the message (the last "templates" and in each
// palette the last "colors", as the parsed form takes them), for a message the fast reader
// has read whole; nothing where the text does not give one per palette.
std::optional<std::vector<std::string_view>> colors_texts_as_sent(const simdjson::padded_string& text,
                                                                   std::size_t palettes) {
  namespace od = simdjson::ondemand;
  thread_local od::parser parser;  // its buffers kept for the next message
  od::document doc;
  od::object root;
  if (!fit_parser_room(parser, text.size()) || parser.iterate(text).get(doc) || doc.get_object().get(root))
    return std::nullopt;
  std::optional<std::vector<std::string_view>> found;
  for (auto field : root) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return std::nullopt;
    if (key != "templates") continue;
    od::array list;
    if (field.value().get_array().get(list)) {
      found.reset();
      continue;
    }
    std::vector<std::string_view> texts;
    for (auto item : list) {
      std::string_view colors_text;
      od::object palette;
      if (!item.get_object().get(palette)) {
        for (auto member : palette) {
          std::string_view name;
          if (member.unescaped_key().get(name)) return std::nullopt;
          od::array colors;
          if (name != "colors") continue;
          if (member.value().get_array().get(colors)) {
            colors_text = {};
          } else if (colors.raw_json().get(colors_text)) {
            return std::nullopt;
          }
        }
      }
      texts.push_back(colors_text);
    }
    found = std::move(texts);
  }
  if (!found || found->size() != palettes) return std::nullopt;
  return found;
}

// Reads a tree's text again as a message, for the entry points that take trees.
std::optional<dom::element> read_again(SimdDocumentReader& reader, const json& value) {
  Result<dom::element> read = reader.read(compact_json_text(value));
  if (!read) return std::nullopt;
  return read.value();
}

const json* text_field(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

std::string text_or_empty(const json& object, const char* key) {
  const json* field = text_field(object, key);
  return field ? field->get<std::string>() : std::string();
}

bool bool_or_false(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The stored revision plus one; counts that are not 64-bit signed integers start again at 0.
std::int64_t next_revision(const json& stored) {
  auto it = stored.find("revision");
  std::int64_t revision = 0;
  if (it != stored.end()) {
    if (it->is_number_unsigned()) {
      auto value = it->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        revision = static_cast<std::int64_t>(value);
      }
    } else if (it->is_number_integer()) {
      revision = it->get<std::int64_t>();
    }
  }
  // The largest count stays where it is rather than wrapping round to a negative one.
  if (revision == std::numeric_limits<std::int64_t>::max()) return revision;
  return revision + 1;
}

// Whether a stored palette already holds `name` and the sent colours (the fields its hash is
// made of), with what is kept of it: its "colors" text and the text of sent colours it holds
// exactly, where known.
bool same_content(const json& stored, const std::string& name, const SentPalette& sent, const KeptPalette& kept,
                  std::string& scratch) {
  const json* stored_name = text_field(stored, "name");
  if (!stored_name || stored_name->get_ref<const std::string&>() != name) return false;
  const SentColors& colors = sent.colors;
  // The same text sent again is the same value.
  if (kept.colors_as_sent && !sent.colors_as_sent.empty() && *kept.colors_as_sent == sent.colors_as_sent) return true;
  if (kept.colors_text) {
    if (std::optional<bool> same = colors.same_as_text(*kept.colors_text, scratch)) return *same;
  }
  auto stored_colors = stored.find("colors");
  return stored_colors != stored.end() && colors.same_as(*stored_colors);
}

// The text a sent palette's colours had in the message, where it is known.
std::optional<std::string> as_sent_text(const SentPalette& sent) {
  if (sent.colors_as_sent.empty()) return std::nullopt;
  return std::string(sent.colors_as_sent);
}

}  // namespace

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool same_json_exactly(const json& a, const json& b) {
  using T = json::value_t;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::object: {
      const auto& x = a.get_ref<const json::object_t&>();
      const auto& y = b.get_ref<const json::object_t&>();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !same_json_exactly(i->second, j->second)) return false;
      }
      return true;
    }
    case T::array: {
      const auto& x = a.get_ref<const json::array_t&>();
      const auto& y = b.get_ref<const json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_json_exactly(x[i], y[i])) return false;
      }
      return true;
    }
    case T::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

bool SentColors::same_as(const json& stored) const {
  if (read_) return same_as_tree(*read_, stored);
  if (tree_) return same_json_exactly(*tree_, stored);
  return stored.is_array() && stored.empty();
}

std::optional<bool> SentColors::same_as_text(std::string_view stored_text, std::string& scratch) const {
  if (!read_) return std::nullopt;
  scratch.clear();
  append_stored_layout(scratch, *read_, 3);
  return scratch == stored_text;
}

json SentColors::tree() const {
  if (read_) return tree_of(*read_);
  return tree_ ? *tree_ : json::array();
}

json SentColors::take_tree() {
  if (!tree_) return tree();
  return std::move(*tree_);
}

void SentColors::keep() {
  if (!read_) return;
  tree_ = tree_of(*read_);
  read_.reset();
}

bool palettes_pass_checks(dom::element message) { return checked_list(message).ok(); }

bool palettes_pass_checks(const json& message) {
  SimdDocumentReader reader;
  std::optional<dom::element> read = read_again(reader, message);
  return read && palettes_pass_checks(*read);
}

Result<IncomingPalettes> checked_palettes(dom::element message, double now_millis, std::string_view message_text) {
  Result<dom::array> list = checked_list(message);
  if (!list) return make_error(list.error());
  IncomingPalettes incoming;
  incoming.templates.reserve(list->size());
  for (dom::element palette : *list) incoming.templates.push_back(sent_palette(palette));
  if (!message_text.empty()) {
    auto text = std::make_shared<const simdjson::padded_string>(message_text);
    if (auto texts = colors_texts_as_sent(*text, incoming.templates.size())) {
      for (std::size_t i = 0; i < texts->size(); ++i) {
        // Only an array read as one: a palette without colours has no text to compare.
        if (incoming.templates[i].colors.is_read()) incoming.templates[i].colors_as_sent = (*texts)[i];
      }
      incoming.message_text = std::move(text);
    }
  }
  const dom::object object(message);
  std::string_view active;
  if (std::optional<dom::element> id = last_member(object, "activeTemplateId"); id && !id->get(active)) {
    incoming.active_template_id = std::string(active);
  }
  incoming.last_modified = now_millis;
  if (std::optional<dom::element> stamp = last_member(object, "lastModified"); stamp && stamp->is_number()) {
    incoming.last_modified = double(*stamp);
  }
  return incoming;
}

Result<IncomingPalettes> checked_palettes(const json& message, double now_millis) {
  SimdDocumentReader reader;
  std::optional<dom::element> read = read_again(reader, message);
  if (!read) return make_error("the message holds no list of palettes");
  Result<IncomingPalettes> incoming = checked_palettes(*read, now_millis);
  if (incoming) {
    for (SentPalette& palette : incoming->templates) palette.colors.keep();
  }
  return incoming;
}

IncomingPalettes incoming_palettes(const json& templates, std::string active_template_id, double last_modified) {
  IncomingPalettes incoming;
  incoming.active_template_id = std::move(active_template_id);
  incoming.last_modified = last_modified;
  SimdDocumentReader reader;
  std::optional<dom::element> read = read_again(reader, templates);
  dom::array list;
  if (!read || read->get(list)) return incoming;
  for (dom::element palette : list) {
    incoming.templates.push_back(sent_palette(palette));
    incoming.templates.back().colors.keep();
  }
  return incoming;
}

std::string host_content_hash(const std::string& name, const json& colors) {
  std::vector<SyncableColor> list;
  if (colors.is_array()) {
    list.reserve(colors.size());
    for (const auto& c : colors) {
      SyncableColor color;
      color.id = text_or_empty(c, "id");
      color.name = text_or_empty(c, "name");
      color.hex = text_or_empty(c, "hex");
      color.is_auto_named = bool_or_false(c, "isAutoNamed");
      color.is_locked = bool_or_false(c, "isLocked");
      color.divider_before = bool_or_false(c, "dividerBefore");
      color.divider_label = text_or_empty(c, "dividerLabel");
      list.push_back(std::move(color));
    }
  }
  return template_content_hash(name, list);
}

std::string host_device_id(const json& sync_config) {
  const json* id = text_field(sync_config, "deviceId");
  return id ? id->get<std::string>() : std::string(kHostDeviceId);
}

std::string merge_template_list(json& list, IncomingPalettes&& incoming, const std::string& device_id,
                                const IdMaker& make_id, std::vector<KeptPalette>* kept) {
  if (kept) kept->resize(list.size());
  std::vector<SentPalette>& sent = incoming.templates;

  // Each stored palette's text id (null where it has none), looked up once.
  std::vector<const std::string*> stored_id(list.size(), nullptr);
  std::unordered_set<std::string_view> stored_ids;
  for (std::size_t at = 0; at < list.size(); ++at) {
    if (const json* id = text_field(list[at], "id")) {
      stored_id[at] = &id->get_ref<const std::string&>();
      stored_ids.insert(*stored_id[at]);
    }
  }
  // Each text id sent, with the first palette that carries it.
  std::unordered_map<std::string_view, std::size_t> first_sent;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].id) first_sent.emplace(*sent[i].id, i);
  }
  const double stamp = incoming.last_modified;

  // Which incoming palette updates each stored one, and how many stored ones each updates (an
  // incoming palette's colours are moved into the last stored palette it updates).
  std::vector<std::size_t> match_of(list.size(), sent.size());
  std::vector<std::size_t> uses(sent.size(), 0);
  for (std::size_t at = 0; at < list.size(); ++at) {
    if (!stored_id[at]) continue;
    auto found = first_sent.find(*stored_id[at]);
    if (found == first_sent.end()) continue;
    match_of[at] = found->second;
    ++uses[found->second];
  }

  // Upper-cased stored ids, made only when some sent id matches none exactly.
  std::vector<std::string> stored_upper;
  const auto upper_stored = [&] {
    if (!stored_upper.empty() || list.empty()) return;
    stored_upper.resize(list.size());
    for (std::size_t at = 0; at < list.size(); ++at) {
      if (stored_id[at]) stored_upper[at] = upper_case(*stored_id[at]);
    }
  };
  std::map<std::string, std::string> renamed;  // the id a palette was sent with -> the id it is stored under

  // Ids as the sync engine matches them: a palette sent under an id that no stored palette
  // carries exactly updates the first stored palette whose id is the same once upper-cased and
  // that no sent palette names exactly. Each such palette updates one stored palette.
  bool inexact = false;
  for (std::size_t i = 0; i < sent.size() && !inexact; ++i) {
    inexact = sent[i].id && uses[i] == 0 && first_sent.at(*sent[i].id) == i;
  }
  if (inexact) {
    upper_stored();
    std::unordered_map<std::string_view, std::vector<std::size_t>> unmatched;  // upper-cased id -> stored palettes
    for (std::size_t at = list.size(); at-- > 0;) {
      if (stored_id[at] && match_of[at] == sent.size()) unmatched[stored_upper[at]].push_back(at);
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (!sent[i].id || uses[i] != 0 || first_sent.at(*sent[i].id) != i) continue;
      auto found = unmatched.find(upper_case(*sent[i].id));
      if (found == unmatched.end() || found->second.empty()) continue;
      const std::size_t at = found->second.back();  // the first in stored order
      found->second.pop_back();
      match_of[at] = i;
      ++uses[i];
      renamed.emplace(*sent[i].id, *stored_id[at]);
    }
  }

  std::vector<bool> used(sent.size(), false);  // incoming palettes that updated a stored one
  std::string scratch;
  for (std::size_t at = 0; at < list.size(); ++at) {
    json& stored = list[at];
    const std::size_t match = match_of[at];
    if (match == sent.size()) continue;
    used[match] = true;
    SentPalette& from = sent[match];
    std::string name = from.name;
    const bool last_use = --uses[match] == 0;
    std::int64_t revision = next_revision(stored);
    KeptPalette* facts = kept ? &(*kept)[at] : nullptr;
    if (facts && facts->hash_current && same_content(stored, name, from, *facts, scratch)) {
      // The stored colours, and their text, stay as they are; the sent ones are freed with the message.
    } else {
      json colors = last_use ? from.colors.take_tree() : from.colors.tree();
      stored["contentHash"] = host_content_hash(name, colors);
      stored["colors"] = std::move(colors);
      if (facts) facts->colors_text.reset();
    }
    if (facts) {
      facts->stored_text.reset();
      facts->extension_text.reset();
      facts->colors_as_sent = as_sent_text(from);
      facts->hash_current = true;
    }
    stored["name"] = std::move(name);
    stored["isLocked"] = from.is_locked;
    stored["lastModified"] = stamp;
    stored["modifiedBy"] = device_id;
    stored["revision"] = revision;
  }

  // Every id of the list, compared as the sync engine compares them: an appended palette whose
  // id another palette already holds (letter case aside) is kept under a fresh id, so that no
  // two palettes share one id and none is lost.
  std::set<std::string> taken;  // made when the first palette is appended
  bool taken_made = false;
  const IdMaker fresh_id = make_id ? make_id : IdMaker(new_uuid_upper);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SentPalette& entry = sent[i];
    std::string id = entry.id.value_or(std::string());
    if (used[i] || first_sent.count(id) == 0) continue;
    // A palette without an id is not appended where the store holds one with the empty id.
    if (stored_ids.count(id) != 0 && !entry.id) continue;
    if (!taken_made) {
      upper_stored();
      for (std::size_t at = 0; at < list.size(); ++at) {
        if (stored_id[at]) taken.insert(stored_upper[at]);
      }
      taken_made = true;
    }
    // A later palette under the id of one that has just been updated is kept here as well.
    if (std::optional<std::string> fresh = claim_palette_id(taken, id, fresh_id)) {
      renamed.emplace(id, *fresh);
      id = std::move(*fresh);
    }
    std::string name = entry.name;
    json colors = entry.colors.take_tree();
    json added = json::object();
    added["contentHash"] = host_content_hash(name, colors);
    added["id"] = std::move(id);
    added["name"] = std::move(name);
    added["colors"] = std::move(colors);
    added["isLocked"] = entry.is_locked;
    added["createdAt"] = stamp;
    added["createdBy"] = device_id;
    added["lastModified"] = stamp;
    added["modifiedBy"] = device_id;
    added["revision"] = 1;
    added["deleted"] = false;
    added["deletedAt"] = nullptr;
    added["deletedBy"] = nullptr;
    list.push_back(std::move(added));
    if (kept) kept->push_back(KeptPalette{{}, {}, {}, as_sent_text(entry), true});
  }

  // An active id that now names no palette exactly follows its palette to the id it is stored under.
  std::string active = incoming.active_template_id;
  if (auto moved = renamed.find(active); moved != renamed.end()) {
    bool still_named = false;
    for (const auto& entry : list) {
      const json* id = text_field(entry, "id");
      if (id && id->get_ref<const std::string&>() == active) still_named = true;
    }
    if (!still_named) active = moved->second;
  }
  return active;
}

void merge_templates(StorageMap& map, const IncomingPalettes& incoming, const IdMaker& make_id) {
  json list = json::array();
  if (auto it = map.find(kKeyTemplates); it != map.end() && it->second.is_array()) {
    list = std::move(it->second);
  }
  auto config = map.find(kKeySyncConfig);
  const std::string device_id = host_device_id(config != map.end() ? config->second : json());
  std::string active = merge_template_list(list, IncomingPalettes(incoming), device_id, make_id);
  map[kKeyTemplates] = std::move(list);
  map[kKeyActiveTemplate] = std::move(active);
  map[kKeyLastModified] = incoming.last_modified;
}

// The caller holds the lock file.
Status merge_and_write_templates(const std::filesystem::path& storage_path, const IncomingPalettes& incoming) {
  HostStoreCache cache;
  return cache.merge_and_write(storage_path, IncomingPalettes(incoming));
}

Status within_store_limits(const json& merged_list, std::size_t appended, std::size_t bytes_before,
                           std::size_t bytes_after) {
  // The merge never deletes and never brings a palette back, so only appended palettes add to
  // the count; a list no longer than the limit cannot be past it.
  if (appended > 0 && merged_list.size() > kMaxStoredPalettes) {
    std::size_t live = 0;
    for (const json& entry : merged_list) {
      if (!entry.is_object()) {
        ++live;
        continue;
      }
      auto deleted = entry.find("deleted");
      if (deleted == entry.end() || !deleted->is_boolean() || !deleted->get<bool>()) ++live;
    }
    if (live > kMaxStoredPalettes) return make_error(store_palette_limit_text());
  }
  if (bytes_after > kMaxStoreBytes && bytes_after > bytes_before) return make_error(store_size_limit_text());
  return {};
}

}  // namespace corvella
