// corvella-sync: runs one sync cycle, or switches sync on, for a given store, device and sync
// root, so that several computers can be played on one machine.
//
//   corvella-sync --store DIR|FILE --device ID [--name NAME] [--root DIR] [--enable [--existing]] [--push]
//   corvella-sync --store DIR|FILE --device ID --run-until FILE [--poll-ms N]
//
// Prints the resulting status as JSON; failures go to standard error with exit status 1.
// --run-until runs sync as the desktop program does (start-up cycle, folder watcher, a cycle
// after each change another program makes to the store) until FILE exists, then prints the
// sync status.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "json/json_writer.h"
#include "storage/data_folder.h"
#include "storage/content_hash.h"
#include "storage/storage_state.h"
#include "storage/store_file.h"
#include "storage/store_watcher.h"
#include "storage/sync_config.h"
#include "sync/store_change_sync.h"
#include "sync/sync_commands.h"
#include "sync/sync_cycle.h"
#include "sync/sync_watcher.h"

namespace {

struct PrintingSink : corvella::EventSink {
  void emit(const std::string& event, const nlohmann::json&) override { std::cerr << "event: " << event << "\n"; }
};

int usage() {
  std::cerr << "usage: corvella-sync --store DIR|FILE --device ID [--name NAME] [--root DIR] [--enable [--existing]] "
               "[--push] [--run-until FILE [--poll-ms N]]\n";
  return 2;
}

// Sync as the desktop program runs it, until `stop_file` exists; answers the status then.
corvella::Result<nlohmann::json> run_until(const std::filesystem::path& store_path, corvella::SyncConfig config,
                                           const std::filesystem::path& stop_file, int poll_ms,
                                           corvella::EventSink& sink) {
  using namespace corvella;
  StorageState storage(store_path);
  SyncState state(std::move(config));
  if (poll_ms > 0) state.folder_poll_interval = std::chrono::milliseconds(poll_ms);
  prime_templates_fingerprint(store_path);
  run_startup_sync(state, store_path, sink);
  {
    StoreChangeSync on_store_change(sink, [&] { (void)sync_push(state, storage, sink); });
    StoreWatcher store_watcher(on_store_change, store_path.parent_path(), store_path);
    if (Status s = store_watcher.start(); !s) return make_error(s.error());
    while (!std::filesystem::exists(stop_file)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    store_watcher.stop();
  }
  if (state.folder_watcher) state.folder_watcher->stop();
  return sync_get_status(state);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvella;
  std::string store, device, name, root, stop_file, poll;
  bool enable = false, existing = false, push = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--store" ? !value(store) : a == "--device" ? !value(device) : a == "--name" ? !value(name)
                                     : a == "--root"     ? !value(root)
                                     : a == "--run-until" ? !value(stop_file)
                                     : a == "--poll-ms"   ? !value(poll)
                                                         : false)
      return usage();
    if (a == "--enable") enable = true;
    else if (a == "--existing") existing = true;
    else if (a == "--push") push = true;
    else if (a != "--store" && a != "--device" && a != "--name" && a != "--root" && a != "--run-until" &&
             a != "--poll-ms")
      return usage();
  }
  if (store.empty() || device.empty()) return usage();
  std::filesystem::path store_path = store;
  if (std::filesystem::is_directory(store_path) || store_path.extension() != ".json")
    store_path = storage_path_in(store_path);
  std::filesystem::create_directories(store_path.parent_path());

  SyncConfig config = load_sync_config(store_path);
  config.device_id = device;
  config.device_name = name.empty() ? (config.device_name.empty() ? this_device_name() : config.device_name) : name;
  if (!root.empty() && !enable) config.folder_path = root;
  PrintingSink sink;

  Result<nlohmann::json> out = nlohmann::json(nullptr);
  if (!stop_file.empty()) {
    out = run_until(store_path, config, stop_file, poll.empty() ? 0 : std::atoi(poll.c_str()), sink);
  } else if (enable) {
    if (root.empty()) return usage();
    SyncState state(config);
    StorageState storage(store_path);
    out = sync_enable(state, storage, sink, root, existing);
    if (state.folder_watcher) state.folder_watcher->stop();
  } else {
    if (!config.folder_path) {
      std::cerr << "No sync folder configured\n";
      return 1;
    }
    SyncContext ctx;
    ctx.storage_path = store_path;
    ctx.root = *config.folder_path;
    ctx.device_id = config.device_id;
    ctx.device_name = config.device_name;
    ctx.events = &sink;
    ctx.progress = std::make_shared<SyncProgress>();
    if (push) {
      Status s = push_sync(ctx);
      if (!s) out = make_error(s.error());
    } else {
      Result<SyncStatus> s = run_sync(ctx, true);
      // As the program's status shows it: palettes put back are told where no warning stands.
      if (s && !s->error_message && ctx.progress->notice) {
        s->status = kSyncStatusError;
        s->error_message = ctx.progress->notice;
      }
      if (s) out = sync_status_to_value(*s);
      else out = make_error(s.error());
    }
  }
  if (!out) {
    std::cerr << out.error() << "\n";
    return 1;
  }
  std::cout << compact_json_text(*out) << "\n";
  return 0;
}
