// Palette ids as the sync engine matches them (after upper-casing), and the rule that keeps
// them apart within one list: a later palette whose id is already taken gets a fresh one.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "storage/upper_case.h"  // upper_case: ids are compared after it

namespace corvella {

// Records `id` among the upper-cased ids `taken` by the palettes before it in one list. When
// one of them already holds that id (letter case aside), a fresh id from `make_id` is
// recorded instead and answered: the id this palette must carry. Nothing when `id` was free.
std::optional<std::string> claim_palette_id(std::set<std::string>& taken, std::string_view id,
                                            const std::function<std::string()>& make_id);

}  // namespace corvella
