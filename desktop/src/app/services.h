// Seams for the shell services that later work installs: single instance, deep links and
// the link inbox hand-off, native-messaging host registration, the toggle shortcut, the
// tray and the update check. An empty hook is skipped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella {

class WebShell;
class PaletteLinkInbox;

struct ServiceHooks {
  // Before anything else: true when another instance took the arguments (this one exits).
  bool (*hand_over_to_running_instance)(const std::vector<std::string>& arguments) = nullptr;
  // Right after the shell exists: the guard on the view's top-level navigations.
  void (*install_navigation_guard)(WebShell& shell) = nullptr;
  // Setup steps 1-4: scheme registration, new-link notifications, launch links.
  void (*install_deep_links)(WebShell& shell, PaletteLinkInbox& inbox, const std::vector<std::string>& arguments) =
      nullptr;
  // Setup step 14.
  void (*register_native_host)(const std::filesystem::path& data_folder) = nullptr;
  // Setup step 15: the registered shortcut's text.
  std::optional<std::string> (*register_toggle_shortcut)(WebShell& shell) = nullptr;
  // Setup step 16: an error text ends start-up.
  std::optional<std::string> (*build_tray)(WebShell& shell, const std::optional<std::string>& accelerator) = nullptr;
  // Setup step 17: scheduled, not awaited.
  void (*start_update_check)(WebShell& shell) = nullptr;
};

// The hooks of this build.
const ServiceHooks& service_hooks();

}  // namespace corvella
