/*
 * Converts the palette, sync and window records to and from JSON. Each record reader describes its
 * fields in a table and hands it to read_record, which applies the same rules to the object and
 * the array form. A Ctx travels down with the value: for whole texts it carries the duplicate keys
 * and a JSON pointer, so a failure deep inside is reported with its position in the text. Readers
 * of already parsed values pass an empty Ctx and return the bare message. Writers build JSON
 * objects whose keys match those tables.
 */
#include "storage/records.h"

#include <cmath>
#include <functional>
#include <limits>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace corvella {
namespace {

using json = nlohmann::json;

// Where a value sits inside parsed text, for the duplicate-key check (none for values).
struct Ctx {
  // Null when an already parsed value is read; child() then builds no paths at all.
  const std::vector<DuplicateKey>* duplicates = nullptr;
  // JSON pointer of the value being read, empty for the root.
  std::string pointer;
  // Where reading stopped, set by the innermost failure (text only).
  std::string* failed_at = nullptr;

  // The first call wins: outer levels call this again as the error travels up and find the string
  // already filled. The root's empty pointer is stored as "/" so that it counts as set, and
  // read_from_text turns it back.
  void fail_here() const {
    if (failed_at != nullptr && failed_at->empty()) *failed_at = pointer.empty() ? "/" : pointer;
  }

  // Escapes the token as JSON pointers require, otherwise a key with a slash would look like two
  // levels: the key "a/b~c" under "/devices" gives "/devices/a~1b~0c".
  Ctx child(std::string_view token) const {
    if (duplicates == nullptr) return Ctx{};
    std::string p = pointer;
    p += '/';
    for (char c : token) {
      if (c == '~') {
        p += "~0";
      } else if (c == '/') {
        p += "~1";
      } else {
        p += c;
      }
    }
    return Ctx{duplicates, std::move(p), failed_at};
  }
  Ctx child(std::size_t index) const { return child(std::to_string(index)); }
};

// Words a value for an error message: 5 gives "integer `5`", while arrays and objects give only
// their kind, so a message does not grow with their contents.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_json_float(v.get<double>()) + "`";
    // Written as JSON text, so quotes and control characters inside the string come out escaped.
    case json::value_t::string: return "string " + compact_json_text(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const json& v, std::string_view expected) {
  return make_error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// On a wrong type `out` keeps what it held; the other value readers below do the same.
Status read_string(const json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return {};
}

Status read_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

// Whole numbers are taken too, so 5 reads as 5.0; integers beyond 2^53 may be rounded.
Status read_f64(const json& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return {};
}

// Reads an integer that must fit Int. A signed Int is assumed by the casts of its limits to int64.
// A float is refused even when it is whole: 1.0 gives "invalid type", whereas 2147483648 for an
// i32 gives "invalid value".
template <class Int>
Status read_int(const json& v, Int& out, const char* type_name) {
  // This test must come first: is_number_integer() is also true for unsigned values, and one above
  // the int64 maximum would turn negative there before its range is checked.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return make_error("invalid value: integer `" + std::to_string(u) + "`, expected " + type_name);
    }
    out = static_cast<Int>(u);
    return {};
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // Compared in 64 bits before the narrowing cast, which would otherwise wrap an out-of-range
    // value into a valid-looking one.
    if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
      return make_error("invalid value: integer `" + std::to_string(i) + "`, expected " + type_name);
    }
    out = static_cast<Int>(i);
    return {};
  }
  return invalid_type(v, type_name);
}

// Null clears `out`, while an empty string is a value that is present. A key missing from an
// object does not get here, since read_record skips it and leaves the member as constructed.
template <class T, class Reader>
Status read_optional(const json& v, std::optional<T>& out, Reader reader) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = reader(v, value); !s) return s;
  out = std::move(value);
  return {};
}

