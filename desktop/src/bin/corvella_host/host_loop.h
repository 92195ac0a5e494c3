// The host's two run modes: answer one message and end, or stay connected, answer messages as
// they come and push the palettes when another process changes the store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bin/corvella_host/framing.h"
#include "bin/corvella_host/requests.h"
#include "platform/folder_watcher.h"

namespace corvella {

// After the start and after each palette write of the host, store changes are not pushed for
// this long (a change exactly this long after is not pushed either).
inline constexpr std::chrono::milliseconds kHostQuietPeriod{1000};

// While this many requests wait unanswered, the reader reads no further: a browser that sends
// faster than the store can take them waits on its pipe instead of growing the host.
inline constexpr std::size_t kHostQueuedRequests = 4;

enum class HostEventKind { request, file_changed, input_closed };

struct HostEvent {
  HostEventKind kind = HostEventKind::input_closed;
  // The request's frame body, read but not yet parsed: a queued request costs no more than its
  // bytes, and only the one being answered is held as a value.
  std::string body;
};

// First-in-first-out queue: many senders, one receiver. Requests are bounded, other events not.
class HostChannel {
 public:
  explicit HostChannel(std::size_t request_capacity = kHostQueuedRequests) : capacity_(request_capacity) {}
  // Queues the event; a request first waits while `request_capacity` requests are queued.
  void send(HostEvent event);
  HostEvent receive();  // waits for the next event

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<HostEvent> events_;
  std::size_t requests_ = 0;
  std::size_t capacity_;
};

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// The long-running mode's event handling, apart from its threads.
class HostLoop {
 public:
  HostLoop(HostContext& context, MonotonicNow now);
  // Handles one event; false when the loop ends (input closed, or a request that is not JSON).
  bool handle(const HostEvent& event);

 private:
  HostContext& context_;
  MonotonicNow now_;
  std::chrono::steady_clock::time_point last_write_;
};

// One-shot mode: reads one message and answers it; nothing when the read fails.
void run_one_shot(HostContext& context, ByteReader& input);

// Long-running mode: a reader thread and the folder watcher feed the channel until the input
// ends. Returns false when a thread could not be started.
bool run_long_running(HostContext& context, ByteReader& input, MonotonicNow now);

// Whether a change in the store's folder concerns the store file: a creation or modification
// of exactly `file_name`, or lost events (which may hide one).
bool is_store_file_change(const FolderEvent& event, const std::string& file_name);

// The whole program: chooses the run mode once and runs it. Returns the exit status.
int host_main(HostContext& context, ByteReader& input);

}  // namespace corvella
