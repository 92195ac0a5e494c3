// Showing and hiding the bar from the tray, the shortcut and a second start: the window
// request, the `bar-visibility` event and the tray's show/hide label.
#pragma once

#include <functional>
#include <string>

namespace corvella {

class WebShell;

// Main thread only.
void set_bar_visible(WebShell& shell, bool visible);
void toggle_bar(WebShell& shell);
void refresh_tray_label(WebShell& shell);

// Where refresh_tray_label puts "Show Corvella" / "Hide Corvella" (set by the tray).
void set_show_hide_label_sink(std::function<void(const std::string& label)> sink);

}  // namespace corvella
