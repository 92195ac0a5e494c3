// Reading one call of the page: the message text the page posts, {"cmd": name, "args": {…}},
// read with the store's strict JSON rules, so that nothing deeper than the store keeps is copied.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

struct PageCall {
  std::string cmd;
  nlohmann::json args;  // the call's "args", an empty object when left out
};

// The call, or the text the page is answered with: a clear refusal for a message nested deeper
// than the JSON reader's limit (127 levels), "The page sent an unreadable call" for anything
// else that is not an object with a text "cmd".
Result<PageCall> read_page_call(std::string_view text);

}  // namespace corvella
