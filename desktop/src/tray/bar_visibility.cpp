/*
 * Shows or hides the bar, emits the matching event and passes the new label to a sink; without a
 * native window nothing happens.
 */
#include "tray/bar_visibility.h"

#include <nlohmann/json.hpp>

#include "shell/web_shell.h"

namespace corvella {

namespace {

// The function-local static is made at its first use, so setting and reading may come in either
// order; labels are dropped until a sink is set.
std::function<void(const std::string&)>& label_sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

void set_bar_visible(WebShell& shell, bool visible) {
  if (!shell.native_window()) return;
  shell.set_visible(visible);
  shell.emit("bar-visibility", {{"visible", visible}, {"refreshFirst", false}});
  refresh_tray_label(shell);
}

void toggle_bar(WebShell& shell) {
  if (!shell.native_window()) return;
  set_bar_visible(shell, !shell.is_visible());
}

void refresh_tray_label(WebShell& shell) {
  if (!shell.native_window()) return;
  const std::string label = shell.is_visible() ? "Hide Corvella" : "Show Corvella";
  if (label_sink()) label_sink()(label);
}

void set_show_hide_label_sink(std::function<void(const std::string&)> sink) { label_sink() = std::move(sink); }

}  // namespace corvella
