// Where the desktop program's parts send events meant for the page
// ("sync-templates-changed", "bar-visibility", "palette-link").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace corvella {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any thread; the implementation delivers on its own terms.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace corvella
