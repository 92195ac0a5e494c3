// Big answers to the page (the store's text, tens of megabytes) are not carried by the
// script-message reply: the reply names a one-time id, and the program then hands the text to
// its own page's main frame in one call into the page, as an argument of the shell's receiver.
// A fetch from the program's scheme took one message per 8 KiB piece of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace corvella {

// Answers at least this long are delivered; shorter ones stay in the reply.
inline constexpr std::size_t kDeliveredAnswerMinBytes = 64 * 1024;

// A new answer id: 128 random bits in hex.
std::string new_answer_id();

// The reply that tells the page an answer comes under this id: {"deliver":"<id>"}.
std::string delivery_reply(std::string_view id);

// The function called in the page with `id` and `text`: it hands them to the shell's
// receiver, and only in a document of `page_origin` (false where it did not).
std::string delivery_function(std::string_view page_origin);

// Calls the delivery function in the main frame of `view` with the text (no copy of it is
// made for the call; it is freed once sent).
void deliver_answer(WebKitWebView* view, std::string_view page_origin, const std::string& id, std::string text);

}  // namespace corvella