Status read_opt_string(const json& v, std::optional<std::string>& out) {
  return read_optional<std::string>(v, out, read_string);
}
Status read_opt_f64(const json& v, std::optional<double>& out) {
  return read_optional<double>(v, out, read_f64);
}

// What a missing field means. `required` fails in both forms and `defaulted` passes in both.
// `optional` may be left out of an object, but needs its place in an array, where null stands for
// no value.
enum class Presence { required, defaulted, optional };

// One row of a record's table. The row order is also the element order of the array form, so
// moving or inserting a row changes how arrays are read.
template <class R>
struct Field {
  const char* key;
  Presence presence;
  // Receives the Ctx of the field, not of the record. Scalar readers ignore it, because
  // read_record marks the place of their failures.
  std::function<Status(const json&, const Ctx&, R&)> read;
};

// The record rules shared by every record: object form, array form, anything else refused.
template <class R>
Result<R> read_record(const json& v, const Ctx& ctx, std::string_view expectation,
                      std::string_view length_text, const std::vector<Field<R>>& fields) {
  // Starts from the member defaults, which is how a missing `defaulted` field gets its value.
  R record{};
  if (v.is_object()) {
    if (ctx.duplicates != nullptr) {
      // The list may hold duplicates from other objects of the text, hence the path test. Only
      // keys in the table are refused; a repeated unknown key passes, just as a single unknown key
      // does.
      for (const auto& dup : *ctx.duplicates) {
        if (dup.object_path != ctx.pointer) continue;
        for (const auto& f : fields) {
          if (dup.key == f.key) {
            ctx.fail_here();
            return make_error("duplicate field `" + dup.key + "`");
          }
        }
      }
    }
    // Present fields are read in table order before missing ones are looked for, so a bad value is
    // reported ahead of a missing key.
    for (const auto& f : fields) {
      auto it = v.find(f.key);
      if (it == v.end()) continue;
      const Ctx field = ctx.child(f.key);
      if (auto s = f.read(*it, field, record); !s) {
        // Takes effect only if the field's reader has not already marked a deeper place.
        field.fail_here();
        return make_error(s.error());
      }
    }
    for (const auto& f : fields) {
      if (f.presence == Presence::required && !v.contains(f.key)) {
        ctx.fail_here();
        return make_error(std::string("missing field `") + f.key + "`");
      }
    }
    return record;
  }
  if (v.is_array()) {
    // Extra elements are refused before any is read, although unknown keys in the object form are
    // ignored.
    if (v.size() > fields.size()) {
      ctx.fail_here();
      return make_error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    // The index of the first absent field that has no default becomes the length in the error. For
    // a DeviceInfo, [null, 1, "n"] reads three fields, then stops at platform with "invalid length
    // 3, expected struct DeviceInfo with 4 elements".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < v.size()) {
        const Ctx element = ctx.child(i);
        if (auto s = fields[i].read(v[i], element, record); !s) {
          element.fail_here();
          return make_error(s.error());
        }
      } else if (fields[i].presence != Presence::defaulted) {
        ctx.fail_here();
        return make_error("invalid length " + std::to_string(i) + ", expected " + std::string(length_text));
      }
    }
    return record;
  }
  ctx.fail_here();
  return invalid_type(v, expectation);
}

