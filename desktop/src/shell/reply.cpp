/*
 * Wraps an answer in a JSON envelope and hands it to the page's callback on the main loop. Both
 * send methods claim the one answer through answered_, then pass through send_envelope to
 * run_on_main_loop; the destructor takes the same path.
 */
#include "shell/reply.h"

#include <glib.h>

namespace corvella {

std::string reply_envelope(const Result<nlohmann::json>& answer) {
  nlohmann::json envelope = nlohmann::json::object();
  if (answer) {
    envelope["ok"] = answer.value();
  } else {
    envelope["err"] = answer.error();
  }
  // Compact, ASCII-only output; invalid UTF-8 is replaced instead of making dump throw.
  return envelope.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string reply_envelope_of_text(Result<std::string> json_text) {
  if (!json_text) return reply_envelope(make_error(json_text.error()));
  // Put around the text in its own memory (moved along, not copied to new memory, when it
  // has room for the few bytes more).
  std::string envelope = std::move(json_text.value());
  // The text 42 becomes {"ok":42}; it is not parsed or checked here.
  envelope.insert(0, "{\"ok\":");
  envelope.push_back('}');
  return envelope;
}

PageReply::PageReply(std::function<void(std::string)> deliver) : deliver_(std::move(deliver)) {}

PageReply::~PageReply() {
  send(make_error("The command ended without an answer"));
}

bool PageReply::send(const Result<nlohmann::json>& answer) {
  // The atomic exchange lets one thread win, and makes the destructor's send do nothing after an
  // earlier answer.
  if (answered_.exchange(true)) return false;
  return send_envelope(reply_envelope(answer));
}

bool PageReply::send_text(Result<std::string> json_text) {
  if (answered_.exchange(true)) return false;
  return send_envelope(reply_envelope_of_text(std::move(json_text)));
}

bool PageReply::send_envelope(std::string text) {
  // Moved into the queued function, which therefore never touches this object and may outlive it.
  auto deliver = std::move(deliver_);
  run_on_main_loop([deliver = std::move(deliver), text = std::move(text)]() mutable {
    if (deliver) deliver(std::move(text));
  });
  return true;
}

void run_on_main_loop(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace corvella
