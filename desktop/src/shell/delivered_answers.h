// Big answers to the page (the store's text, tens of megabytes) are not carried by the
// script-message reply: the reply names a one-time id, and the program then hands the text to
// its own page's main frame. Where the program's library in the web process is loaded, the
// text goes to it in a sealed memory file and the library makes the page's string straight
// from it; otherwise it goes in one call into the page, as an argument of the shell's receiver.
// A fetch from the program's scheme took one message per 8 KiB piece of the text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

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

// Has the web processes of `context` load the answer library from `folder`, telling it the
// page's origin; false (and nothing set) where the folder does not hold it. Call before the
// context's first view loads anything.
bool load_answer_extension(WebKitWebContext* context, const std::filesystem::path& folder,
                           std::string_view page_origin);

// Hands the text to the main frame of `view` under `id`: through the answer library when
// `through_extension` (falling back to the call where the web process does not take it), or
// by calling the delivery function in the page. No copy of the text is kept once it is sent.
void deliver_answer(WebKitWebView* view, std::string_view page_origin, const std::string& id, std::string text,
                    bool through_extension);

}  // namespace corvella