// All fields are defaulted, so {} and [] both give a default colour and the length text is never
// used, hence empty. A null field is still refused as a wrong type. The divider fields stand last,
// so an array of the first five elements reads as well.
Result<SyncableColor> read_color(const json& v, const Ctx& ctx) {
  // Built once, on the first call, and shared by later ones; the lambdas capture nothing and write
  // only to the record they are given.
  static const std::vector<Field<SyncableColor>> fields = {
      {"hex", Presence::defaulted, [](const json& j, const Ctx&, SyncableColor& r) { return read_string(j, r.hex); }},
      {"id", Presence::defaulted, [](const json& j, const Ctx&, SyncableColor& r) { return read_string(j, r.id); }},
      {"isAutoNamed", Presence::defaulted,
       [](const json& j, const Ctx&, SyncableColor& r) { return read_bool(j, r.is_auto_named); }},
      {"isLocked", Presence::defaulted,
       [](const json& j, const Ctx&, SyncableColor& r) { return read_bool(j, r.is_locked); }},
      {"name", Presence::defaulted, [](const json& j, const Ctx&, SyncableColor& r) { return read_string(j, r.name); }},
      {"dividerBefore", Presence::defaulted,
       [](const json& j, const Ctx&, SyncableColor& r) { return read_bool(j, r.divider_before); }},
      {"dividerLabel", Presence::defaulted,
       [](const json& j, const Ctx&, SyncableColor& r) { return read_string(j, r.divider_label); }},
  };
  return read_record<SyncableColor>(v, ctx, "struct SyncableColor", "", fields);
}

Result<std::vector<SyncableColor>> read_colors(const json& v, const Ctx& ctx) {
  if (!v.is_array()) {
    // Needed when the list is itself the root of a text, with no read_record above it to mark the
    // place.
    ctx.fail_here();
    return invalid_type(v, "a sequence");
  }
  std::vector<SyncableColor> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto c = read_color(v[i], ctx.child(i));
    // One bad colour refuses the whole list. Its place needs no marking here, since read_record
    // has done so inside the colour.
    if (!c) return make_error(c.error());
    out.push_back(std::move(c.value()));
  }
  return out;
}

Result<SyncableTemplate> read_template(const json& v, const Ctx& ctx) {
  using T = SyncableTemplate;
  // Thirteen rows, a number repeated in the length text below; the two must change together. The
  // colours row passes its Ctx on, so a failure inside a colour keeps its full path.
  static const std::vector<Field<T>> fields = {
      {"colors", Presence::required,
       [](const json& j, const Ctx& c, T& r) -> Status {
         auto colors = read_colors(j, c);
         if (!colors) return make_error(colors.error());
         r.colors = std::move(colors.value());
         return {};
       }},
      {"contentHash", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.content_hash); }},
      {"createdAt", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.created_at); }},
      {"createdBy", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.created_by); }},
      {"deleted", Presence::required, [](const json& j, const Ctx&, T& r) { return read_bool(j, r.deleted); }},
      {"deletedAt", Presence::optional, [](const json& j, const Ctx&, T& r) { return read_opt_f64(j, r.deleted_at); }},
      {"deletedBy", Presence::optional, [](const json& j, const Ctx&, T& r) { return read_opt_string(j, r.deleted_by); }},
      {"id", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.id); }},
      {"isLocked", Presence::defaulted, [](const json& j, const Ctx&, T& r) { return read_bool(j, r.is_locked); }},
      {"lastModified", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.last_modified); }},
      {"modifiedBy", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.modified_by); }},
      {"name", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.name); }},
      {"revision", Presence::required,
       [](const json& j, const Ctx&, T& r) { return read_int<std::int64_t>(j, r.revision, "i64"); }},
  };
  // An array of 8 elements passes over the defaulted isLocked at index 8 and fails at lastModified
  // with "invalid length 9".
  return read_record<T>(v, ctx, "struct SyncableTemplate", "struct SyncableTemplate with 13 elements", fields);
}

Result<DeviceInfo> read_device(const json& v, const Ctx& ctx) {
  using T = DeviceInfo;
  static const std::vector<Field<T>> fields = {
      {"appVersion", Presence::optional, [](const json& j, const Ctx&, T& r) { return read_opt_string(j, r.app_version); }},
      {"lastSeen", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.last_seen); }},
      {"name", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.name); }},
      {"platform", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.platform); }},
  };
  return read_record<T>(v, ctx, "struct DeviceInfo", "struct DeviceInfo with 4 elements", fields);
}

