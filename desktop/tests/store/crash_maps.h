// The two store maps the crash-safety test alternates between: large enough that a
// write takes a while, different in every palette.
#pragma once

#include <string>

#include "storage/store_file.h"

namespace corvella::testing {

inline StorageMap crash_map(int which) {
  nlohmann::json templates = nlohmann::json::array();
  for (int p = 0; p < 50; ++p) {
    nlohmann::json colors = nlohmann::json::array();
    for (int c = 0; c < 20; ++c) {
      colors.push_back({{"hex", which == 0 ? "#A0A0A0" : "#0B0B0B"},
                        {"id", std::to_string(p) + "-" + std::to_string(c)},
                        {"name", which == 0 ? "first" : "second"}});
    }
    templates.push_back({{"id", std::to_string(p)}, {"name", "Palette"}, {"colors", colors}});
  }
  StorageMap map;
  map["corvella_templates"] = templates;
  map["corvella_active_template"] = which == 0 ? "0" : "1";
  return map;
}

}  // namespace corvella::testing
