// The built-in operations the page calls as "plugin:…": events, the app's names, the
// window, monitors, the eyedropper, file drops, dialogs and writing a chosen file.
#include <cmath>

#include "config/app_config.h"
#include "config/permissions.h"
#include "shell/screens_box.h"
#include "shell/window_checks.h"
#include "shell/web_shell_impl.h"

namespace corvella {

using Json = nlohmann::json;

// Gates a built-in call by label type, permission and window name before run_builtin() does the
// work. A call naming no label counts as meant for the bar; a label that is not a string is
// refused rather than replaced by that default.
void WebShell::Impl::builtin(const std::string& op, const Json& args, const PageReplyPtr& reply) {
  std::string label = app_config().window.label;
  if (args.is_object() && args.contains("label")) {
    if (!args["label"].is_string()) {
      reply->send(make_error("invalid args `label` for command `" + op + "`: expected a string"));
      return;
    }
    label = args["label"].get<std::string>();
  }
  // The permission check sees the label the page asked for, so an operation that is not allowed is
  // refused before the answer tells whether that window exists.
  if (!operation_allowed(op, CallerContext::Local, label)) {
    reply->send(make_error(permission_refusal(op, label)));
    return;
  }
  if (starts_with(op, "window|") && label != app_config().window.label) {
    reply->send(make_error("window not found: " + label));
    return;
  }
  std::optional<Result<Json>> answer = run_builtin(op, args, reply);
  // Empty means the reply was handed on and is answered elsewhere; sending here too would answer
  // the call twice.
  if (answer) reply->send(*answer);
}

// Tries the operation name against the cases in turn and returns the answer, or nullopt where
// `reply` was passed to code that sends it. A name that matches nothing ends in the error at the
// bottom.
std::optional<Result<Json>> WebShell::Impl::run_builtin(const std::string& op, const Json& args, const PageReplyPtr& reply) {
  // Reads args.value[key], giving nullopt for a missing key, a non-number such as the string
  // "800", or a value that is not finite, so the caller has one refusal for them all.
  auto number = [&](const char* key) -> std::optional<double> {
    if (!args.is_object() || !args.contains("value") || !args["value"].is_object()) return std::nullopt;
    const Json& v = args["value"];
    if (!v.contains(key) || !v[key].is_number()) return std::nullopt;
    double d = v[key].get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  };
  if (op == "event|listen" || op == "event|unlisten") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      return make_error("invalid args `event` for command `" + op + "`: expected a string");
    }
    // Nothing is registered here: only the event name is checked.
    return Json(nullptr);
  }
  if (op == "event|emit" || op == "event|emit_to") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      return make_error("invalid args `event` for command `" + op + "`: expected a string");
    }
    emit_on_main(args["event"].get<std::string>(), args.value("payload", Json(nullptr)));
    return Json(nullptr);
  }
  if (op == "app|version") return Json(app_config().version);
  if (op == "app|shortcut") return shortcut_text ? Json(*shortcut_text) : Json(nullptr);
  if (op == "app|name") return Json(app_config().product_name);
  if (op == "app|identifier") return Json(app_config().identifier);

  GdkRectangle f = frame();
  if (op == "window|outer_position" || op == "window|inner_position") return position_json(f.x, f.y);
  if (op == "window|outer_size") return size_json(f.width, f.height);
  if (op == "window|inner_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    return size_json(a.width, a.height);
  }
  if (op == "window|scale_factor") return Json(scale());
  // The flag kept by show_window() and hide_window(): a hidden bar is veiled, not unmapped, so GTK
  // would still call it visible.
  if (op == "window|is_visible") return Json(visible);
  if (op == "window|is_always_on_top") return Json(always_on_top());
  if (op == "window|is_decorated") return Json(false);
  if (op == "window|is_resizable") return Json(false);
  if (op == "window|title") return Json(gtk_window_get_title(GTK_WINDOW(window)));
  if (op == "window|is_focused") return Json(static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window))));
  if (op == "window|show") {
    show_window();
    return Json(nullptr);
  }
  if (op == "window|hide") {
    hide_window();
    return Json(nullptr);
  }
  if (op == "window|set_focus") {
    // Focus is not asked for while the bar is veiled; the page still gets null.
    if (!veiled) gtk_window_present(GTK_WINDOW(window));
    return Json(nullptr);
  }
  if (op == "window|set_shadow") return Json(nullptr);  // an undecorated X11 window has none
  if (op == "window|start_dragging") {
    start_dragging(reply);
    return std::nullopt;
  }
  if (op == "window|set_size") {
    auto w = number("width"), h = number("height");
    if (!w || !h || *w < 0 || *h < 0) {
      return make_error("invalid args `value` for command `window|set_size`: expected a size in pixels");
    }
    auto size = check_window_size(*w, *h, screens_box(gtk_widget_get_display(window)));
    if (!size) return make_error(size.error());
    // set_size() takes the reply, since the answer may have to wait until the window has its new
    // size or the time runs out.
    set_size(size->width, size->height, reply);
    return std::nullopt;
  }
  if (op == "window|set_position") {
    auto x = number("x"), y = number("y");
    // Unlike a size, a position may be negative at this point; check_window_position() has the
    // next say.
    if (!x || !y) {
      return make_error("invalid args `value` for command `window|set_position`: expected a position in pixels");
    }
    auto at = check_window_position(*x, *y, screens_box(gtk_widget_get_display(window)));
    if (!at) return make_error(at.error());
    // Device pixels become logical ones; a double keeps the half for rounding, so 301 at scale 2
    // gives 150.5 and then 151. The answer does not wait for the move.
    const double s = scale();
    int lx = static_cast<int>(std::lround(at->x / s)), ly = static_cast<int>(std::lround(at->y / s));
    gtk_window_move(GTK_WINDOW(window), lx, ly);
    return Json(nullptr);
  }
  if (op == "window|available_monitors") {
    GdkDisplay* display = gtk_widget_get_display(window);
    Json out = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return out;
  }
  if (op == "window|current_monitor" || op == "window|primary_monitor") {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* gw = gtk_widget_get_window(window);
    GdkMonitor* m = nullptr;
    if (op == "window|primary_monitor" || !gw) {
      m = gdk_display_get_primary_monitor(display);
    } else {
      m = gdk_display_get_monitor_at_window(display, gw);
    }
    // current_monitor uses the primary one before the window is realized, and both operations fall
    // back to the first in the list; null is left for when no monitor is found.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return m ? monitor_json(m) : Json(nullptr);
  }
  if (op == "eyedropper|available") {
    // The callback holds its own copy of `reply`, which keeps it usable after this function
    // returns.
    eyedropper->available([reply](bool available) { reply->send(Json(available)); });
    return std::nullopt;
  }
  if (op == "eyedropper|pick") {
    eyedropper->pick([reply](Result<std::string> hex) {
      reply->send(hex ? Result<Json>(Json(*hex)) : Result<Json>(make_error(hex.error())));
    });
    return std::nullopt;
  }
  if (op == "drop|read") return file_drops->read(args);
  if (op == "dialog|open" || op == "dialog|save") {
    open_dialog(op == "dialog|save", args, reply);
    return std::nullopt;
  }
  if (op == "fs|write_text_file") {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
      return make_error("invalid args `path` for command `fs|write_text_file`: expected a string");
    }
    if (!args.contains("text") || !args["text"].is_string()) {
      return make_error("invalid args `text` for command `fs|write_text_file`: expected a string");
    }
    auto target = check_write_target(user_write_scope(), picked, args["path"].get<std::string>());
    if (!target) return make_error(target.error());
    // The write goes to the path check_write_target() returned, not to the string the page sent,
    // and a refused path has already returned its error above.
    Status written = write_text_file(*target, args["text"].get<std::string>());
    if (!written) return make_error(written.error());
    return Json(nullptr);
  }
  return make_error(op + " is not available in this build");
}

}  // namespace corvella
