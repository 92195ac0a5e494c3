// Big answers to the page (the store's text, tens of megabytes) go by the program's own scheme
// rather than by the script-message reply: the reply names a one-time address, and the page
// fetches the kept text from it as a stream over the text's own memory.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace corvella {

// Answers at least this long are fetched; shorter ones stay in the reply.
inline constexpr std::size_t kFetchedAnswerMinBytes = 64 * 1024;

// Where kept answers live on the page's scheme: "/answer/" and the answer's id.
inline constexpr std::string_view kAnswerPathPrefix = "/answer/";

// A kept answer not fetched within this time is dropped (a page reloaded before fetching it).
inline constexpr std::chrono::seconds kFetchedAnswerLifetime{120};

class FetchedAnswers {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps the text under a new random id; returns the path the page fetches it from.
  std::string keep(std::string text, Clock::time_point now = Clock::now());
  // The text kept under `path`, taken: each answer is read once. None for an unknown,
  // already read or expired id.
  std::optional<std::string> take(std::string_view path, Clock::time_point now = Clock::now());
  // Drops every kept answer (the page is loaded again).
  void clear();
  std::size_t size() const;

 private:
  struct Kept {
    std::string text;
    Clock::time_point kept_at;
  };
  void drop_expired(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

bool is_answer_path(std::string_view path);

// Whether a request that carries this Origin header (null when it carries none) may read an
// answer: only the page's own origin, or a same-origin request that names none.
bool origin_may_fetch(const char* origin, std::string_view page_origin);

// Finishes `request` with the kept text as a JSON body streamed over the text's own memory
// (no copy; the memory is freed when the stream is done).
void respond_with_answer(WebKitURISchemeRequest* request, std::string text);

// Finishes `request` with 404 and no body.
void respond_not_found(WebKitURISchemeRequest* request);

}  // namespace corvella
