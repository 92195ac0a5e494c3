// The web-view shell on GTK 3 and WebKitGTK: the bar window `main`, the asset scheme that
// serves the embedded page under the content security policy, the bridge that carries the
// page's calls, the built-in window, dialog and file operations, and event delivery.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/reply.h"
#include "shell/window_operations.h"
#include "storage/event_sink.h"
#include "base/result.h"

namespace corvella {

// The private scheme and origin of the embedded page.
inline constexpr const char* kAssetScheme = "corvella-app";
inline constexpr const char* kPageOrigin = "corvella-app://localhost";

struct ShellOptions {
  const AssetTable* assets = nullptr;
  std::filesystem::path web_data_folder;   // the page's persistent web data
  std::filesystem::path web_cache_folder;
  std::filesystem::path web_extensions_folder;  // the program's library for the page's process, if any
  bool automation = false;                 // allow WebDriver sessions
  bool page_console = false;               // write the page's console messages to the terminal
  bool report_first_frame = false;         // print "first-frame" when the page first shows or hides the window
};

// Handles one of the program's own commands; answers through the reply exactly once.
// `args` is the handler's own (a save's palettes are a big tree: it can keep them without a copy).
using CommandHandler = std::function<void(const std::string& name, nlohmann::json args, PageReplyPtr reply)>;

class WebShell : public EventSink {
 public:
  explicit WebShell(ShellOptions options);
  ~WebShell() override;
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  void set_command_handler(CommandHandler handler);

  // Creates `main` from the configuration, mapped but veiled (counted as hidden), and
  // starts loading the page.
  Status create_main_window();

  // Delivers an event to the page; callable from any thread.
  void emit(const std::string& event, const nlohmann::json& payload) override;

  // Shows and focuses the bar window (palette links, a second start).
  void show_and_focus();

  // Main thread only: the bar window's visibility as the page and the services see it,
  // showing (with the focus) or hiding it, and its keep-above state.
  bool is_visible() const;
  void set_visible(bool visible);
  bool is_always_on_top() const;
  void set_always_on_top(bool on);
  // The bar's GTK window (parent of message boxes); null before create_main_window().
  void* native_window() const;

  // Called on the main thread after every show or hide of the bar, whoever asked for it.
  void set_visibility_listener(std::function<void()> listener);

  // Decides each top-level navigation of the view (true lets it go on); without one, only
  // the embedded page and about:blank are allowed.
  void set_navigation_guard(std::function<bool(const std::string& uri)> guard);
  // The text of the registered toggle shortcut, told to the page; none when no shortcut was registered.
  void set_shortcut_text(std::optional<std::string> text);
  // The bar window's native operations (null until create_main_window()).
  WindowOperations* window_operations();

  // Runs the GTK main loop until quit().
  void run();
  void quit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvella
