// Request dispatch of the host.
#include "bin/corvella_host/requests.h"

#include "bin/corvella_host/palette_merge.h"
#include "platform/process_probe.h"
#include "storage/store_access.h"

namespace corvella {

namespace {

using nlohmann::json;

json state_fields(PaletteState state, const char* type) {
  json message = json::object();
  message["activeTemplateId"] = std::move(state.active_template_id);
  message["lastModified"] = state.last_modified;
  message["templates"] = std::move(state.templates);
  message["type"] = type;
  return message;
}

void send(HostContext& context, const json& message) {
  if (context.out) context.out->send(message);
}

void handle_get_status(HostContext& context) {
  bool running = context.desktop_running ? context.desktop_running() : false;
  json reply = state_fields(read_palette_state(context.storage_path), "status");
  reply["isRunning"] = running;
  send(context, reply);
}

void handle_set_colors(HostContext& context, const json& message) {
  bool stored = false;
  if (auto incoming = checked_palettes(message, context.now_millis())) {
    stored = merge_and_write_templates(context.storage_path, *incoming).ok();
  }
  // The answer says whether the palettes really reached the store.
  send(context, json{{"success", stored}, {"type", "setColorsResult"}});
}

// The comparison and the write happen under one hold of the lock file, so that no write of
// the desktop program can fall between them and be lost.
void handle_sync_request(HostContext& context, const json& message) {
  auto stamp = message.find("lastModified");
  double incoming_stamp = stamp != message.end() && stamp->is_number() ? stamp->get<double>() : 0.0;
  std::optional<IncomingPalettes> incoming = checked_palettes(message, context.now_millis());

  PaletteState state;
  bool desktop_wins = false;
  auto locked = with_storage_lock(context.storage_path, [&] {
    Result<StorageMap> loaded = load_storage_checked(context.storage_path);
    if (!loaded) return;  // a damaged store is never written over
    StorageMap map = std::move(loaded).value();
    desktop_wins = incoming_stamp < stored_last_modified(map);
    if (desktop_wins) {
      state = palette_state_of(std::move(map));
    } else if (incoming) {
      merge_templates(map, *incoming);
      (void)save_storage(context.storage_path, map);
    }
  });
  if (!locked.ok()) {
    state = PaletteState{};
    desktop_wins = incoming_stamp < 0.0;  // an unreadable store counts as stamped 0
  }

  if (desktop_wins) {
    json reply = state_fields(std::move(state), "syncResponse");
    reply["winner"] = "mac";
    send(context, reply);
  } else {
    send(context, json{{"lastModified", incoming_stamp}, {"type", "syncResponse"}, {"winner", "chrome"}});
  }
}

}  // namespace

RequestKind request_kind(const json& message) {
  if (!message.is_object()) return RequestKind::unknown;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return RequestKind::unknown;
  const auto& text = type->get_ref<const std::string&>();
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

json colors_message(PaletteState state) { return state_fields(std::move(state), "colors"); }

HostContext default_host_context(MessageSink& out) {
  HostContext context;
  context.storage_path = host_storage_path();
  context.desktop_running = [] { return is_process_running(kDesktopProcessName); };
  context.now_millis = [] { return unix_millis_now(); };
  context.out = &out;
  return context;
}

RequestKind handle_request(HostContext& context, const json& message) {
  RequestKind kind = request_kind(message);
  switch (kind) {
    case RequestKind::ping:
      send(context, pong_message());
      break;
    case RequestKind::get_status:
      handle_get_status(context);
      break;
    case RequestKind::set_colors:
      handle_set_colors(context, message);
      break;
    case RequestKind::sync_request:
      handle_sync_request(context, message);
      break;
    case RequestKind::unknown:
      send(context, error_message());
      break;
  }
  return kind;
}

}  // namespace corvella
