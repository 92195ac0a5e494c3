// How a palette entry of the store stands before it may travel to the sync folder: a palette,
// a palette in the older form (its colours an object of primary, secondary and accent), or
// damaged (not an object, or colours that are neither a list nor the older form).
#pragma once

#include <nlohmann/json.hpp>

#include "sync/upload_records.h"

namespace corvella {

enum class PaletteShape { palette, older_form, damaged };

PaletteShape palette_shape(const nlohmann::json& entry);

// Turns an older-form entry's colours into the list the page keeps: "Primary", "Secondary"
// and "Accent" with the older hex values (or the page's defaults), each under a new id.
void migrate_older_colors(nlohmann::json& entry, const IdMaker& make_id);

}  // namespace corvella
