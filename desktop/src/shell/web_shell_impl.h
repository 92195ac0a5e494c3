// The state the web-view shell's parts share: the bar window and its veil
// (bar_window.cpp), the asset scheme (asset_scheme.cpp), the bridge and event delivery
// (page_bridge.cpp), the built-in operations (builtin_operations.cpp) and the file
// dialogs (file_dialogs.cpp). Only the shell's own sources include this.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/delivered_answers.h"
#include "shell/file_drops.h"
#include "shell/resting_pointer.h"
#include "shell/screen_eyedropper.h"
#include "shell/web_shell.h"
#include "shell/write_scope.h"
#include "shell/x11_window_operations.h"

namespace corvella {

inline bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

struct WebShell::Impl {
  using Json = nlohmann::json;

  ShellOptions options;
  CommandHandler handler;
  std::function<bool(const std::string&)> navigation_guard;
  std::function<void()> visibility_listener;
  std::string policy;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<X11WindowOperations> window_ops;  // place, region, cover; the veil and the cloak
  std::unique_ptr<ScreenEyedropper> eyedropper;
  std::unique_ptr<FileDrops> file_drops;  // files dragged in from other programs
  std::unique_ptr<RestingPointer> resting_pointer;  // no hover from a pointer the window appeared under

  // The page has not shown or hidden the window yet: mapped, but veiled and counted hidden.
  bool visible = false;
  bool veiled = true;
  bool ever_shown = false;
  bool page_loaded = false;
  bool answer_extension = false;  // the page's process loads the library that takes big answers
  std::optional<std::string> shortcut_text;  // the registered toggle shortcut, if any
  std::vector<std::string> pending_scripts;  // events emitted before the page loaded
  int last_x = INT32_MIN, last_y = INT32_MIN;
  gint64 last_crash_reload = 0;  // when the page was last loaded again after its process ended
  // The keep-above state last asked of the window manager (its answer comes later).
  bool keep_above = false;

  struct PendingSize {
    int width, height;  // physical
    PageReplyPtr reply;
    guint timer;
  };
  std::vector<std::unique_ptr<PendingSize>> pending_sizes;

  std::map<std::string, std::string> asset_cache;  // decompressed, served from memory
  PickedPaths picked;

  // ---- the bar window (bar_window.cpp) ---------------------------------------
  // Makes the transparent, undecorated bar window around the view.
  void create_window();
  int scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }
  GdkRectangle frame() const;
  Json position_json(int x, int y) const { return {{"x", x * scale()}, {"y", y * scale()}}; }
  Json size_json(int w, int h) const { return {{"width", w * scale()}, {"height", h * scale()}}; }
  Json monitor_json(GdkMonitor* m) const;
  bool always_on_top() const { return keep_above; }
  // The veil: fully transparent (for the compositor), no input, no focus.
  void set_veiled(bool on);
  void show_window();
  // Asks again only for what the window manager no longer shows (each request costs focus
  // and stacking churn).
  void reassert_window_states();
  // Hidden: the window stays mapped under the veil (the page keeps running its frames; the
  // veil is an empty outline where no compositor runs).
  void hide_window();
  // A resize asked by the page answers once the window has the size (or after a time-out).
  void settle_sizes(bool all);
  void set_size(int width, int height, PageReplyPtr reply);
  // Starts the window manager's move of the window; answers once the primary button is
  // released (at once when it is not held).
  void start_dragging(PageReplyPtr reply);
  bool primary_button_held() const;
  void answer_drag();
  PageReplyPtr drag_reply;  // the running drag's answer
  guint drag_watch = 0;     // looks for the release that ends it

  // ---- the asset scheme (asset_scheme.cpp) -----------------------------------
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);

  // ---- the bridge and events (page_bridge.cpp) --------------------------------
  void evaluate(const std::string& script);
  static std::string event_script(const std::string& event, const Json& payload);
  void emit_on_main(const std::string& event, const Json& payload) { evaluate(event_script(event, payload)); }
  // Tells the loaded page whether a compositor blends the window (the class qv-no-compositor on
  // its root element when none does): without one, the page shows its parts without fades.
  void tell_page_compositor();
  // Benchmarks: one line on standard output when the page first shows the window (it does so
  // once the bar is painted) or first hides it (a bar that starts hidden).
  void report_first_frame();
  bool first_state_reported = false;
  // Answers a call: a small answer is the reply; for a big one the reply names an id and the
  // answer is handed to our page after it.
  void send_reply(WebKitScriptMessageReply* reply, JSCContext* js, std::string envelope);
  bool from_embedded_page() const;
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  void dispatch(const std::string& cmd, Json args, const PageReplyPtr& reply);

  // ---- built-in operations (builtin_operations.cpp) ---------------------------
  void builtin(const std::string& op, const Json& args, const PageReplyPtr& reply);
  // Answers at once with a value or an error; none when the operation answers later
  // through the reply (set_size settling, a drag until its release, the eyedropper, dialogs).
  std::optional<Result<Json>> run_builtin(const std::string& op, const Json& args, const PageReplyPtr& reply);

  // ---- file dialogs (file_dialogs.cpp) ---------------------------------------
  void open_dialog(bool save, const Json& args, const PageReplyPtr& reply);
};

}  // namespace corvella
