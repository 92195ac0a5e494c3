/*
 * Fills one table of plain function pointers through which start-up reaches the services around
 * the shell. Links from this launch and from second starts are given the same inbox and the same
 * delivery callback, which shows the window before emitting the link to the page. The callbacks
 * hold the shell and the inbox by reference, so both must outlive the listeners and menu actions
 * installed here.
 */
#include "app/services.h"

#include <glib.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "links/deep_links.h"
#include "registration/desktop_entry.h"
#include "registration/native_host_registration.h"
#include "links/navigation_guard.h"
#include "registration/program_path.h"
#include "registration/scheme_registration.h"
#include "links/single_instance.h"
#include "tray/bar_visibility.h"
#include "tray/toggle_shortcut.h"
#include "tray/tray.h"
#include "updates/updater.h"
#include "shell/web_shell.h"
#include "storage/data_folder.h"
#include "storage/diagnostics.h"

namespace corvella {

namespace {

bool hand_over_to_running_instance(const std::vector<std::string>& arguments) {
  remember_program_path();
  const InstanceRole role = claim_single_instance(g_get_user_runtime_dir(), kAppIdentifier, arguments);
  // Never a second program beside a live first one; the claim has told why.
  if (role == InstanceRole::unreachable) std::exit(1);
  return role == InstanceRole::handed_over;
}

void install_navigation_guard(WebShell& shell) {
  shell.set_navigation_guard([](const std::string& uri) { return navigation_guard(uri); });
}

void install_deep_links(WebShell& shell, PaletteLinkInbox& inbox, const std::vector<std::string>& arguments) {
  // Step 2: the scheme's registration, repeated at every start.
  Status registered = register_link_scheme(program_path(), user_data_home(), user_config_home());
  // A failed registration is only logged; the listener and the launch links below are still set
  // up.
  if (!registered) {
    log_record(LogLevel::warn, "app_lib", __LINE__, "Could not register the corvella:// scheme: " + registered.error());
  }
  PaletteLinkDelivery deliver = [&shell](const std::string& link) {
    shell.show_and_focus();
    shell.emit("palette-link", link);
  };
  // Step 3: later links come from second starts, as the deep-link notification's payload.
  listen_for_second_starts([&shell, &inbox, deliver](const std::vector<std::string>& command_line) {
    // The first element is skipped as the program's own name, so only real arguments are searched
    // for links.
    std::vector<std::string> arguments(command_line.begin() + 1, command_line.end());
    std::vector<ParsedUrl> urls = deep_link_urls(arguments);
    if (!urls.empty()) {
      // Only the first link of a second start is passed on, as a one-element JSON array; further
      // links on that command line are ignored.
      nlohmann::json payload = nlohmann::json::array({urls.front().href});
      on_deep_link_event(inbox, deliver, payload.dump());
    }
    // Runs with or without a link, so a plain second start brings up the bar of this instance.
    set_bar_visible(shell, true);
  });
  // Step 4: the launch links wait in the inbox for the page.
  handle_palette_links(inbox, deliver, deep_link_urls(arguments));
}

void register_native_host_here(const std::filesystem::path& data_folder) {
  register_native_host(program_path(), data_folder);
}

std::optional<std::string> build_tray_here(WebShell& shell, const std::optional<std::string>& accelerator) {
  TrayActions actions;
  actions.check_updates = [&shell] { start_update_check(shell, true); };
  // A running check shows at once in its menu item, which cannot be chosen again meanwhile.
  set_update_check_listener([](bool running) {
    set_tray_item_state("check_updates", running ? "Checking for Updates\u2026" : "Check for Updates\u2026", !running);
  });
  actions.quit = [&shell] {
    // The claim is released before the shell is told to quit, so it is no longer held while the
    // shell shuts down.
    release_single_instance_claim();
    shell.quit();
  };
  return build_tray(shell, accelerator, std::move(actions));
}

}  // namespace

const ServiceHooks& service_hooks() {
  // Built once, on the first call; later calls return the same table.
  static const ServiceHooks hooks = [] {
    ServiceHooks h;
    h.hand_over_to_running_instance = &hand_over_to_running_instance;
    h.install_navigation_guard = &install_navigation_guard;
    h.install_deep_links = &install_deep_links;
    h.register_native_host = &register_native_host_here;
    h.register_toggle_shortcut = &register_toggle_shortcut;
    h.build_tray = &build_tray_here;
    // This is the scheduled start-up check; the tray's menu item calls start_update_check
    // directly.
    h.start_update_check = &schedule_startup_update_check;
    return h;
  }();
  return hooks;
}

}  // namespace corvella
