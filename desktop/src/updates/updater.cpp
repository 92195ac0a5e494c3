#include "updates/updater.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "updates/https_fetch.h"
#include "updates/minisign.h"
#include "registration/program_path.h"
#include "links/single_instance.h"
#include "updates/update_install.h"
#include "updates/update_manifest.h"
#include "updates/update_settings.h"
#include "shell/reply.h"
#include "shell/web_shell.h"
#include "storage/diagnostics.h"

namespace corvella {

namespace {

constexpr std::size_t kMaxPackageBytes = std::size_t(512) << 20;

// One check at a time, from its start to its last box: a check asked for meanwhile is not
// started (the tray item says that one is running).
std::atomic<bool> checking{false};

std::function<void(bool)>& check_listener() {
  static std::function<void(bool)> listener;
  return listener;
}

void tell_check_listener(bool running) {
  if (check_listener()) check_listener()(running);
}

// Shows an information box on the main thread and waits for it to close: true only for OK.
bool show_update_message(WebShell& shell, const std::string& title, const std::string& text) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  run_on_main_loop([&shell, title, text, answer] {
    // Transient for the bar; network texts only ever as the format's argument.
    GtkWidget* dialog = gtk_message_dialog_new(static_cast<GtkWindow*>(shell.native_window()),
                                               GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    auto* holder = new std::shared_ptr<std::promise<bool>>(answer);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer user) {
                       auto* promise = static_cast<std::shared_ptr<std::promise<bool>>*>(user);
                       (*promise)->set_value(response == GTK_RESPONSE_OK);
                       delete promise;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     holder);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  return future.get();
}

// The signed release is checked before anything is fetched; the package is then streamed to
// a new file in a private staging folder and hashed as it is written, so it is never held
// in memory; the signature is checked against that hash before the package is unpacked.
Status download_verify_install(const OfferedUpdate& update, const UpdateSettings& settings) {
  auto key = read_minisign_key(settings.pubkey);
  if (!key) return make_error(key.error());
  auto signature_file = decode_base64(update.signature);
  if (!signature_file) return make_error("the package's signature is not base64");
  auto signature = read_minisign_signature(*key, *signature_file);
  if (!signature) return make_error(signature.error());
  if (!signature->prehashed) return make_error("the package's signature is of minisign's legacy kind, not prehashed");
  Status release = check_signed_release(signature->trusted_comment, update.version, app_config().version);
  if (!release) return release;
  const std::filesystem::path program = program_path();
  if (program.empty()) return make_error("the program's own path is unknown");
  auto staging = make_update_staging(program.parent_path());
  if (!staging) return make_error(staging.error());
  const std::filesystem::path package = *staging / "package.tar.gz";
  FetchOptions options;
  options.ca_file = settings.ca_file;
  options.timeout_s = 3600;  // a large package on a slow line; a stall ends it much sooner
  options.stall_s = 30;
  options.max_bytes = kMaxPackageBytes;
  MinisignHasher hasher;
  Status result = https_download(update.url, package, options,
                                 [&hasher](const char* data, std::size_t size) { hasher.update(data, size); });
  if (result) result = verify_minisign_hash(*key, *signature, hasher.finish());
  if (result) result = install_update_package(package, *staging, program.parent_path(), program.filename().string());
  remove_update_staging(*staging);
  return result;
}

// Starts the installed program in place of this one, with this start's own switches but
// no palette link (that one was handled already); returns only when that failed.
void restart() {
  const std::string program = program_path().string();
  std::vector<std::string> arguments = {program};
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  bool first = true;
  while (std::getline(cmdline, argument, '\0')) {
    if (!first && argument.rfind("--", 0) == 0) arguments.push_back(argument);
    first = false;
  }
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  release_single_instance_claim();
  ::execv(program.c_str(), argv.data());
}

void run_update_check(WebShell& shell, bool manual) {
  const UpdateSettings settings = update_settings();
  // Step 1: the updater: an HTTPS endpoint and a readable key.
  auto key = read_minisign_key(settings.pubkey);
  if (settings.endpoint.rfind("https://", 0) != 0 || !key) {
    log_record(LogLevel::error, "app_lib", __LINE__,
               "Updater not available: " + (key ? std::string("the update endpoint must use HTTPS") : key.error()));
    return;
  }
  // Steps 2-4: the check.
  FetchOptions options;
  options.ca_file = settings.ca_file;
  auto answer = https_get(settings.endpoint, options);
  Result<std::optional<OfferedUpdate>> offered = std::optional<OfferedUpdate>{};
  if (!answer) {
    offered = make_error(answer.error());
  } else if (answer->status == 204) {
    offered = std::optional<OfferedUpdate>{};
  } else if (answer->status != 200) {
    offered = make_error("the update server answered HTTP " + std::to_string(answer->status));
  } else {
    offered = read_update_manifest(answer->body, app_config().version);
  }
  if (!offered) {
    log_record(LogLevel::error, "app_lib", __LINE__, "Update check failed: " + offered.error());
    if (manual) show_update_message(shell, "Update Check Failed", "Could not check for updates: " + offered.error());
    return;
  }
  if (!offered->has_value()) {
    if (manual) show_update_message(shell, "No Updates", "Corvella is up to date.");
    return;
  }
  const OfferedUpdate& update = **offered;
  // Step 5: the user's consent.
  if (!show_update_message(shell, "Update Available",
                           "Corvella " + update.version + " is available.\n\nClick OK to download and install.")) {
    return;
  }
  // Step 6.
  Status installed = download_verify_install(update, settings);
  if (!installed) {
    log_record(LogLevel::error, "app_lib", __LINE__, "Failed to install update: " + installed.error());
    show_update_message(shell, "Update Error", "Update failed: " + installed.error());
    return;
  }
  // Step 8: the new version takes over.
  run_on_main_loop([] {
    restart();
    log_record(LogLevel::error, "app_lib", __LINE__, "Failed to install update: the new version could not start");
  });
}

}  // namespace

void start_update_check(WebShell& shell, bool manual) {
  if (checking.exchange(true)) return;
  tell_check_listener(true);
  std::thread([&shell, manual] {
    run_update_check(shell, manual);
    run_on_main_loop([] {
      checking = false;
      tell_check_listener(false);
    });
  }).detach();
}

void set_update_check_listener(std::function<void(bool running)> listener) { check_listener() = std::move(listener); }

void schedule_startup_update_check(WebShell& shell) {
  g_timeout_add_seconds(update_settings().startup_delay_s, +[](gpointer data) -> gboolean {
    start_update_check(*static_cast<WebShell*>(data), false);
    return G_SOURCE_REMOVE;
  }, &shell);
}

}  // namespace corvella
