#include "shell/web_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <mutex>
#include <vector>

#include "config/app_config.h"
#include "config/permissions.h"
#include "shell/dialog_request.h"
#include "shell/fetched_answers.h"
#include "shell/file_drops.h"
#include "shell/page_call.h"
#include "shell/resting_pointer.h"
#include "shell/screen_eyedropper.h"
#include "shell/window_shape_upkeep.h"
#include "shell/write_scope.h"
#include "shell/x11_window_operations.h"

namespace corvella {

using Json = nlohmann::json;

namespace {

constexpr const char* kHandlerName = "corvella";
constexpr const char* kEventChannel = "__corvella-shell-event";
constexpr const char* kCloseRequested = "corvella://close-requested";
constexpr const char* kWindowMoved = "corvella://window-moved";
constexpr guint kSetSizeTimeoutMs = 400;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

struct WebShell::Impl {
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
  std::optional<std::string> shortcut_text;  // the registered toggle shortcut, if any
  std::vector<std::string> pending_scripts;  // events emitted before the page loaded
  int last_x = INT32_MIN, last_y = INT32_MIN;

  struct PendingSize {
    int width, height;  // physical
    PageReplyPtr reply;
    guint timer;
  };
  std::vector<std::unique_ptr<PendingSize>> pending_sizes;

  std::map<std::string, std::string> asset_cache;  // decompressed, served from memory
  FetchedAnswers fetched_answers;  // big answers the page reads through the scheme
  PickedPaths picked;

  // ---- geometry -------------------------------------------------------------
  int scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }

  GdkRectangle frame() const {
    GdkRectangle r{0, 0, 0, 0};
    GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
    if (gw) {
      gdk_window_get_frame_extents(gw, &r);
    } else if (window) {
      gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
      gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
    }
    return r;
  }

  Json position_json(int x, int y) const { return {{"x", x * scale()}, {"y", y * scale()}}; }
  Json size_json(int w, int h) const { return {{"width", w * scale()}, {"height", h * scale()}}; }