Result<SyncManifest> read_manifest(const json& v, const Ctx& ctx) {
  using T = SyncManifest;
  static const std::vector<Field<T>> fields = {
      {"devices", Presence::required,
       [](const json& j, const Ctx& c, T& r) -> Status {
         // `devices` is a map with free keys rather than a record, so there is no array form and
         // no key is unknown.
         if (!j.is_object()) {
           c.fail_here();
           return invalid_type(j, "a map");
         }
         r.devices.clear();
         for (const auto& [key, value] : j.items()) {
           // The key becomes part of the path: a bad lastSeen under the key "d1" is marked at
           // "/devices/d1/lastSeen".
           auto d = read_device(value, c.child(key));
           if (!d) return make_error(d.error());
           r.devices[key] = std::move(d.value());
         }
         return {};
       }},
      {"lastSyncedAt", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.last_synced_at); }},
      {"schemaVersion", Presence::required,
       [](const json& j, const Ctx&, T& r) { return read_int<std::int32_t>(j, r.schema_version, "i32"); }},
      {"version", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.version); }},
  };
  return read_record<T>(v, ctx, "struct SyncManifest", "struct SyncManifest with 4 elements", fields);
}

// Parses a whole text and reads one record from it, refusing repeated field keys.
template <class R, class Reader>
Result<R> read_from_text(std::string_view text, Reader reader) {
  // A syntax error returns at once with the parser's own message; the position is added below only
  // for failures of the record rules.
  auto parsed = parse_json_strict(text);
  if (!parsed) return make_error(parsed.error());
  std::string failed_at;
  // The Ctx points at the parsed document's duplicates and at failed_at, so both must outlive this
  // call. The record owns its strings and can be returned after they are gone.
  Result<R> record = reader(parsed.value().value, Ctx{&parsed.value().duplicates, "", &failed_at});
  if (record) return record;
  // Turns the stored "/" back into the empty pointer that means the root.
  const std::string_view pointer = failed_at == "/" ? std::string_view() : std::string_view(failed_at);
  // Parsed values keep no positions, so the text is searched again for the failed pointer, at a
  // cost paid only on failure.
  return make_error(record.error() + " at " + json_text_position(text, json_value_end(text, pointer)));
}

