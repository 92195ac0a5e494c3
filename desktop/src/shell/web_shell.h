// The web-view shell on GTK 3 and WebKitGTK: the bar window `main`, the asset scheme that
// serves the embedded page under the content security policy, the bridge that carries the
// page's calls, the built-in window, dialog and file operations, and event delivery.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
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
  bool automation = false;                 // allow WebDriver sessions
  bool page_console = false;               // write the page's console messages to the terminal
  bool report_first_frame = false;         // print "first-frame" once the page has painted twice
};

// Handles one of the program's own commands; answers through the reply exactly once.
using CommandHandler = std::function<void(const std::string& name, const nlohmann::json& args, PageReplyPtr reply)>;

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