  Json monitor_json(GdkMonitor* m) const {
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    int s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    std::string name = model && *model ? model : "";
    if (name.empty()) {
      GdkDisplay* display = gdk_monitor_get_display(m);
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == m) name = "Monitor " + std::to_string(i + 1);
      }
    }
    return {{"name", name},
            {"scaleFactor", s},
            {"position", {{"x", g.x * s}, {"y", g.y * s}}},
            {"size", {{"width", g.width * s}, {"height", g.height * s}}},
            {"workArea",
             {{"position", {{"x", wa.x * s}, {"y", wa.y * s}}},
              {"size", {{"width", wa.width * s}, {"height", wa.height * s}}}}}};
  }

  // The keep-above state last asked of the window manager (its answer comes later).
  bool always_on_top() const { return keep_above; }
  bool keep_above = false;

  // ---- veil -----------------------------------------------------------------
  // The veil: fully transparent (for the compositor), no input, no focus.
  void set_veiled(bool on) {
    veiled = on;
    window_ops->set_veiled(on);
  }

  void show_window() {
    if (veiled) resting_pointer->window_shown();
    set_veiled(false);
    // Window managers drop a window's states while it is unmapped or veiled: keep-above and
    // every-workspace are asked again, so the bar comes back as the menu shows it, on the
    // workspace in view.
    reassert_window_states();
    visible = true;
    report_first_frame();
    if (!ever_shown) {
      ever_shown = true;
      gtk_window_present(GTK_WINDOW(window));
    }
    if (visibility_listener) visibility_listener();
  }

  // Asks again only for what the window manager no longer shows (each request costs focus
  // and stacking churn).
  void reassert_window_states() {
    GdkWindow* gw = gtk_widget_get_window(window);
    GdkWindowState state = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
    if (static_cast<bool>(state & GDK_WINDOW_STATE_ABOVE) != keep_above) {
      gtk_window_set_keep_above(GTK_WINDOW(window), keep_above);
    }
    if (!(state & GDK_WINDOW_STATE_STICKY)) gtk_window_stick(GTK_WINDOW(window));
  }

  // Hidden: the window stays mapped under the veil (the page keeps running its frames; the
  // veil is an empty outline where no compositor runs).
  void hide_window() {
    visible = false;
    set_veiled(true);
    report_first_frame();
    if (visibility_listener) visibility_listener();
  }

  // ---- events ---------------------------------------------------------------
  void evaluate(const std::string& script) {
    if (!view) return;
    if (!page_loaded) {
      pending_scripts.push_back(script);
      return;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static std::string event_script(const std::string& event, const Json& payload) {
    Json detail = {{"event", event}, {"payload", payload}};
    return std::string("window.dispatchEvent(new CustomEvent(\"") + kEventChannel + "\",{detail:" +
           detail.dump(-1, ' ', true, Json::error_handler_t::replace) + "}));";
  }

  void emit_on_main(const std::string& event, const Json& payload) { evaluate(event_script(event, payload)); }

  // Benchmarks: one line on standard output when the page first shows the window (it does so
  // once the bar is painted) or first hides it (a bar that starts hidden).
  bool first_state_reported = false;
  void report_first_frame() {
    if (!options.report_first_frame || first_state_reported) return;
    first_state_reported = true;
    std::printf("first-frame\n");
    std::fflush(stdout);
  }

  // ---- set_size settling ----------------------------------------------------
  void settle_sizes(bool all) {
    GdkRectangle f = frame();
    int s = scale();
    for (auto it = pending_sizes.begin(); it != pending_sizes.end();) {
      PendingSize& p = **it;
      if (all || (f.width * s == p.width && f.height * s == p.height)) {
        g_source_remove(p.timer);
        p.reply->send(Json(nullptr));
        it = pending_sizes.erase(it);
      } else {
        ++it;
      }
    }
  }

  void set_size(int width, int height, PageReplyPtr reply) {
    const WindowConfig& w = app_config().window;
    int s = scale();
    int lw = std::max(w.min_width, static_cast<int>(std::lround(static_cast<double>(width) / s)));
    int lh = std::max(w.min_height, static_cast<int>(std::lround(static_cast<double>(height) / s)));
    GdkRectangle f = frame();
    if (f.width == lw && f.height == lh) {
      reply->send(Json(nullptr));
      return;
    }
    auto pending = std::make_unique<PendingSize>(PendingSize{lw * s, lh * s, std::move(reply), 0});
    PendingSize* raw = pending.get();
    struct TimerData {
      Impl* impl;
      PendingSize* pending;
    };
    raw->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSetSizeTimeoutMs,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<TimerData*>(data);
          auto& list = t->impl->pending_sizes;
          for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() == t->pending) {
              (*it)->reply->send(Json(nullptr));  // time-out: answer anyway
              list.erase(it);
              break;
            }
          }
          return G_SOURCE_REMOVE;
        },
        new TimerData{this, raw}, [](gpointer data) { delete static_cast<TimerData*>(data); });
    pending_sizes.push_back(std::move(pending));
    gtk_window_resize(GTK_WINDOW(window), lw, lh);
  }

  // ---- asset scheme ---------------------------------------------------------
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    if (is_answer_path(path)) {
      self->serve_answer(request, path);
      return;
    }
    if (path.empty() || path == "/") path = "/" + app_config().window.url;
    const EmbeddedAsset* asset = find_asset(*self->options.assets, path);
    std::string body;
    guint status = 200;
    if (!asset) {
      status = 404;
    } else {
      auto cached = self->asset_cache.find(path);
      if (cached == self->asset_cache.end()) {
        auto plain = decompress_asset(*asset);
        if (!plain) {
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, plain.error().c_str());
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        cached = self->asset_cache.emplace(path, std::move(plain.value())).first;
      }
      body = cached->second;
    }
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
    const std::string type = content_type_for(path);
    webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A kept answer goes only to our own page in our own view, once.
  void serve_answer(WebKitURISchemeRequest* request, const std::string& path) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const bool ours = webkit_uri_scheme_request_get_web_view(request) == view && from_embedded_page() &&
                      origin_may_fetch(origin, kPageOrigin);
    std::optional<std::string> text = ours ? fetched_answers.take(path) : std::nullopt;
    if (text) {
      respond_with_answer(request, std::move(*text));
    } else {
      respond_not_found(request);
    }
  }

  // The reply text for an answer: a big answer is kept and the page is told where to fetch it.
  std::string reply_text(std::string envelope) {
    if (envelope.size() < kFetchedAnswerMinBytes) return envelope;
    std::string path = fetched_answers.keep(std::move(envelope));
    return Json{{"fetch", std::string(kPageOrigin) + path}}.dump();
  }

  // ---- bridge ---------------------------------------------------------------
  bool from_embedded_page() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && starts_with(uri, std::string(kPageOrigin) + "/");
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    auto page_reply = std::make_shared<PageReply>([self, reply, js](std::string envelope) {
      const std::string text = self->reply_text(std::move(envelope));
      JSCValue* answer = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
    if (!self->from_embedded_page()) {
      page_reply->send(make_error("The desktop program answers only its own page"));
      return TRUE;
    }
    Result<PageCall> call = make_error("The page sent an unreadable call");
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      call = read_page_call(text ? text : "");
      g_free(text);
    }
    if (!call) {
      page_reply->send(make_error(call.error()));
      return TRUE;
    }
    self->dispatch(call->cmd, call->args, page_reply);
    return TRUE;
  }

  void dispatch(const std::string& cmd, const Json& args, const PageReplyPtr& reply) {
    static constexpr std::string_view kPlugin = "plugin:";
    if (starts_with(cmd, kPlugin)) {
      builtin(cmd.substr(kPlugin.size()), args, reply);
      return;
    }
    if (handler) {
      handler(cmd, args, reply);
    } else {
      reply->send(make_error("Command " + cmd + " not found"));
    }
  }

  // ---- built-in operations --------------------------------------------------
  void builtin(const std::string& op, const Json& args, const PageReplyPtr& reply) {
    std::string label = app_config().window.label;
    if (args.is_object() && args.contains("label")) {
      if (!args["label"].is_string()) {
        reply->send(make_error("invalid args `label` for command `" + op + "`: expected a string"));
        return;
      }
      label = args["label"].get<std::string>();
    }
    if (!operation_allowed(op, CallerContext::Local, label)) {
      reply->send(make_error(permission_refusal(op, label)));
      return;
    }
    if (starts_with(op, "window|") && label != app_config().window.label) {
      reply->send(make_error("window not found: " + label));
      return;
    }
    std::optional<Result<Json>> answer = run_builtin(op, args, reply);
    if (answer) reply->send(*answer);
  }

  // Answers at once, or returns an error/ok; set_size and the dialogs answer later
  // (their reply is sent elsewhere, and the send here is then ignored).
  // None when the operation answers later (set_size settling, dialogs).
  std::optional<Result<Json>> run_builtin(const std::string& op, const Json& args, const PageReplyPtr& reply) {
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
      if (!veiled) gtk_window_present(GTK_WINDOW(window));
      return Json(nullptr);
    }
    if (op == "window|set_shadow") return Json(nullptr);  // an undecorated X11 window has none
    if (op == "window|start_dragging") return Result<Json>(start_dragging());
    if (op == "window|set_size") {
      auto w = number("width"), h = number("height");
      if (!w || !h || *w < 0 || *h < 0) {
        return make_error("invalid args `value` for command `window|set_size`: expected a size in pixels");
      }
      set_size(static_cast<int>(std::lround(*w)), static_cast<int>(std::lround(*h)), reply);
      return std::nullopt;
    }
    if (op == "window|set_position") {
      auto x = number("x"), y = number("y");
      if (!x || !y) {
        return make_error("invalid args `value` for command `window|set_position`: expected a position in pixels");
      }
      int s = scale();
      int lx = static_cast<int>(std::lround(*x / s)), ly = static_cast<int>(std::lround(*y / s));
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
      if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
      return m ? monitor_json(m) : Json(nullptr);
    }
    if (op == "eyedropper|available") {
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
      Status written = write_text_file(*target, args["text"].get<std::string>());
      if (!written) return make_error(written.error());
      return Json(nullptr);
    }
    return make_error(op + " is not available in this build");
  }

  Result<Json> start_dragging() {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || veiled) return make_error("the window is not showing");
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return make_error("no pointer to drag with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // A move without the primary button held would leave the window manager dragging
    // until the next click; the page starts drags from a press.
    GdkModifierType state = static_cast<GdkModifierType>(0);
    gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &state);
    if (!(state & GDK_BUTTON1_MASK)) return Json(nullptr);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
  }

  void open_dialog(bool save, const Json& args, const PageReplyPtr& reply) {
    Result<DialogRequest> request = read_dialog_request(save, args, g_get_home_dir());
    if (!request) {
      reply->send(make_error(request.error()));
      return;
    }
    const bool multiple = request->multiple;
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : (request->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                             : GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request->title.c_str(), GTK_WINDOW(window), action,
                                                               save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!gtk_file_chooser_set_current_folder(chooser, request->start_folder.c_str())) {
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    }
    if (!request->suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request->suggested_name.c_str());
    for (const DialogFilter& f : request->filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    struct DialogData {
      Impl* impl;
      PageReplyPtr reply;
      bool save;
      bool multiple;
    };
    auto* data = new DialogData{this, reply, save, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer user) {
                       auto* dd = static_cast<DialogData*>(user);
                       Json answer(nullptr);
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         Json paths = Json::array();
                         for (GSList* l = files; l; l = l->next) {
                           paths.push_back(static_cast<char*>(l->data));
                           g_free(l->data);
                         }
                         g_slist_free(files);
                         if (dd->multiple) {
                           answer = paths;
                         } else if (!paths.empty()) {
                           answer = paths[0];
                         }
                         if (dd->save && answer.is_string()) dd->impl->picked.add(answer.get<std::string>());
                       }
                       dd->reply->send(answer);
                       delete dd;
                       g_object_unref(d);
                     }),
                     data);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

