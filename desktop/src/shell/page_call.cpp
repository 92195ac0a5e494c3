#include "shell/page_call.h"

#include "json/json_reader.h"

namespace corvella {

Result<PageCall> read_page_call(std::string_view text) {
  // The strict reader stops at the first bracket past the limit, before any value is built,
  // so a message of any depth costs no more than its text.
  Result<nlohmann::json> parsed = parse_json(text);
  if (!parsed) {
    static constexpr std::string_view kTooDeep = "recursion limit exceeded";
    if (parsed.error().compare(0, kTooDeep.size(), kTooDeep) == 0) {
      return make_error("The page sent a call nested deeper than " + std::to_string(kMaxJsonDepth) +
                        " levels (" + parsed.error() + "); it was refused and nothing was done");
    }
    return make_error("The page sent an unreadable call");
  }
  nlohmann::json& message = parsed.value();
  if (!message.is_object()) return make_error("The page sent an unreadable call");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return make_error("The page sent an unreadable call");
  PageCall call;
  call.cmd = std::move(cmd->get_ref<std::string&>());
  auto args = message.find("args");
  call.args = args != message.end() ? std::move(*args) : nlohmann::json::object();
  return call;
}

}  // namespace corvella
