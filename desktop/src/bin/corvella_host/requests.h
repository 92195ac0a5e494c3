// The requests the extension sends ("ping", "getStatus", "setColors", "syncRequest") and the
// one reply each gets; also the unsolicited "colors" message.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bin/corvella_host/framing.h"
#include "bin/corvella_host/host_store.h"
#include "bin/corvella_host/host_store_cache.h"

namespace corvella {

// The desktop program's process name, looked for to choose the run mode and for "isRunning".
inline constexpr const char* kDesktopProcessName = "corvella";

enum class RequestKind { ping, get_status, set_colors, sync_request, unknown };

// The request's "type", compared exactly; unknown for anything else or no type.
RequestKind request_kind(simdjson::dom::element message);

// True for the requests after which the long-running loop starts a quiet period.
bool is_palette_write(RequestKind kind);

struct HostContext {
  std::filesystem::path storage_path;
  std::function<bool()> desktop_running;  // whether the desktop program runs right now
  std::function<double()> now_millis;     // system time in ms since 1970
  MessageSink* out = nullptr;
  LockWaitClock lock_clock = system_lock_wait_clock();  // the store lock's bounded wait
  std::shared_ptr<HostStoreCache> store = std::make_shared<HostStoreCache>();  // kept between requests
  std::shared_ptr<SimdDocumentReader> reader = std::make_shared<SimdDocumentReader>();  // reads each request
};

// A context on the real store path, process table and clock.
HostContext default_host_context(MessageSink& out);

// Answers one request, given as its text, with exactly one message; returns what kind of
// request it was, or nothing when the text is not one JSON value (no answer then).
std::optional<RequestKind> handle_message(HostContext& context, std::string_view body);
// The same for a request as a tree.
RequestKind handle_request(HostContext& context, const nlohmann::json& message);

// The fixed replies.
nlohmann::json pong_message();
nlohmann::json error_message();
// {"message": text, "type": "error"}: the store could not be reached (its lock stayed taken).
nlohmann::json store_error_message(const std::string& text);
// {"activeTemplateId", "lastModified", "templates", "type": "colors"} of a palette state.
nlohmann::json colors_message(PaletteState state);
// The outgoing body of {"activeTemplateId", ["isRunning",] "lastModified", "templates", "type",
// ["winner"]}.
std::string palette_state_body(const PaletteStateText& state, const char* type, std::optional<bool> running,
                               const char* winner = nullptr);

// Sends an outgoing body to the browser; one longer than the browser takes (which would end
// the connection) is replaced by an "error" message that says so in words the user can read.
void send_body(HostContext& context, std::string_view body);

// What that "error" message says of a message of `bytes` bytes.
std::string too_large_for_browser_text(std::size_t bytes);

}  // namespace corvella
