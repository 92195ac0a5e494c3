/*
 * Keeps large texts in memory under random ids and answers scheme requests with them. `keep`
 * returns a path, `take` removes the text found under it, and the respond functions finish the
 * request with that text or a 404. One mutex guards the map. No timer runs: expired texts are
 * swept when `keep` or `take` is called.
 */
#include "shell/fetched_answers.h"

#include <webkit2/webkit2.h>

#include <cstdint>

#include "platform/random_bytes.h"

namespace corvella {

namespace {

std::string random_id() {
  std::uint8_t bytes[16];
  fill_random_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t b : bytes) {
    // High half first: byte 0xA7 gives "a7", and 16 bytes give 32 digits.
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

// The response holds its own reference to `stream`, so callers release theirs afterwards.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, guint status, const char* reason) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
  // An answer can be taken just once, so no copy should linger in a cache.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of `headers`, which is why they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

std::string FetchedAnswers::keep(std::string text, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_expired(now);
  std::string id = random_id();
  kept_.emplace(id, Kept{std::move(text), now});
  return std::string(kAnswerPathPrefix) + id;
}

std::optional<std::string> FetchedAnswers::take(std::string_view path, Clock::time_point now) {
  if (!is_answer_path(path)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  drop_expired(now);
  // The map's transparent `std::less<>` lets the string_view be looked up without building a
  // string.
  auto found = kept_.find(path.substr(kAnswerPathPrefix.size()));
  if (found == kept_.end()) return std::nullopt;
  // Moved out before the erase destroys the entry, which spares copying a big text.
  std::string text = std::move(found->second.text);
  kept_.erase(found);
  return text;
}

void FetchedAnswers::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.clear();
}

// May count expired texts that no call has swept yet.
std::size_t FetchedAnswers::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

// Call with `mutex_` held: it does not lock, and the mutex is not recursive. A text aged exactly
// 120 seconds is already dropped.
void FetchedAnswers::drop_expired(Clock::time_point now) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    it = now - it->second.kept_at >= kFetchedAnswerLifetime ? kept_.erase(it) : std::next(it);
  }
}

bool is_answer_path(std::string_view path) {
  // Strictly longer than the prefix, so "/answer/" with no id is not an answer path.
  return path.size() > kAnswerPathPrefix.size() && path.substr(0, kAnswerPathPrefix.size()) == kAnswerPathPrefix;
}

bool origin_may_fetch(const char* origin, std::string_view page_origin) {
  return origin == nullptr || std::string_view(origin) == page_origin;
}

void respond_with_answer(WebKitURISchemeRequest* request, std::string text) {
  // Ownership passes along a chain: the GBytes deletes this string when its last reference goes,
  // and the stream holds the GBytes. The local references can therefore be dropped as soon as each
  // is handed on.
  auto* owned = new std::string(std::move(text));
  const auto size = static_cast<gint64>(owned->size());
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish(request, stream, size, 200, "OK");
  g_object_unref(stream);
}

void respond_not_found(WebKitURISchemeRequest* request) {
  GInputStream* stream = g_memory_input_stream_new();
  finish(request, stream, 0, 404, "Not Found");
  g_object_unref(stream);
}

}  // namespace corvella