// Writes an absent value as an explicit null, unlike the template and device writers, which leave
// the key out.
json optional_to_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// JSON has no NaN or infinity, so they become null. read_f64 refuses null, so a required field
// written this way does not read back.
json float_to_json(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

// ---- writers ----

json syncable_color_to_json(const SyncableColor& c) {
  // All seven keys are written even at their default values. The order of these assignments does
  // not matter, since nlohmann's default object sorts its keys.
  json o = json::object();
  o["dividerBefore"] = c.divider_before;
  o["dividerLabel"] = c.divider_label;
  o["hex"] = c.hex;
  o["id"] = c.id;
  o["isAutoNamed"] = c.is_auto_named;
  o["isLocked"] = c.is_locked;
  o["name"] = c.name;
  return o;
}

json syncable_template_to_json(const SyncableTemplate& t) {
  // An explicit array, so that a palette without colours writes [] and not null, which read_colors
  // would refuse.
  json colors = json::array();
  for (const auto& c : t.colors) colors.push_back(syncable_color_to_json(c));
  json o = json::object();
  o["colors"] = std::move(colors);
  o["contentHash"] = t.content_hash;
  o["createdAt"] = float_to_json(t.created_at);
  o["createdBy"] = t.created_by;
  o["deleted"] = t.deleted;
  // The key is left out when there is no value; the reader takes a missing key and null alike. A
  // non-finite time is written as null and so reads back as absent.
  if (t.deleted_at) o["deletedAt"] = float_to_json(*t.deleted_at);
  if (t.deleted_by) o["deletedBy"] = *t.deleted_by;
  o["id"] = t.id;
  o["isLocked"] = t.is_locked;
  o["lastModified"] = float_to_json(t.last_modified);
  o["modifiedBy"] = t.modified_by;
  o["name"] = t.name;
  // Stays an integer in the JSON, as read_int does not accept a float.
  o["revision"] = t.revision;
  return o;
}

json sync_config_to_json(const SyncConfig& c) {
  json o = json::object();
  o["deviceId"] = c.device_id;
  o["deviceName"] = c.device_name;
  o["folderPath"] = optional_to_json(c.folder_path);
  o["isEnabled"] = c.is_enabled;
  return o;
}

json shadow_state_to_json(const ShadowState& s) {
  json o = json::object();
  o["contentHash"] = s.content_hash;
  o["revision"] = s.revision;
  o["syncedAt"] = float_to_json(s.synced_at);
  return o;
}

json device_info_to_json(const DeviceInfo& d) {
  json o = json::object();
  // Left out when absent, which the object form of read_device allows.
  if (d.app_version) o["appVersion"] = *d.app_version;
  o["lastSeen"] = float_to_json(d.last_seen);
  o["name"] = d.name;
  o["platform"] = d.platform;
  return o;
}

json sync_manifest_to_json(const SyncManifest& m) {
  // Starts as an object, so a manifest without devices writes {}; a default json would be null,
  // which read_manifest refuses.
  json devices = json::object();
  for (const auto& [id, d] : m.devices) devices[id] = device_info_to_json(d);
  json o = json::object();
  o["devices"] = std::move(devices);
  o["lastSyncedAt"] = float_to_json(m.last_synced_at);
  o["schemaVersion"] = m.schema_version;
  o["version"] = m.version;
  return o;
}

json region_rect_to_json(const RegionRect& r) {
  json o = json::object();
  o["height"] = float_to_json(r.height);
  o["width"] = float_to_json(r.width);
  o["x"] = float_to_json(r.x);
  o["y"] = float_to_json(r.y);
  return o;
}

json sync_status_to_value(const SyncStatus& s) {
  json o = json::object();
  o["deviceName"] = s.device_name;
  o["errorMessage"] = optional_to_json(s.error_message);
  o["folderPath"] = optional_to_json(s.folder_path);
  o["isEnabled"] = s.is_enabled;
  // A missing time and a non-finite one both end as null and cannot be told apart in the reply.
  o["lastSyncTime"] = s.last_sync_time ? float_to_json(*s.last_sync_time) : json(nullptr);
  o["status"] = s.status;
  return o;
}

std::string sync_status_to_json(const SyncStatus& s) { return compact_json_text(sync_status_to_value(s)); }

std::string sync_config_to_text(const SyncConfig& c) { return compact_json_text(sync_config_to_json(c)); }

// ---- readers ----

Result<SyncableColor> syncable_color_from_json(const json& v) { return read_color(v, Ctx{}); }

// With an empty Ctx there is no duplicate check and fail_here has nothing to fill. A parsed object
// holds each key once, so repeats can no longer be seen at this stage.
Result<std::vector<SyncableColor>> syncable_colors_from_json(const json& v) { return read_colors(v, Ctx{}); }

Result<SyncableTemplate> syncable_template_from_value(const json& v) { return read_template(v, Ctx{}); }

// An object may omit folderPath, but an array must give it a place: a two-element array fails with
// "invalid length 2".
Result<SyncConfig> sync_config_from_json(const json& v) {
  using T = SyncConfig;
  static const std::vector<Field<T>> fields = {
      {"deviceId", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.device_id); }},
      {"deviceName", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.device_name); }},
      {"folderPath", Presence::optional, [](const json& j, const Ctx&, T& r) { return read_opt_string(j, r.folder_path); }},
      {"isEnabled", Presence::required, [](const json& j, const Ctx&, T& r) { return read_bool(j, r.is_enabled); }},
  };
  return read_record<T>(v, Ctx{}, "struct SyncConfig", "struct SyncConfig with 4 elements", fields);
}

