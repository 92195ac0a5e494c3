/*
 * Sorts store entries by the form of their colours and rewrites the older form as a list.
 * migrate_older_colors() expects an entry that palette_shape() found to be older_form.
 */
#include "sync/palette_shape.h"

#include <cctype>

#include "sync/uuid_text.h"

namespace corvella {

namespace {

// One of the three keys is enough; an empty object is not the older form and counts as damaged.
bool is_older_form(const nlohmann::json& colors) {
  return colors.is_object() && (colors.contains("primary") || colors.contains("secondary") || colors.contains("accent"));
}

}  // namespace

PaletteShape palette_shape(const nlohmann::json& entry) {
  if (!entry.is_object()) return PaletteShape::damaged;
  auto colors = entry.find("colors");
  if (colors == entry.end()) return PaletteShape::damaged;
  if (colors->is_array()) return PaletteShape::palette;
  return is_older_form(*colors) ? PaletteShape::older_form : PaletteShape::damaged;
}

void migrate_older_colors(nlohmann::json& entry, const IdMaker& make_id) {
  // A copy, because the assignment below replaces the value the lookups read from.
  const nlohmann::json old = entry["colors"];
  auto colour = [&](const char* name, const char* key, const char* fallback) {
    // A missing, empty or non-text value takes the fallback: {"primary": "#112233"} keeps that hex
    // and gets #E5E5E5 and #D4D4D4 for the others.
    auto it = old.find(key);
    std::string hex = it != old.end() && it->is_string() && !it->get_ref<const std::string&>().empty()
                          ? it->get<std::string>()
                          : std::string(fallback);
    std::string id = make_id ? make_id() : new_uuid_upper();
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return nlohmann::json{{"id", id},          {"name", name},        {"hex", hex},
                          {"isAutoNamed", false}, {"isLocked", false}, {"dividerBefore", false},
                          {"dividerLabel", ""}};
  };
  entry["colors"] = nlohmann::json::array({colour("Primary", "primary", "#F5F5F5"),
                                           colour("Secondary", "secondary", "#E5E5E5"),
                                           colour("Accent", "accent", "#D4D4D4")});
}

}  // namespace corvella
