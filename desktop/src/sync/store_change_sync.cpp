/*
 * Passes events on to the page and, for changes to the palettes, wakes a thread that runs the
 * push, so emit() does not wait for it.
 */
#include "sync/store_change_sync.h"

#include "storage/store_watcher.h"

namespace corvella {

StoreChangeSync::StoreChangeSync(EventSink& page, std::function<void()> push)
    : page_(page), push_(std::move(push)), thread_([this] { loop(); }) {}

StoreChangeSync::~StoreChangeSync() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StoreChangeSync::emit(const std::string& event, const nlohmann::json& payload) {
  page_.emit(event, payload);
  if (event != kTemplatesChangedEvent) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    wanted_ = true;
  }
  wake_.notify_all();
}

int StoreChangeSync::cycles_run() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return cycles_;
}

void StoreChangeSync::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // One flag stands for any number of changes: three during a push lead to one more push.
    wake_.wait(lock, [&] { return stopping_ || wanted_; });
    if (stopping_) return;
    wanted_ = false;
    // Unlocked during the push, so that emit() can still record a change meanwhile.
    lock.unlock();
    push_();
    lock.lock();
    ++cycles_;
  }
}

}  // namespace corvella
