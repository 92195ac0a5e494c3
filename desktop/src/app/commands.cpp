/*
 * Runs the page's commands by name and turns each outcome into a JSON answer or an error text. The
 * dispatch functions are the ways in: one returns the answer, one returns it as ready text for
 * storage_get, and one passes it to a callback. They share run_command, which reads the arguments,
 * checks that the needed part of CommandContext is set, and calls the storage, sync or window
 * code. window_cover and window_uncover stand apart, since the window answers them through a
 * callback; dispatch_command_later handles them itself. A command must be listed in command_names
 * to be run through either general dispatcher.
 */
#include "app/commands.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/arg_readers.h"
#include "storage/records.h"
#include "storage/store_notices.h"

#ifdef CORVELLA_HAVE_SYNC
#include "sync/sync_commands.h"
#endif

namespace corvella {

namespace {

// The painted parts under `key` ("rects", or "drawn"): a list of at most kMostShapeRects rectangles, or none
// (missing or null) for the whole window.
Result<std::optional<std::vector<RegionRect>>> read_painted_rects_arg(const nlohmann::json& args, std::string_view command,
                                                                     const std::string& key = "rects") {
  using Rects = std::optional<std::vector<RegionRect>>;
  // The key is looked for before args[key] because operator[] on a const JSON object must not be
  // given a missing key. An empty list differs from a missing one: it comes back as a present list
  // of zero rectangles.
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return Rects{};
  const nlohmann::json& list = args[key];
  const std::string invalid = "invalid args `" + key + "` for command `" + std::string(command) + "`: ";
  if (!list.is_array()) return make_error(invalid + "expected a list of rectangles");
  // The count is tested before any room is reserved or any rectangle read, so an oversized list is
  // refused at little cost.
  if (list.size() > kMostShapeRects) {
    return make_error(invalid + "a window shape has at most " + std::to_string(kMostShapeRects) +
                      " rectangles, this one has " + std::to_string(list.size()));
  }
  std::vector<RegionRect> rects;
  rects.reserve(list.size());
  for (const nlohmann::json& item : list) {
    auto rect = region_rect_from_json(item);
    if (!rect) return make_error(invalid + rect.error());
    rects.push_back(*rect);
  }
  return Rects{std::move(rects)};
}

using Json = nlohmann::json;
using Reply = Result<Json>;

// The parameter and type appear only in the text; nothing is looked up by them. Callers pass the
// names as literals, so a renamed type needs its literals changed by hand.
Reply missing_state(std::string_view command, std::string_view parameter, std::string_view type) {
  return make_error("state not managed for field `" + std::string(parameter) + "` on command `" +
                    std::string(command) + "`: " + std::string(type) + " is not registered");
}

constexpr const char* kNoWindowYet = "the bar window has not been made";

#ifndef CORVELLA_HAVE_SYNC
// Without sync built in, the sync commands stay in command_names, so they are answered with this
// text instead of as unknown names.
Reply not_available(std::string_view command) {
  return make_error(std::string(command) + " is not available in this build yet");
}
#endif

// A success carries no value, so the page gets JSON null.
Reply from_status(const Status& s) {
  if (!s) return make_error(s.error());
  return Json(nullptr);
}

#ifdef CORVELLA_HAVE_SYNC
// The sync commands need SyncState, and some StorageState and the event sink.
Reply with_sync(std::string_view command, CommandContext& c, bool needs_storage,
                const std::function<Reply(SyncState&)>& body) {
  // With both states missing, the storage one is reported. A body that uses c.storage must be
  // passed with needs_storage true, because this is the one place its pointer is tested.
  if (needs_storage && !c.storage) return missing_state(command, "storage", "StorageState");
  if (!c.sync) return missing_state(command, "syncState", "SyncState");
  return body(*c.sync);
}

class NullSink : public EventSink {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
};

EventSink& events_of(CommandContext& c) {
  // One shared instance is enough, as the sink keeps no state; it lets the sync code take a
  // reference even when the context has no event sink.
  static NullSink none;
  return c.events ? *c.events : none;
}
#endif

// storage_get's keys, or the text it is answered with.
Result<std::vector<std::string>> storage_get_keys(std::string_view name, const Json& args, CommandContext& c) {
  // Bad arguments are reported before a missing store. Once this succeeds c.storage is set, and
  // both callers dereference it without a further test.
  auto keys = read_text_array_arg(args, name, "keys");
  if (!keys) return make_error(keys.error());
  if (!c.storage) return make_error(missing_state(name, "state", "StorageState").error());
  return std::move(*keys);
}

Reply run_command(std::string_view name, const Json& args, CommandContext& c) {
  if (name == "storage_get") {
    auto keys = storage_get_keys(name, args, c);
    if (!keys) return make_error(keys.error());
    return storage_get(*keys, *c.storage);
  }
  if (name == "storage_set") {
    auto data = read_object_arg(args, name, "data");
    if (!data) return make_error(data.error());
    if (!c.storage) return missing_state(name, "state", "StorageState");
    return from_status(storage_set(**data, *c.storage));
  }
  if (name == "open_url") {
    auto url = read_text_arg(args, name, "url");
    if (!url) return make_error(url.error());
    return from_status(open_url(*url, c.opener ? c.opener : UrlOpener(open_with_system_opener)));
  }
  if (name == "sync_enable") {
    // Both arguments are read before the build switch, so a bad call gets the same error with or
    // without sync.
    auto folder = read_path_arg(args, name, "folderPath");
    if (!folder) return make_error(folder.error());
    auto existing = read_optional_bool_arg(args, name, "existing");
    if (!existing) return make_error(existing.error());
#ifdef CORVELLA_HAVE_SYNC
    return with_sync(name, c, true, [&](SyncState& s) {
      return sync_enable(s, *c.storage, events_of(c), *folder, *existing);
    });
#else
    return not_available(name);
#endif
  }
  if (name == "sync_get_status" || name == "sync_get_config" || name == "sync_disable" || name == "sync_now" ||
      name == "sync_push" || name == "sync_show_folder") {
#ifdef CORVELLA_HAVE_SYNC
    if (name == "sync_get_status") return with_sync(name, c, false, [](SyncState& s) { return sync_get_status(s); });
    if (name == "sync_get_config") return with_sync(name, c, false, [](SyncState& s) { return sync_get_config(s); });
    if (name == "sync_show_folder") {
      return with_sync(name, c, false, [](SyncState& s) { return sync_show_folder(s); });
    }
    if (name == "sync_disable") {
      return with_sync(name, c, true, [&](SyncState& s) { return sync_disable(s, *c.storage); });
    }
    if (name == "sync_now") {
      return with_sync(name, c, true, [&](SyncState& s) { return sync_now(s, *c.storage, events_of(c)); });
    }
    // Only sync_push is left at this point. A name added to the outer test without a branch of its
    // own would run a push.
    return with_sync(name, c, true, [&](SyncState& s) { return sync_push(s, *c.storage, events_of(c)); });
#else
    return not_available(name);
#endif
  }
  if (name == "storage_notices_take") {
    // Made as an array from the start so that having no notices answers [] and not null.
    Json out = Json::array();
    for (std::string& text : take_store_notices()) out.push_back(std::move(text));
    return out;
  }
  if (name == "palette_links_take") {
    if (!c.inbox) return missing_state(name, "inbox", "PaletteLinkInbox");
    Json out = Json::array();
    for (std::string& link : c.inbox->take()) out.push_back(std::move(link));
    return out;
  }
  if (name == "window_place") {
    double v[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    // The first bad key in the order x, y, width, height is the one reported, and the window is
    // not touched until all four numbers are read.
    for (int i = 0; i < 4; ++i) {
      auto read = read_number_arg(args, name, keys[i]);
      if (!read) return make_error(read.error());
      v[i] = *read;
    }
    if (!c.window) return make_error(no_window_handle_text(kNoWindowYet));
    return from_status(c.window->place(v[0], v[1], v[2], v[3]));
  }
  if (name == "window_set_region") {
    auto rect = read_region_rect_arg(args, name);
    if (!rect) return make_error(rect.error());
    if (!c.window) return make_error(no_window_handle_text(kNoWindowYet));
    return from_status(c.window->set_region(*rect));
  }
  if (name == "window_set_shape") {
    auto rects = read_painted_rects_arg(args, name);
    if (!rects) return make_error(rects.error());
    // What the window shows where no compositor blends it; none: all of the painted parts.
    auto drawn = read_painted_rects_arg(args, name, "drawn");
    if (!drawn) return make_error(drawn.error());
    if (!c.window) return make_error(no_window_handle_text(kNoWindowYet));
    return from_status(c.window->set_painted(*rects, *drawn));
  }
  // Reached by a listed name that has no branch above, so a new command needs both its entry in
  // command_names and its branch here.
  return make_error(command_not_found_text(name));
}

}  // namespace

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = {
      "storage_get",       "storage_set",    "open_url",     "sync_get_status",   "sync_get_config",
      "sync_enable",       "sync_disable",   "sync_now",     "sync_push",         "sync_show_folder",
      "palette_links_take", "window_cover",  "window_uncover", "window_place",    "window_set_region",
      "storage_notices_take", "window_set_shape"};
  return names;
}

bool is_command(std::string_view name) {
  const auto& names = command_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool command_blocks(std::string_view name) {
  // rfind with position 0 tests for the prefix alone. is_command then keeps out unlisted names
  // such as sync_other. The command handler sends names that give true to the worker and runs the
  // rest in place, so slow work must be named here.
  return name == "storage_get" || name == "storage_set" || name == "open_url" ||
         (name.rfind("sync_", 0) == 0 && is_command(name));
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::optional<Result<Json>> dispatch_command(std::string_view name, const Json& args, CommandContext& context) {
  // An empty optional means the name is unknown; a known command that fails gives a filled one
  // holding the error.
  if (!is_command(name)) return std::nullopt;
  if (name != "window_cover" && name != "window_uncover") return run_command(name, args, context);
  // Answers given at once are returned; a later answer has nowhere to go and is dropped.
  auto answer = std::make_shared<std::optional<Result<Json>>>();
  // The callback shares ownership of the slot, so an answer that arrives after this function has
  // returned still writes to live memory. In that case the caller gets the "answers later" error
  // although the window has already been asked to act.
  dispatch_command_later(name, args, context, [answer](Result<Json> r) { answer->emplace(std::move(r)); });
  if (!*answer) return Result<Json>(make_error(std::string(name) + " answers later"));
  return std::move(**answer);
}

std::optional<Result<Json>> dispatch_command(std::string_view name, Json&& args, CommandContext& context) {
  // Moves the palettes out of the caller's arguments, which can be large, and leaves `args`
  // without them. With no storage the call falls through to the const overload, which reports the
  // missing state.
  if (name == "storage_set" && context.storage) {
    auto data = read_object_arg(args, name, "data");
    if (!data) return Result<Json>(make_error(data.error()));
    return from_status(storage_set(std::move(**data), *context.storage));
  }
  return dispatch_command(name, std::as_const(args), context);
}

std::optional<Result<std::string>> dispatch_command_as_text(std::string_view name, const Json& args,
                                                            CommandContext& context) {
  // Empty here means "no text form", for known and unknown names alike; the command handler then
  // goes on to dispatch_command.
  if (name != "storage_get") return std::nullopt;
  auto keys = storage_get_keys(name, args, context);
  if (!keys) return Result<std::string>(make_error(keys.error()));
  return storage_get_text(*keys, *context.storage);
}

bool dispatch_command_later(std::string_view name, const Json& args, CommandContext& c, CommandDone done) {
  // An unknown name returns false and `done` is not called, so the caller has to answer it.
  if (!is_command(name)) return false;
  // Holds its own copy of `done`, so the window may keep this callback after the function has
  // returned.
  auto answer_status = [done](Status s) { done(from_status(s)); };
  if (name == "window_cover") {
    auto rect = read_rect_arg(args, name);
    if (!rect) {
      done(make_error(rect.error()));
    } else if (!c.window) {
      done(make_error(no_window_handle_text(kNoWindowYet)));
    } else {
      c.window->cover(*rect, answer_status);
    }
    return true;
  }
  if (name == "window_uncover") {
    if (!c.window) {
      done(make_error(no_window_handle_text(kNoWindowYet)));
    } else {
      c.window->uncover(answer_status);
    }
    return true;
  }
  // All other commands finish inside run_command, so `done` has been called by the time true is
  // returned.
  done(run_command(name, args, c));
  return true;
}

}  // namespace corvella