Result<ShadowState> shadow_state_from_json(const json& v) {
  using T = ShadowState;
  static const std::vector<Field<T>> fields = {
      {"contentHash", Presence::required, [](const json& j, const Ctx&, T& r) { return read_string(j, r.content_hash); }},
      {"revision", Presence::required,
       [](const json& j, const Ctx&, T& r) { return read_int<std::int64_t>(j, r.revision, "i64"); }},
      {"syncedAt", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.synced_at); }},
  };
  return read_record<T>(v, Ctx{}, "struct ShadowState", "struct ShadowState with 3 elements", fields);
}

// The outer value must be an object, but each entry may take either record form, so ["abc", 3, 5]
// is a ShadowState with revision 3. An empty object gives an empty map. The error is the entry's
// own and does not name its key.
Result<std::map<std::string, ShadowState>> shadow_map_from_json(const json& v) {
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, ShadowState> out;
  for (const auto& [key, value] : v.items()) {
    auto s = shadow_state_from_json(value);
    if (!s) return make_error(s.error());
    out[key] = std::move(s.value());
  }
  return out;
}

Result<DeviceInfo> device_info_from_json(const json& v) { return read_device(v, Ctx{}); }

Result<SyncManifest> sync_manifest_from_value(const json& v) { return read_manifest(v, Ctx{}); }

Result<RegionRect> region_rect_from_json(const json& v) {
  using T = RegionRect;
  // The rows fix the array form as x, y, width, height: [10, 20, 300, 200] is 300 wide and 200
  // high. Nothing here checks the sign or size of the numbers.
  static const std::vector<Field<T>> fields = {
      {"x", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.x); }},
      {"y", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.y); }},
      {"width", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.width); }},
      {"height", Presence::required, [](const json& j, const Ctx&, T& r) { return read_f64(j, r.height); }},
  };
  return read_record<T>(v, Ctx{}, "struct RegionRect", "struct RegionRect with 4 elements", fields);
}

Result<SyncableTemplate> syncable_template_from_json(std::string_view text) {
  return read_from_text<SyncableTemplate>(text, read_template);
}

// The root is the list itself, so a hex of 5 in the third colour is marked at "/2/hex" and gives
// "invalid type: integer `5`, expected a string at " and the position.
Result<std::vector<SyncableColor>> syncable_colors_from_json_text(std::string_view text) {
  return read_from_text<std::vector<SyncableColor>>(text, read_colors);
}

Result<SyncManifest> sync_manifest_from_json(std::string_view text) {
  return read_from_text<SyncManifest>(text, read_manifest);
}

// A null under "rect" counts as present and fails in the reader, whereas read_region_rect_arg
// takes it as no rect.
Result<RegionRect> read_rect_arg(const json& args, std::string_view command) {
  if (!args.is_object() || !args.contains("rect")) {
    return make_error("command " + std::string(command) + " missing required key rect");
  }
  // Relies on the contains() test above: operator[] on a const json must not be given a missing
  // key.
  auto r = region_rect_from_json(args["rect"]);
  if (!r) {
    return make_error("invalid args `rect` for command `" + std::string(command) + "`: " + r.error());
  }
  return r;
}

// Arguments that are not an object also count as having no rect, where read_rect_arg reports the
// key as missing.
Result<std::optional<RegionRect>> read_region_rect_arg(const json& args, std::string_view command) {
  if (!args.is_object()) return std::optional<RegionRect>{};
  auto it = args.find("rect");
  // The end test must come before the null test, as the end iterator cannot be dereferenced.
  if (it == args.end() || it->is_null()) return std::optional<RegionRect>{};
  auto r = region_rect_from_json(*it);
  if (!r) {
    return make_error("invalid args `rect` for command `" + std::string(command) + "`: " + r.error());
  }
  return std::optional<RegionRect>{r.value()};
}

}  // namespace corvella