WebShell::WebShell(ShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  std::vector<std::string> hashes;
  if (impl_->options.assets && impl_->options.assets->script_hash_source &&
      *impl_->options.assets->script_hash_source) {
    hashes.emplace_back(impl_->options.assets->script_hash_source);
  }
  impl_->policy = content_security_policy(hashes);
}

WebShell::~WebShell() = default;

void WebShell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

Status WebShell::create_main_window() {
  Impl& d = *impl_;
  const AppConfig& config = app_config();
  const WindowConfig& wc = config.window;

  // Web data: persistent (local storage survives restarts), kept under the data folder.
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", d.options.web_data_folder.c_str(), "base-cache-directory",
      d.options.web_cache_folder.c_str(), nullptr);
  d.context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(d.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(d.context, kAssetScheme, &Impl::on_asset_request, &d, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(&Impl::on_script_message), &d);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, d.options.page_console);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The window is transparent, so every frame must replace what the last one showed: only
  // the composited mode does (without it, WebKit lays each update over the old picture
  // and pixels the page no longer draws stay on screen). The layers are painted on the
  // CPU, which costs less than painting them through a software GL on machines without a GPU.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  if (d.options.automation) webkit_web_context_set_automation_allowed(d.context, TRUE);
  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        d.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(d.view, &clear);

  if (d.options.automation) {
    g_signal_connect(d.context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer user) {
                       auto* impl = static_cast<Impl*>(user);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "corvella");
                       webkit_application_info_set_version(info, 6, 3, 0);
                       webkit_automation_session_set_application_info(s, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(s, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer u) -> WebKitWebView* {
                                          return static_cast<Impl*>(u)->view;
                                        }),
                                        impl);
                     }),
                     &d);
  }

  // Navigation stays on the embedded page; anything else is refused.
  g_signal_connect(d.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer user) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       // Links the page opens in a new browsing context go to the system browser
                       // (https only); the bar's view itself never navigates away.
                       WebKitNavigationAction* action =
                           webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       if (uri && g_ascii_strncasecmp(uri, "https://", 8) == 0) {
                         GError* error = nullptr;
                         if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) g_clear_error(&error);
                       }
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     auto* impl = static_cast<Impl*>(user);
                     bool allowed = impl->navigation_guard
                                        ? (uri && impl->navigation_guard(uri))
                                        : (uri && (starts_with(uri, std::string(kPageOrigin) + "/") ||
                                                   std::string_view(uri) == "about:blank"));
                     if (allowed) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   &d);
  g_signal_connect(d.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer user) {
                     auto* impl = static_cast<Impl*>(user);
                     if (event == WEBKIT_LOAD_STARTED) {
                       impl->page_loaded = false;
                       impl->fetched_answers.clear();  // a reloaded page fetches none of them
                     }
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     impl->page_loaded = true;
                     auto scripts = std::move(impl->pending_scripts);
                     impl->pending_scripts.clear();
                     for (const std::string& s : scripts) impl->evaluate(s);
                   }),
                   &d);
  // The page cannot be zoomed from the keyboard or the wheel.
  g_signal_connect(d.view, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     if (webkit_web_view_get_zoom_level(v) != 1.0) webkit_web_view_set_zoom_level(v, 1.0);
                   }),
                   nullptr);

  // The window: transparent, undecorated, always on top, no taskbar entry.
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  d.window_ops = std::make_unique<X11WindowOperations>(d.window);
  GtkWindow* win = GTK_WINDOW(d.window);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_role(win, wc.label.c_str());
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_keep_above(win, wc.always_on_top);
  d.keep_above = wc.always_on_top;
  // On every workspace: the shortcut and the tray show the bar where the user is.
  gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, wc.skip_taskbar);
  gtk_window_set_default_size(win, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (wc.transparent) {
    gtk_widget_set_app_paintable(d.window, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(d.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(d.window, rgba);
  }
  const auto& icon = default_window_icon();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                               kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(win, pixbuf);
  g_object_unref(pixbuf);

  g_signal_connect(d.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer user) -> gboolean {
                     // The page decides: it may keep the window; otherwise the window hides.
                     static_cast<Impl*>(user)->emit_on_main(kCloseRequested, nullptr);
                     return TRUE;
                   }),
                   &d);
  g_signal_connect(d.window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer user) -> gboolean {
                     auto* impl = static_cast<Impl*>(user);
                     GdkRectangle f = impl->frame();
                     if (f.x != impl->last_x || f.y != impl->last_y) {
                       bool first = impl->last_x == INT32_MIN;
                       impl->last_x = f.x;
                       impl->last_y = f.y;
                       if (!first) impl->emit_on_main(kWindowMoved, impl->position_json(f.x, f.y));
                     }
                     return FALSE;
                   }),
                   &d);
  g_signal_connect(d.window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                     auto* impl = static_cast<Impl*>(user);
                     impl->window_ops->set_veiled(impl->veiled);
                   }),
                   &d);
  g_signal_connect(d.window, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer user) {
                     static_cast<Impl*>(user)->settle_sizes(false);
                   }),
                   &d);

  // A page that dies under a cover cannot take it down: the shell does.
  g_signal_connect(d.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer user) {
                     static_cast<Impl*>(user)->window_ops->undo_cover();
                   }),
                   &d);

  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  keep_window_shape(d.window, d.view, *d.window_ops);
  d.eyedropper = std::make_unique<ScreenEyedropper>(d.window);
  d.resting_pointer = std::make_unique<RestingPointer>(GTK_WIDGET(d.view));
  d.file_drops = std::make_unique<FileDrops>(GTK_WIDGET(d.view), [&d](const std::string& event, const Json& payload) {
    d.emit_on_main(event, payload);
  });
  // Mapped but veiled: the page runs its frames and lays out at the real size, while
  // nothing shows and nothing takes input until the page shows the window.
  d.set_veiled(true);
  gtk_widget_show_all(d.window);
  std::string url = std::string(kPageOrigin) + "/" + wc.url;
  webkit_web_view_load_uri(d.view, url.c_str());
  return Status::success();
}

