/*
 * Builds the records that a merge uploads, from a store entry or from a cloud record. A local
 * entry is read tolerantly, while a conflict copy or tombstone starts as a whole copy of the cloud
 * record and then changes the fields that differ. The content hash is taken once name and colours
 * are settled, so it describes the record as built. The time comes in as `now`, so the fields
 * stamped in one call agree.
 */
#include "sync/upload_records.h"

#include <limits>

#include "storage/content_hash.h"
#include "sync/uuid_text.h"

namespace corvella {
namespace {

// A colour object read field by field: a value of the wrong type takes the field's default.
SyncableColor lenient_color(const nlohmann::json& c) {
  // A missing key and a value of another type end alike: a hex of 5 gives an empty text, where get
  // on the number would throw.
  auto text = [&](const char* key) {
    auto it = c.find(key);
    return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto it = c.find(key);
    return it != c.end() && it->is_boolean() && it->get<bool>();
  };
  SyncableColor out;
  out.hex = text("hex");
  out.id = text("id");
  out.name = text("name");
  out.divider_label = text("dividerLabel");
  out.is_auto_named = flag("isAutoNamed");
  out.is_locked = flag("isLocked");
  out.divider_before = flag("dividerBefore");
  return out;
}

}  // namespace

// The test comes before the addition because signed overflow is undefined: 7 gives 8, the largest
// value gives itself.
std::int64_t next_revision(std::int64_t revision) {
  return revision == std::numeric_limits<std::int64_t>::max() ? revision : revision + 1;
}

std::string entry_content_hash(const nlohmann::json& entry) { return template_entry_content_hash(entry); }

std::optional<SyncableTemplate> to_template_record(const nlohmann::json& entry, const std::string& device_id,
                                                   double now) {
  if (!entry.is_object()) return std::nullopt;
  auto id = entry.find("id");
  auto name = entry.find("name");
  if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string()) return std::nullopt;

  SyncableTemplate r;
  r.id = upper_case(id->get_ref<const std::string&>());
  r.name = name->get<std::string>();
  // A colour list that cannot be read as a whole keeps the colours that can be read, so the
  // palette never travels without them; the hash below always matches what is uploaded.
  if (auto colors = entry.find("colors"); colors != entry.end()) {
    Result<std::vector<SyncableColor>> whole = syncable_colors_from_json(*colors);
    if (whole) {
      r.colors = std::move(whole).value();
    } else if (colors->is_array()) {
      // Each element is tried strictly first and leniently second; one that is not an object is
      // dropped, and the rest keep their order.
      for (const nlohmann::json& c : *colors) {
        if (Result<SyncableColor> one = syncable_color_from_json(c)) {
          r.colors.push_back(std::move(one).value());
        } else if (c.is_object()) {
          r.colors.push_back(lenient_color(c));
        }
      }
    }
  }
  if (auto locked = entry.find("isLocked"); locked != entry.end() && locked->is_boolean()) r.is_locked = locked->get<bool>();
  r.content_hash = template_content_hash(r.name, r.colors);
  auto created_at = entry.find("createdAt");
  r.created_at = created_at != entry.end() && created_at->is_number() ? created_at->get<double>() : now;
  auto created_by = entry.find("createdBy");
  r.created_by = created_by != entry.end() && created_by->is_string() ? created_by->get<std::string>() : device_id;
  r.last_modified = now;
  r.modified_by = device_id;
  r.revision = 1;
  // A local revision of 4 goes up as 5; a missing, textual or fractional one leaves the 1 set
  // above.
  if (auto rev = entry.find("revision"); rev != entry.end()) {
    if (rev->is_number_integer() && !(rev->is_number_unsigned() &&
                                      rev->get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                      std::numeric_limits<std::int64_t>::max())))
      r.revision = next_revision(rev->get<std::int64_t>());
  }
  r.deleted = false;
  return r;
}

SyncableTemplate make_conflict_copy(const SyncableTemplate& cloud, const std::string& device_id, double now,
                                    const IdMaker& make_id) {
  SyncableTemplate c = cloud;
  c.id = make_id ? upper_case(make_id()) : new_uuid_upper();
  c.name = cloud.name + " (Conflict)";
  // The name is part of the hash, so the renamed copy needs a hash of its own.
  c.content_hash = template_content_hash(c.name, c.colors);
  c.created_at = now;
  c.last_modified = now;
  c.created_by = device_id;
  c.modified_by = device_id;
  c.revision = 1;
  return c;
}

// Name, colours and content hash stay those of the cloud record; the revision goes one above it,
// so a cloud revision of 6 gives a tombstone of 7.
SyncableTemplate make_tombstone(const SyncableTemplate& cloud, const std::string& device_id, double now) {
  SyncableTemplate t = cloud;
  t.deleted = true;
  t.deleted_at = now;
  t.deleted_by = device_id;
  t.revision = next_revision(cloud.revision);
  return t;
}

}  // namespace corvella
