// Run modes of the host.
#include "bin/corvella_host/host_loop.h"

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/folder_watcher.h"

namespace corvella {

// Only requests wait for space. A file change or the end of input is queued even when the request
// limit is reached, so a full queue does not hold up the watcher's callback. With a capacity of 4,
// a fifth request waits until receive() takes one.
void HostChannel::send(HostEvent event) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (event.kind == HostEventKind::request) {
      space_.wait(lock, [&] { return requests_ < capacity_; });
      ++requests_;
    }
    events_.push_back(std::move(event));
  }
  // The inner block has released the mutex by now, so the woken receiver does not have to wait for
  // this sender to let go of it.
  ready_.notify_one();
}

HostEvent HostChannel::receive() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return !events_.empty(); });
  HostEvent event = std::move(events_.front());
  events_.pop_front();
  if (event.kind == HostEventKind::request) {
    // The place is freed when a request is taken, not when it is answered: with a capacity of 4,
    // four can be queued while another is being handled.
    --requests_;
    space_.notify_one();
  }
  return event;
}

// last_write_ must call the member now_, since the parameter has been moved from; this relies on
// now_ being declared before last_write_.
HostLoop::HostLoop(HostContext& context, MonotonicNow now)
    : context_(context), now_(std::move(now)), last_write_(now_()) {}

bool HostLoop::handle(const HostEvent& event) {
  switch (event.kind) {
    case HostEventKind::request: {
      // A message that cannot be read ends the connection, as the end of input does.
      std::optional<RequestKind> kind = handle_message(context_, event.body);
      if (!kind) return false;
      // Taken after the write has been handled, so the quiet period runs from its end. With a
      // write ending at 5000 ms, a change handled at 6000 ms is dropped and one handled at 6001 ms
      // is pushed.
      if (is_palette_write(*kind)) last_write_ = now_();
      return true;
    }
    case HostEventKind::file_changed:
      if (now_() - last_write_ > kHostQuietPeriod) {
        // A store that stays locked has nothing to show yet; its holder's write brings another event.
        Result<PaletteStateText> state =
            read_palette_state_text(*context_.store, context_.storage_path, context_.lock_clock);
        if (state) send_body(context_, palette_state_body(*state, "colors", std::nullopt));
      }
      return true;
    case HostEventKind::input_closed:
      return false;
  }
  return false;
}

void run_one_shot(HostContext& context, ByteReader& input) {
  if (auto body = read_frame(input)) (void)handle_message(context, *body);
}

bool is_store_file_change(const FolderEvent& event, const std::string& file_name) {
  if (event.change == FolderChange::overflow) return true;
  return is_create_or_modify(event.change) && event.name == file_name;
}

// The detached reader keeps a reference to `input` and may still be blocked in a read on return,
// so the caller must keep `input` alive until the process ends.
bool run_long_running(HostContext& context, ByteReader& input, MonotonicNow now) {
  // Shared with the threads, which may still be finishing a send when the loop has ended.
  auto channel = std::make_shared<HostChannel>();
  try {
    std::thread reader([channel, &input] {
      while (auto body = read_frame(input)) {
        channel->send(HostEvent{HostEventKind::request, std::move(*body)});
      }
      // Queued behind the requests already read, so those are answered before the loop ends.
      channel->send(HostEvent{HostEventKind::input_closed, {}});
    });
    reader.detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "corvella-host: cannot start the input reader: %s\n", e.what());
    return false;
  }

  // A watcher that cannot be set up leaves the host answering requests without pushing.
  FolderWatcher watcher;
  const std::filesystem::path& store = context.storage_path;
  std::filesystem::path folder = store.has_parent_path() ? store.parent_path() : store;
  std::string file_name = store.filename().string();
  if (!store.empty() && watcher.open([channel, file_name](const FolderEvent& event) {
        if (is_store_file_change(event, file_name)) channel->send(HostEvent{HostEventKind::file_changed, {}});
      }).ok()) {
    (void)watcher.watch(folder);
  }

  HostLoop loop(context, std::move(now));
  while (loop.handle(channel->receive())) {
  }
  watcher.stop();
  return true;
}

int host_main(HostContext& context, ByteReader& input) {
  // An unset desktop_running counts as not running and gives the one-shot mode.
  bool long_running = context.desktop_running && context.desktop_running();
  if (!long_running) {
    run_one_shot(context, input);
    return 0;
  }
  return run_long_running(context, input, [] { return std::chrono::steady_clock::now(); }) ? 0 : 101;
}

}  // namespace corvella
