/*
 * Claims an id by inserting its upper-cased form into a set, so one step both finds a clash and
 * records the id.
 */
#include "storage/palette_ids.h"

namespace corvella {

std::optional<std::string> claim_palette_id(std::set<std::string>& taken, std::string_view id,
                                            const std::function<std::string()>& make_id) {
  if (taken.insert(upper_case(id)).second) return std::nullopt;
  std::string fresh = make_id();
  taken.insert(upper_case(fresh));
  return fresh;
}

}  // namespace corvella
