// UUID texts as the sync folder uses them: recognising the usual textual forms, and making
// new upper-case version-4 identifiers for conflict copies.
#pragma once

#include <string>
#include <string_view>

#include "storage/palette_ids.h"  // upper_case, shared with the host
#include "storage/uuid.h"  // new_uuid_upper, for conflict copies

namespace corvella {

// True for 32 bare hex digits, the 8-4-4-4-12 hyphenated form, that form in braces, or that form
// behind "urn:uuid:". Digits of either case; version and variant bits are not tested.
bool is_uuid_text(std::string_view text);

}  // namespace corvella
