// One pending answer to the page: sent exactly once, from any thread; the answer is
// delivered on the GTK main loop as the JSON envelope {"ok":…} or {"err":"…"}.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

// The envelope text of an answer.
std::string reply_envelope(const Result<nlohmann::json>& answer);

class PageReply {
 public:
  // `deliver` receives the envelope text on the main loop.
  explicit PageReply(std::function<void(std::string)> deliver);
  ~PageReply();  // an unanswered call is answered with an error, never left pending
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Only the first call answers; later ones return false.
  bool send(const Result<nlohmann::json>& answer);
  bool answered() const { return answered_.load(); }

 private:
  std::function<void(std::string)> deliver_;
  std::atomic<bool> answered_{false};
};

using PageReplyPtr = std::shared_ptr<PageReply>;

// Runs `fn` on the GTK main loop (from any thread).
void run_on_main_loop(std::function<void()> fn);

}  // namespace corvella
