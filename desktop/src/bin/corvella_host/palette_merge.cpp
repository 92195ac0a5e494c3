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
#include "storage/content_hash.h"
#include "storage/palette_ids.h"
#include "storage/records.h"
#include "storage/uuid.h"

namespace corvella {

namespace {

using nlohmann::json;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool valid_hex(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() != 3 && digits.size() != 6) return false;
  for (char c : digits) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool name_fits(const json& object) {
  auto name = object.find("name");
  if (name == object.end() || !name->is_string()) return true;
  return utf8_length(name->get_ref<const std::string&>()) <= kMaxIncomingNameChars;
}

bool color_passes(const json& color) {
  if (!color.is_object()) return false;
  auto hex = color.find("hex");
  if (hex == color.end() || !valid_hex(*hex)) return false;
  return name_fits(color);
}

bool palette_passes(const json& palette) {
  if (!palette.is_object()) return true;
  if (!name_fits(palette)) return false;
  auto colors = palette.find("colors");
  if (colors == palette.end() || !colors->is_array()) return true;
  if (colors->size() > kMaxIncomingColors) return false;
  for (const auto& c : *colors) {
    if (!color_passes(c)) return false;
  }
  return true;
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

json array_or_empty(const json& object, const char* key) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_array()) return *it;
  }
  return json::array();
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

// The array under `key`, else null.
const json* array_field(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

// Whether a stored palette already holds `name` and `colors` (the fields its hash is made of).
bool same_content(const json& stored, const std::string& name, const json& colors) {
  const json* stored_name = text_field(stored, "name");
  if (!stored_name || stored_name->get_ref<const std::string&>() != name) return false;
  auto stored_colors = stored.find("colors");
  return stored_colors != stored.end() && same_json_exactly(*stored_colors, colors);
}

// The same, moved out of `object` (which keeps a null in its place).
json take_array_or_empty(json& object, const char* key) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_array()) return std::move(*it);
  }
  return json::array();
}

}  // namespace

