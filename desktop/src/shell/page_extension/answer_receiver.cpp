// The program's small library in the page's web process: it takes a big answer the program
// sends as a sealed memory file, makes one script string of it and hands it to the page's
// receiver in the main frame's own world, only while that frame shows the program's page.
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "shell/answer_message.h"
#include "shell/sealed_text.h"

namespace {

std::string page_origin;  // the program's page origin, from the program's start-up data

bool shows_our_page(WebKitFrame* frame) {
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  const std::string prefix = page_origin + "/";
  return !page_origin.empty() && uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// The answer's text (without its closing NUL) from the message's one sealed memory file; null
// where there is none.
GBytes* answer_text(WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return nullptr;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return nullptr;
  GBytes* mapped = corvella::map_sealed_text(fd);
  close(fd);  // the mapping stays
  if (!mapped) return nullptr;
  GBytes* text = g_bytes_new_from_bytes(mapped, 0, g_bytes_get_size(mapped) - 1);
  g_bytes_unref(mapped);
  return text;
}

// Hands the text to the page's receiver; false where the page is not ours, has no receiver,
// or the receiver threw.
bool hand_to_page(WebKitWebPage* page, const char* id, GBytes* text) {
  // Deprecated without a replacement in this API: the main frame is in this process here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  if (!shows_our_page(frame)) return false;
  JSCContext* context = webkit_frame_get_js_context(frame);  // the page's own world
  bool handed = false;
  JSCValue* receiver = jsc_context_get_value(context, corvella::kAnswerReceiverName);
  if (receiver && jsc_value_is_function(receiver)) {
    JSCValue* string = jsc_value_new_string_from_bytes(context, text);
    JSCValue* result = jsc_value_function_call(receiver, G_TYPE_STRING, id, JSC_TYPE_VALUE, string, G_TYPE_NONE);
    handed = jsc_context_get_exception(context) == nullptr;
    jsc_context_clear_exception(context);
    if (result) g_object_unref(result);
    g_object_unref(string);
  }
  if (receiver) g_object_unref(receiver);
  g_object_unref(context);
  return handed;
}

// The engine's collection that runs at once. The published one only hints that garbage was
// left, which starts nothing in a page that allocates nothing more (a bar at rest after the
// store was read at start-up); it stands in where the engine lacks the first.
using CollectGarbage = void (*)(JSContextRef);
CollectGarbage collection_at_once() {
  static const auto found = reinterpret_cast<CollectGarbage>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  return found ? found : JSGarbageCollect;
}

// Has the page's script engine collect its garbage, and hands the memory this process has
// freed back to the system.
void release_memory(WebKitWebPage* page) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  if (shows_our_page(frame)) collection_at_once()(webkit_frame_get_javascript_global_context(frame));
#pragma GCC diagnostic pop
  malloc_trim(0);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, corvella::kReleaseMemoryMessageName) == 0) {
    release_memory(page);
    return TRUE;
  }
  if (std::strcmp(name, corvella::kAnswerMessageName) != 0) return FALSE;
  bool handed = false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    if (GBytes* text = answer_text(message)) {
      handed = hand_to_page(page, g_variant_get_string(parameters, nullptr), text);
      g_bytes_unref(text);
    }
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new(corvella::kAnswerMessageName, g_variant_new_boolean(handed)));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  auto* value = const_cast<GVariant*>(data);
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) page_origin = g_variant_get_string(value, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
                   }),
                   nullptr);
}
