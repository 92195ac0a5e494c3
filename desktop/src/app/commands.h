// The page's fifteen IPC commands: the table, the dispatcher that reads each command's
// arguments and runs its body, and which commands must run off the GTK thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "links/palette_inbox.h"
#include "app/storage_commands.h"
#include "storage/event_sink.h"
#include "base/result.h"
#include "storage/storage_state.h"
#include "shell/window_operations.h"

namespace corvella {

struct SyncState;

// What the commands work on; each pointer is set by start-up (null means not registered).
struct CommandContext {
  const StorageState* storage = nullptr;
  SyncState* sync = nullptr;
  PaletteLinkInbox* inbox = nullptr;
  EventSink* events = nullptr;
  UrlOpener opener;
  WindowOperations* window = nullptr;  // the bar window's native operations
};

// The most rectangles the page may give a window shape. The bar's painted parts, rounded
// corners cut row by row, need a few hundred at most even on a screen scaled three times.
inline constexpr std::size_t kMostShapeRects = 2048;

// The command names, in table order.
const std::vector<std::string>& command_names();

bool is_command(std::string_view name);

// Commands that wait on the store's locks or run a sync cycle: run them on a worker.
bool command_blocks(std::string_view name);

// The shell's answer for a name that is not a command.
std::string command_not_found_text(std::string_view name);

// Runs one command: none when the name is not a command (the caller answers the
// not-found text); otherwise the result, the invalid-argument text or the body's error.
std::optional<Result<nlohmann::json>> dispatch_command(std::string_view name, const nlohmann::json& args,
                                                       CommandContext& context);

// The same for arguments the caller gives up: a save of the page's values takes them out of
// the call instead of copying them.
std::optional<Result<nlohmann::json>> dispatch_command(std::string_view name, nlohmann::json&& args,
                                                       CommandContext& context);

// The same for the commands whose answer is written as JSON text straight from the store
// (storage_get: no tree of a store of tens of megabytes); none for every other command.
std::optional<Result<std::string>> dispatch_command_as_text(std::string_view name, const nlohmann::json& args,
                                                            CommandContext& context);

using CommandDone = std::function<void(Result<nlohmann::json>)>;

// The same, answering through `done`, now or later: the window cover and uncover wait for
// the compositor without holding up the caller's thread. False when the name is not a command.
bool dispatch_command_later(std::string_view name, const nlohmann::json& args, CommandContext& context,
                            CommandDone done);

}  // namespace corvella
