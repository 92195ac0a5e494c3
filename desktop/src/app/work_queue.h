// One worker thread that runs posted jobs in order: the commands that wait on the store's
// locks or run a sync cycle, so the GTK main loop never waits for them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvella {

class WorkQueue {
 public:
  WorkQueue();
  ~WorkQueue();  // finishes the running job, drops the rest, joins
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(std::function<void()> job);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvella
