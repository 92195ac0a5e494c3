// The tray icon and its menu: a StatusNotifierItem on the session bus with a dbusmenu menu
// (left click toggles the bar), or a GtkStatusIcon while no StatusNotifierWatcher runs.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvella {

class WebShell;

struct TrayActions {
  std::function<void()> check_updates;  // starts a manual update check, not awaited
  std::function<void()> quit;           // ends the program with status 0
};

// Builds the menu (the show/hide item carries `accelerator` when present) and the icon.
// An error text when an item, the menu or the icon cannot be made.
std::optional<std::string> build_tray(WebShell& shell, const std::optional<std::string>& accelerator,
                                      TrayActions actions);

// Sets a plain item's text and whether it can be chosen (after the tray is built).
void set_tray_item_state(const std::string& id, const std::string& label, bool enabled);

// The tray menu's handler, by item id ("show_hide", "always_on_top", "start_with_windows",
// "check_updates", "quit"); other ids do nothing.
void on_tray_menu_event(WebShell& shell, const std::string& id);

}  // namespace corvella
