#include "app/app.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "config/app_config.h"
#include "config/permissions.h"
#include "app/commands.h"
#include "links/palette_inbox.h"
#include "app/services.h"
#include "app/work_queue.h"
#include "registration/program_path.h"
#include "shell/answer_message.h"
#include "shell/web_shell.h"
#include "storage/content_hash.h"
#include "storage/data_folder.h"
#include "storage/diagnostics.h"
#include "storage/memory_reuse.h"
#include "storage/storage_state.h"
#include "storage/store_access.h"
#include "storage/store_notices.h"
#include "storage/store_watcher.h"
#include "storage/sync_config.h"

#ifdef CORVELLA_HAVE_SYNC
#include "sync/store_change_sync.h"
#include "sync/sync_commands.h"
#include "sync/sync_state.h"
#endif

namespace corvella {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// What start-up hands to the event loop: the configuration, the policy with the script's
// hash, the permission set and the default window icon.
struct AppContext {
  const AppConfig* config = nullptr;
  std::string policy;
  const std::vector<Grant>* grants = nullptr;
  const std::uint8_t* icon = nullptr;
};

void* build_app_context(void* arg) {
  auto* io = static_cast<std::pair<const AssetTable*, AppContext*>*>(arg);
  AppContext& ctx = *io->second;
  ctx.config = &app_config();
  if (!parse_version(ctx.config->version)) {
    std::fprintf(stderr, "corvella: the configured version is not major.minor.patch\n");
    std::exit(1);
  }
  std::vector<std::string> hashes;
  if (io->first->script_hash_source && *io->first->script_hash_source) hashes.emplace_back(io->first->script_hash_source);
  ctx.policy = content_security_policy(hashes);
  ctx.grants = &permission_grants();
  ctx.icon = default_window_icon().data();
  return nullptr;
}

AppContext build_context_on_big_stack(const AssetTable& assets) {
  AppContext ctx;
  std::pair<const AssetTable*, AppContext*> io{&assets, &ctx};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attr, &build_app_context, &io) != 0) {
    std::fprintf(stderr, "corvella: unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return ctx;
}

// Everything setup creates; lives for the whole process.
struct Managed {
  std::filesystem::path data_folder;
  std::unique_ptr<StorageState> storage;
#ifdef CORVELLA_HAVE_SYNC
  std::unique_ptr<SyncState> sync;
  std::unique_ptr<StoreChangeSync> store_change_sync;
#endif
  std::unique_ptr<StoreWatcher> store_watcher;
};

// The one-time setup step; an error text ends start-up.
Status setup_app(WebShell& shell, PaletteLinkInbox& inbox, WorkQueue& worker, Managed& managed,
                 CommandContext& commands, const LaunchOptions& launch) {
  const ServiceHooks& hooks = service_hooks();
  // Steps 1-4: deep links and launch links (later work).
  if (hooks.install_deep_links) hooks.install_deep_links(shell, inbox, launch.arguments);

  // Step 5: the data folder; without it nothing can be stored.
  auto folder = ensure_app_data_folder();
  if (!folder) return make_error(folder.error());
  managed.data_folder = *folder;
  // A folder that cannot be written is named to the user at start, with the system's reason.
  if (Status writable = check_folder_writable(managed.data_folder); !writable)
    tell_user_about_store(unwritable_data_folder_text(managed.data_folder, writable.error()));

  // Step 6: the store path.
  const std::filesystem::path storage_path = storage_path_in(managed.data_folder);
  managed.storage = std::make_unique<StorageState>(storage_path);
  commands.storage = managed.storage.get();

  // Steps 8-12: the SyncState; its configuration is read from the store on the worker below.
#ifdef CORVELLA_HAVE_SYNC
  managed.sync = std::make_unique<SyncState>(default_sync_config());
  commands.sync = managed.sync.get();
#endif

  // Step 13: the store watcher. A change another program made to the palettes reaches the page
  // and, with sync on, the sync folder, as the page's own edits do.
  EventSink* store_events = &shell;
#ifdef CORVELLA_HAVE_SYNC
  {
    SyncState* sync = managed.sync.get();
    StorageState* storage = managed.storage.get();
    managed.store_change_sync = std::make_unique<StoreChangeSync>(
        shell, [sync, storage, &shell] { (void)sync_push(*sync, *storage, shell); });
    store_events = managed.store_change_sync.get();
  }
#endif
  managed.store_watcher = std::make_unique<StoreWatcher>(*store_events, managed.data_folder, storage_path);

  // On the worker while the page loads (reading and checking a big store takes a while): the
  // sync configuration; the fingerprint of the palettes on disk (step 7), so that the watcher,
  // started on its own thread right after, reports only later changes; then the sync start-up
  // decision. Later store and sync commands wait for them without freezing the window.
  std::function<void(SyncConfig)> take_sync_config = [](SyncConfig) {};
#ifdef CORVELLA_HAVE_SYNC
  take_sync_config = [sync = managed.sync.get()](SyncConfig config) {
    std::lock_guard<std::mutex> guard(sync->mutex);
    sync->config = std::move(config);
  };
#endif
  worker.post([storage_path, take_sync_config, watcher = managed.store_watcher.get()] {
    take_sync_config(load_sync_config(storage_path));
    prime_templates_fingerprint(storage_path);
    (void)watcher->start();  // a failure ends only the watcher (it records it)
  });
#ifdef CORVELLA_HAVE_SYNC
  worker.post([sync = managed.sync.get(), storage_path, &shell] { run_startup_sync(*sync, storage_path, shell); });
#endif

  // Steps 14-17: host registration, shortcut, tray, update check (later work).
  if (hooks.register_native_host) hooks.register_native_host(managed.data_folder);
  std::optional<std::string> accelerator;
  if (hooks.register_toggle_shortcut) accelerator = hooks.register_toggle_shortcut(shell);
  shell.set_shortcut_text(accelerator);
  if (hooks.build_tray) {
    if (auto error = hooks.build_tray(shell, accelerator)) return make_error(*error);
  }
  if (hooks.start_update_check) hooks.start_update_check(shell);
  return Status::success();
}

}  // namespace

