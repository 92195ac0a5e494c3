// corvella-sync: runs one sync cycle, or switches sync on, for a given store, device and sync
// root, so that several computers can be played on one machine.
//
//   corvella-sync --store DIR|FILE --device ID [--name NAME] [--root DIR] [--enable [--existing]] [--push]
//
// Prints the resulting status as JSON; failures go to standard error with exit status 1.
#include <cstring>
#include <iostream>
#include <string>

#include "json/json_writer.h"
#include "storage/data_folder.h"
#include "storage/storage_state.h"
#include "storage/store_file.h"
#include "storage/sync_config.h"
#include "sync/sync_commands.h"
#include "sync/sync_cycle.h"
#include "sync/sync_watcher.h"

namespace {

struct PrintingSink : corvella::EventSink {
  void emit(const std::string& event, const nlohmann::json&) override { std::cerr << "event: " << event << "\n"; }
};

int usage() {
  std::cerr << "usage: corvella-sync --store DIR|FILE --device ID [--name NAME] [--root DIR] [--enable [--existing]] "
               "[--push]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvella;
  std::string store, device, name, root;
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
                                                         : false)
      return usage();
    if (a == "--enable") enable = true;
    else if (a == "--existing") existing = true;
    else if (a == "--push") push = true;
    else if (a != "--store" && a != "--device" && a != "--name" && a != "--root") return usage();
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
  if (enable) {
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
    if (push) {
      OwnWriteStamp stamp;
      Status s = push_sync(ctx, stamp);
      if (!s) out = make_error(s.error());
    } else {
      Result<SyncStatus> s = run_sync(ctx, true);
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