std::size_t utf8_length(const std::string& text) {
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

bool palettes_pass_checks(const json& message) {
  if (!message.is_object()) return false;
  auto templates = message.find("templates");
  if (templates == message.end() || !templates->is_array()) return false;
  if (templates->size() > kMaxIncomingPalettes) return false;
  for (const auto& palette : *templates) {
    if (!palette_passes(palette)) return false;
  }
  return true;
}

std::optional<IncomingPalettes> checked_palettes(const json& message, double now_millis) {
  return checked_palettes(json(message), now_millis);
}

std::optional<IncomingPalettes> checked_palettes(json&& message, double now_millis) {
  if (!palettes_pass_checks(message)) return std::nullopt;
  IncomingPalettes incoming;
  incoming.templates = std::move(message.at("templates"));
  incoming.active_template_id = text_or_empty(message, "activeTemplateId");
  auto stamp = message.find("lastModified");
  incoming.last_modified =
      stamp != message.end() && stamp->is_number() ? stamp->get<double>() : now_millis;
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

MergeOutcome merge_template_list(json& list, IncomingPalettes&& incoming, const std::string& device_id,
                                 const IdMaker& make_id, std::vector<bool>* hash_current) {
  if (hash_current) hash_current->resize(list.size(), false);
  MergeOutcome outcome;
  json& sent = incoming.templates;

  std::unordered_set<std::string> stored_ids;
  for (const auto& entry : list) {
    if (const json* id = text_field(entry, "id")) stored_ids.insert(id->get<std::string>());
  }
  // Each text id sent, with the first palette that carries it.
  std::unordered_map<std::string, std::size_t> first_sent;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (const json* id = text_field(sent[i], "id")) first_sent.emplace(id->get<std::string>(), i);
  }
  const double stamp = incoming.last_modified;

  // Which incoming palette updates each stored one, and how many stored ones each updates (an
  // incoming palette's colours are moved into the last stored palette it updates).
  std::vector<std::size_t> match_of(list.size(), sent.size());
  std::vector<std::size_t> uses(sent.size(), 0);
  for (std::size_t at = 0; at < list.size(); ++at) {
    const json* id = text_field(list[at], "id");
    if (!id) continue;
    auto found = first_sent.find(id->get_ref<const std::string&>());
    if (found == first_sent.end()) continue;
    match_of[at] = found->second;
    ++uses[found->second];
  }

  std::vector<bool> used(sent.size(), false);  // incoming palettes that updated a stored one
  for (std::size_t at = 0; at < list.size(); ++at) {
    json& stored = list[at];
    const std::size_t match = match_of[at];
    if (match == sent.size()) continue;
    used[match] = true;
    outcome.updated.push_back(at);
    json& from = sent[match];
    std::string name = text_or_empty(from, "name");
    const bool last_use = --uses[match] == 0;
    std::int64_t revision = next_revision(stored);
    static const json kNoColors = json::array();
    const json* sent_colors = array_field(from, "colors");
    if (hash_current && (*hash_current)[at] && same_content(stored, name, sent_colors ? *sent_colors : kNoColors)) {
      // The stored colours stay as they are; the sent ones are freed with the message.
      outcome.same_content.push_back(at);
    } else {
      json colors = last_use ? take_array_or_empty(from, "colors") : array_or_empty(from, "colors");
      stored["contentHash"] = host_content_hash(name, colors);
      stored["colors"] = std::move(colors);
    }
    stored["name"] = std::move(name);
    stored["isLocked"] = bool_or_false(from, "isLocked");
    stored["lastModified"] = stamp;
    stored["modifiedBy"] = device_id;
    stored["revision"] = revision;
  }

  // Every id of the list, compared as the sync engine compares them: an appended palette whose
  // id another palette already holds (letter case aside) is kept under a fresh id, so that no
  // two palettes share one id and none is lost.
  std::set<std::string> taken;
  for (const auto& entry : list) {
    if (const json* id = text_field(entry, "id")) taken.insert(upper_case(id->get_ref<const std::string&>()));
  }
  std::map<std::string, std::string> renamed;  // the id a palette was sent with -> its fresh id
  const IdMaker fresh_id = make_id ? make_id : IdMaker(new_uuid_upper);
  const std::size_t stored_count = list.size();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    json& entry = sent[i];
    std::string id = text_or_empty(entry, "id");
    if (used[i] || first_sent.count(id) == 0) continue;
    // A palette without an id is not appended where the store holds one with the empty id.
    if (stored_ids.count(id) != 0 && text_field(entry, "id") == nullptr) continue;
    // A later palette under the id of one that has just been updated is kept here as well.
    if (std::optional<std::string> fresh = claim_palette_id(taken, id, fresh_id)) {
      renamed.emplace(id, *fresh);
      id = std::move(*fresh);
    }
    std::string name = text_or_empty(entry, "name");
    json colors = take_array_or_empty(entry, "colors");
    json added = json::object();
    added["contentHash"] = host_content_hash(name, colors);
    added["id"] = std::move(id);
    added["name"] = std::move(name);
    added["colors"] = std::move(colors);
    added["isLocked"] = bool_or_false(entry, "isLocked");
    added["createdAt"] = stamp;
    added["createdBy"] = device_id;
    added["lastModified"] = stamp;
    added["modifiedBy"] = device_id;
    added["revision"] = 1;
    added["deleted"] = false;
    added["deletedAt"] = nullptr;
    added["deletedBy"] = nullptr;
    list.push_back(std::move(added));
  }
  outcome.appended = list.size() - stored_count;
  if (hash_current) {
    hash_current->resize(list.size(), true);
    for (std::size_t at : outcome.updated) (*hash_current)[at] = true;
  }

  // An active id that now names no palette exactly follows its palette to the fresh id.
  std::string active = incoming.active_template_id;
  if (auto moved = renamed.find(active); moved != renamed.end()) {
    bool still_named = false;
    for (const auto& entry : list) {
      const json* id = text_field(entry, "id");
      if (id && id->get_ref<const std::string&>() == active) still_named = true;
    }
    if (!still_named) active = moved->second;
  }
  outcome.active_template_id = std::move(active);
  return outcome;
}

void merge_templates(StorageMap& map, const IncomingPalettes& incoming, const IdMaker& make_id) {
  json list = json::array();
  if (auto it = map.find(kKeyTemplates); it != map.end() && it->second.is_array()) {
    list = std::move(it->second);
  }
  auto config = map.find(kKeySyncConfig);
  const std::string device_id = host_device_id(config != map.end() ? config->second : json());
  MergeOutcome outcome = merge_template_list(list, IncomingPalettes(incoming), device_id, make_id);
  map[kKeyTemplates] = std::move(list);
  map[kKeyActiveTemplate] = std::move(outcome.active_template_id);
  map[kKeyLastModified] = incoming.last_modified;
}

// The caller holds the lock file. A damaged store is never written over; while one is kept
// aside, the user's palettes from the extension start a new store.
Status merge_and_write_templates(const std::filesystem::path& storage_path, const IncomingPalettes& incoming) {
  Result<StorageMap> map = load_storage_checked(storage_path, AfterDamage::start_new);
  if (!map) return make_error(map.error());
  merge_templates(*map, incoming);
  return save_storage(storage_path, *map);
}

}  // namespace corvella