LaunchOptions parse_launch_options(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--page-console") {
      options.page_console = true;
    } else if (arg == "--report-first-frame") {
      options.report_first_frame = true;
    } else {
      options.arguments.push_back(arg);
    }
  }
  return options;
}

int program_main(int argc, char** argv, const AssetTable& assets) {
  LaunchOptions launch = parse_launch_options(argc, argv);
  const ServiceHooks& hooks = service_hooks();
  if (hooks.hand_over_to_running_instance && hooks.hand_over_to_running_instance(launch.arguments)) return 0;

  // The store is read and checked on the worker from the start, while GTK, the window and the
  // web view start (a big store takes a while); the start-up's reads of it then find it kept.
  // What the check took besides the kept store (the parser's room, many times the store's
  // size) goes back to the system at once: nothing reuses it soon. The data folder is made
  // first, before the web view makes its own folder inside it, so that it is the owner's alone;
  // a folder that cannot be made is reported where the store is opened.
  auto* worker = new WorkQueue();
  if (auto folder = ensure_app_data_folder()) {
    worker->post([storage_path = storage_path_in(*folder)] {
      (void)read_storage_checked(storage_path);
      release_freed_memory();
    });
  }

  // Global positions, keep-above and key grabs need X11 (XWayland under Wayland).
  gdk_set_allowed_backends("x11");
  int gtk_argc = 1;
  char* gtk_argv_storage[] = {argv[0], nullptr};
  char** gtk_argv = gtk_argv_storage;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fprintf(stderr, "corvella: cannot open the display\n");
    delete worker;  // lets its read end before the process does
    return 1;
  }
  g_set_prgname("corvella");
  g_set_application_name(app_config().product_name.c_str());

  // Managed before the event loop starts, so links can be queued during setup.
  static PaletteLinkInbox inbox;

  AppContext context = build_context_on_big_stack(assets);

  ShellOptions shell_options;
  shell_options.assets = &assets;
  shell_options.automation = launch.automation;
  shell_options.page_console = launch.page_console;
  shell_options.report_first_frame = launch.report_first_frame;
  auto data_folder = app_data_folder();
  if (!data_folder) {
    std::fprintf(stderr, "corvella: %s\n", data_folder.error().c_str());
    return 1;
  }
  shell_options.web_data_folder = *data_folder / "webview";
  shell_options.web_cache_folder = std::filesystem::path(g_get_user_cache_dir()) / context.config->identifier;
  shell_options.web_extensions_folder = program_path().parent_path() / kWebExtensionsFolderName;

  // Leaked on purpose: the process ends with the event loop and runs no clean-up.
  auto* shell = new WebShell(shell_options);
  if (hooks.install_navigation_guard) hooks.install_navigation_guard(*shell);
  auto* managed = new Managed();
  auto* commands = new CommandContext();
  commands->inbox = &inbox;
  commands->events = shell;

  shell->set_command_handler([commands, worker](const std::string& name, nlohmann::json args,
                                                PageReplyPtr reply) {
    if (!is_command(name)) {
      reply->send(make_error(command_not_found_text(name)));
      return;
    }
    if (command_blocks(name)) {
      worker->post([commands, name, args = std::move(args), reply]() mutable {
        if (auto text = dispatch_command_as_text(name, args, *commands)) {
          reply->send_text(std::move(*text));
        } else {
          reply->send(*dispatch_command(name, std::move(args), *commands));
        }
      });
    } else {
      dispatch_command_later(name, args, *commands, [reply](Result<nlohmann::json> answer) { reply->send(answer); });
    }
  });

  Status window = shell->create_main_window();
  if (!window) {
    std::fprintf(stderr, "corvella: %s\n", window.error().c_str());
    return 1;
  }
  commands->window = shell->window_operations();
  Status setup = setup_app(*shell, inbox, *worker, *managed, *commands, launch);
  if (!setup) {
    std::fprintf(stderr, "corvella: %s\n", setup.error().c_str());
    return 1;
  }
  shell->run();
  return 0;
}

}  // namespace corvella
