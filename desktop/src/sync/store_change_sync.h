// Runs a push cycle when another program (the browser extension's host) changed the store's
// palettes: the store watcher's "sync-templates-changed" passes through this sink to the page
// and also asks for one cycle on a thread of its own. Requests that come while a cycle runs
// are gathered into the next one.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "storage/event_sink.h"

namespace corvella {

class StoreChangeSync : public EventSink {
 public:
  // `page` receives every event; `push` runs one cycle (it decides whether sync is on).
  StoreChangeSync(EventSink& page, std::function<void()> push);
  ~StoreChangeSync() override;  // waits for a running cycle
  StoreChangeSync(const StoreChangeSync&) = delete;
  StoreChangeSync& operator=(const StoreChangeSync&) = delete;

  void emit(const std::string& event, const nlohmann::json& payload) override;
  // Cycles run so far (tests).
  int cycles_run() const;

 private:
  void loop();
  EventSink& page_;
  std::function<void()> push_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  int cycles_ = 0;
  std::thread thread_;
};

}  // namespace corvella
