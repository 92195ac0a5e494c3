// The web-view shell: makes the view (its web data, scheme, bridge, settings and
// navigation rules) and the bar window around it, and runs the public operations.
#include "shell/web_shell.h"

#include "config/app_config.h"
#include "config/permissions.h"
#include "shell/web_shell_impl.h"
#include "shell/window_shape_upkeep.h"

namespace corvella {

using Json = nlohmann::json;

namespace {

constexpr const char* kHandlerName = "corvella";
constexpr gint64 kCrashReloadPauseUs = 10 * G_USEC_PER_SEC;

// Loads the page again after its process ended, at most once in ten seconds, so that a page
// that cannot run is not loaded over and over.
void reload_after_crash(WebShell::Impl& d) {
  const gint64 now = g_get_monotonic_time();
  if (d.last_crash_reload != 0 && now - d.last_crash_reload < kCrashReloadPauseUs) {
    g_printerr("corvella: the page's process ended again; the page is not loaded again\n");
    return;
  }
  d.last_crash_reload = now;
  g_printerr("corvella: the page's process ended; loading the page again\n");
  webkit_web_view_reload(d.view);
}

}  // namespace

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
  d.answer_extension = load_answer_extension(d.context, d.options.web_extensions_folder, kPageOrigin);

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
                     if (event == WEBKIT_LOAD_STARTED) impl->page_loaded = false;
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     impl->page_loaded = true;
                     impl->tell_page_compositor();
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

  d.create_window();

  // A page that dies under a cover cannot take it down: the shell does. A page whose process
  // ended by itself is loaded again, so the bar comes back.
  g_signal_connect(d.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer user) {
                     auto* impl = static_cast<Impl*>(user);
                     impl->window_ops->undo_cover();
                     if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) reload_after_crash(*impl);
                   }),
                   &d);

  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  keep_window_shape(d.window, d.view, *d.window_ops);
  g_signal_connect(gtk_widget_get_screen(d.window), "composited-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer user) { static_cast<Impl*>(user)->tell_page_compositor(); }), &d);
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