void WebShell::emit(const std::string& event, const nlohmann::json& payload) {
  std::string script = Impl::event_script(event, payload);
  Impl* impl = impl_.get();
  run_on_main_loop([impl, script = std::move(script)] { impl->evaluate(script); });
}

void WebShell::show_and_focus() {
  Impl* impl = impl_.get();
  run_on_main_loop([impl] {
    impl->window_ops->undo_cover();  // shown from outside: no picture stays over it
    impl->show_window();
    gtk_window_present(GTK_WINDOW(impl->window));
  });
}

bool WebShell::is_visible() const { return impl_->window && impl_->visible; }

void WebShell::set_visible(bool visible) {
  if (!impl_->window) return;
  if (visible) {
    impl_->window_ops->undo_cover();  // shown from outside: no picture stays over it
    impl_->show_window();
    gtk_window_present(GTK_WINDOW(impl_->window));
  } else {
    impl_->hide_window();
  }
}

bool WebShell::is_always_on_top() const { return impl_->always_on_top(); }

void WebShell::set_always_on_top(bool on) {
  if (!impl_->window) return;
  impl_->keep_above = on;
  gtk_window_set_keep_above(GTK_WINDOW(impl_->window), on);
}

void* WebShell::native_window() const { return impl_->window; }

void WebShell::set_visibility_listener(std::function<void()> listener) {
  impl_->visibility_listener = std::move(listener);
}

void WebShell::set_navigation_guard(std::function<bool(const std::string&)> guard) {
  impl_->navigation_guard = std::move(guard);
}
void WebShell::set_shortcut_text(std::optional<std::string> text) { impl_->shortcut_text = std::move(text); }
WindowOperations* WebShell::window_operations() { return impl_->window_ops.get(); }

void WebShell::run() { gtk_main(); }

void WebShell::quit() { gtk_main_quit(); }

}  // namespace corvella
