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

// The envelope of an answer already written as JSON text (valid JSON, plain ASCII), which is
// put in as it stands: a store of tens of megabytes goes to the page without a tree.
// The text's memory becomes the envelope's: leave it room for eight bytes more.
std::string reply_envelope_of_text(Result<std::string> json_text);

class PageReply {
 public:
  // `deliver` receives the envelope text on the main loop.
  explicit PageReply(std::function<void(std::string)> deliver);
  ~PageReply();  // an unanswered call is answered with an error, never left pending
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Only the first call answers; later ones return false.
  bool send(const Result<nlohmann::json>& answer);
  // The same for an answer written as JSON text (see reply_envelope_of_text).
  bool send_text(Result<std::string> json_text);
  bool answered() const { return answered_.load(); }

 private:
  bool send_envelope(std::string envelope);

  std::function<void(std::string)> deliver_;
  std::atomic<bool> answered_{false};
};

using PageReplyPtr = std::shared_ptr<PageReply>;

// Runs `fn` on the GTK main loop (from any thread).
void run_on_main_loop(std::function<void()> fn);

}  // namespace corvella
