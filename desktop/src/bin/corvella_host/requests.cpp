// Request dispatch of the host.
#include "bin/corvella_host/requests.h"

#include "bin/corvella_host/palette_merge.h"
#include "json/json_writer.h"
#include "platform/process_probe.h"
#include "storage/store_access.h"

namespace corvella {

namespace {

using nlohmann::json;
namespace dom = simdjson::dom;

json state_fields(PaletteState state, const char* type) {
  json message = json::object();
  message["activeTemplateId"] = std::move(state.active_template_id);
  message["lastModified"] = state.last_modified;
  message["templates"] = std::move(state.templates);
  message["type"] = type;
  return message;
}

void send(HostContext& context, const json& message) { send_body(context, message_body(message)); }

// The extension's reply when its palettes were not stored, and why.
json not_saved_message(const std::string& cause) { return store_error_message(kNotSavedText + cause); }

void handle_get_status(HostContext& context) {
  bool running = context.desktop_running ? context.desktop_running() : false;
  Result<PaletteStateText> state = read_palette_state_text(*context.store, context.storage_path, context.lock_clock);
  if (!state) {
    send(context, store_error_message(state.error()));
    return;
  }
  send_body(context, palette_state_body(*state, "status", running));
}

void handle_set_colors(HostContext& context, dom::element message, std::string_view text) {
  // Dropped after the reply: freeing the sent palettes need not delay it.
  Result<IncomingPalettes> incoming = checked_palettes(message, context.now_millis(), text);
  Status saved = incoming ? Status() : make_error(incoming.error());
  if (incoming) {
    Status locked = with_storage_lock(
        context.storage_path,
        [&] { saved = context.store->merge_and_write(context.storage_path, std::move(*incoming)); },
        context.lock_clock);
    if (!locked.ok()) {
      send(context, store_error_message(locked.error()));
      return;
    }
  }
  // The answer says whether the palettes really reached the store, and if not, why.
  json reply = {{"success", saved.ok()}, {"type", "setColorsResult"}};
  if (!saved) reply["error"] = kNotSavedText + saved.error();
  send(context, reply);
}

// The comparison and the write happen under one hold of the lock file, so that no write of
// the desktop program can fall between them and be lost. "chrome" wins only when its palettes
// were stored; every other outcome is told as an error.
void handle_sync_request(HostContext& context, dom::element message, std::string_view text) {
  double incoming_stamp = 0.0;
  if (std::optional<dom::element> stamp = last_member(dom::object(message), "lastModified"); stamp && stamp->is_number()) {
    incoming_stamp = double(*stamp);
  }
  Result<IncomingPalettes> incoming = checked_palettes(message, context.now_millis(), text);

  PaletteStateText state;
  bool desktop_wins = false;
  Status loaded = make_error("");
  Status saved;
  Status locked = with_storage_lock(
      context.storage_path,
      [&] {
        loaded = context.store->load(context.storage_path);  // a damaged store is never written over
        if (!loaded) return;
        desktop_wins = incoming_stamp < context.store->last_modified();
        if (desktop_wins) {
          state = context.store->palette_state_text();
        } else if (incoming) {
          saved = context.store->merge_and_write(context.storage_path, std::move(*incoming));
        }
      },
      context.lock_clock);
  if (locked.ok() && !loaded) locked = make_error(loaded.error());
  if (!locked.ok()) {
    // Neither side's palettes could be compared: saying who won would be a guess.
    send(context, store_error_message(locked.error()));
    return;
  }
  if (desktop_wins) {
    send_body(context, palette_state_body(state, "syncResponse", std::nullopt, "mac"));
  } else if (!incoming) {
    send(context, not_saved_message(incoming.error()));
  } else if (!saved) {
    send(context, not_saved_message(saved.error()));
  } else {
    send(context, json{{"lastModified", incoming_stamp}, {"type", "syncResponse"}, {"winner", "chrome"}});
  }
}

}  // namespace

RequestKind request_kind(dom::element message) {
  dom::object object;
  if (message.get(object)) return RequestKind::unknown;
  std::optional<dom::element> type = last_member(object, "type");
  std::string_view text;
  if (!type || type->get(text)) return RequestKind::unknown;
  if (text == "ping") return RequestKind::ping;
  if (text == "getStatus") return RequestKind::get_status;
  if (text == "setColors") return RequestKind::set_colors;
  if (text == "syncRequest") return RequestKind::sync_request;
  return RequestKind::unknown;
}

bool is_palette_write(RequestKind kind) {
  return kind == RequestKind::set_colors || kind == RequestKind::sync_request;
}

json pong_message() { return json{{"message", "Hello from Windows!"}, {"type", "pong"}}; }

json error_message() { return json{{"message", "Unknown command"}, {"type", "error"}}; }

json store_error_message(const std::string& text) { return json{{"message", text}, {"type", "error"}}; }

json colors_message(PaletteState state) { return state_fields(std::move(state), "colors"); }

std::string too_large_for_browser_text(std::size_t bytes) {
  // Tenths of a MiB, rounded up so that a message just past the limit never reads as 1.0.
  const std::size_t tenths = (bytes * 10 + kMaxOutgoingMessage - 1) / kMaxOutgoingMessage;
  return "Your palettes are too large to send to the browser: they take " + std::to_string(tenths / 10) + "." +
         std::to_string(tenths % 10) + " MB and the browser accepts at most 1 MB at a time. They are kept in "
         "Corvella on this computer; delete some palettes there to see them here.";
}

void send_body(HostContext& context, std::string_view body) {
  if (!context.out) return;
  if (body.size() <= kMaxOutgoingMessage) {
    context.out->send_text(body);
    return;
  }
  context.out->send_text(message_body(store_error_message(too_large_for_browser_text(body.size()))));
}

// Keys in byte order, as message_body writes them.
std::string palette_state_body(const PaletteStateText& state, const char* type, std::optional<bool> running,
                               const char* winner) {
  std::string body;
  body.reserve(state.templates.size() + state.active_template_id.size() + 128);
  body += "{\"activeTemplateId\":";
  body += compact_json_text(json(state.active_template_id));
  if (running) body += *running ? ",\"isRunning\":true" : ",\"isRunning\":false";
  body += ",\"lastModified\":";
  body += compact_json_text(json(state.last_modified));
  body += ",\"templates\":";
  body += state.templates;
  body += ",\"type\":";
  body += compact_json_text(json(type));
  if (winner) {
    body += ",\"winner\":";
    body += compact_json_text(json(winner));
  }
  body += '}';
  return body;
}

HostContext default_host_context(MessageSink& out) {
  HostContext context;
  context.storage_path = host_storage_path();
  context.desktop_running = [] { return is_process_running(kDesktopProcessName); };
  context.now_millis = [] { return unix_millis_now(); };
  context.out = &out;
  return context;
}

namespace {

// `text`: the message's text, when the message was read from it as sent.
RequestKind dispatch(HostContext& context, dom::element message, std::string_view text) {
  RequestKind kind = request_kind(message);
  switch (kind) {
    case RequestKind::ping:
      send(context, pong_message());
      break;
    case RequestKind::get_status:
      handle_get_status(context);
      break;
    case RequestKind::set_colors:
      handle_set_colors(context, message, text);
      break;
    case RequestKind::sync_request:
      handle_sync_request(context, message, text);
      break;
    case RequestKind::unknown:
      send(context, error_message());
      break;
  }
  return kind;
}

}  // namespace

std::optional<RequestKind> handle_message(HostContext& context, std::string_view body) {
  Result<dom::element> message = context.reader->read(body);
  if (message) return dispatch(context, message.value(), body);
  // What the fast reader refuses (integers beyond 64 bits) the full reader reads as floats,
  // which the fast reader then takes.
  Result<json> parsed = parse_json(body);
  if (!parsed.ok()) return std::nullopt;
  message = context.reader->read(message_body(*parsed));
  if (!message) return std::nullopt;
  return dispatch(context, message.value(), {});
}

RequestKind handle_request(HostContext& context, const json& message) {
  return handle_message(context, message_body(message)).value_or(RequestKind::unknown);
}

}  // namespace corvella
