#include "shell/delivered_answers.h"

#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/random_bytes.h"
#include "shell/answer_message.h"
#include "shell/sealed_text.h"

namespace corvella {

std::string new_answer_id() {
  std::uint8_t bytes[16];
  fill_random_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

std::string delivery_reply(std::string_view id) { return nlohmann::json{{"deliver", std::string(id)}}.dump(); }

std::string delivery_function(std::string_view page_origin) {
  return "if (location.origin !== " + nlohmann::json(std::string(page_origin)).dump() +
         ") return false;\n"
         "const receive = window." + std::string(kAnswerReceiverName) + ";\n"
         "if (typeof receive !== 'function') return false;\n"
         "receive(id, text);\n"
         "return true;";
}

bool load_answer_extension(WebKitWebContext* context, const std::filesystem::path& folder,
                           std::string_view page_origin) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_regular_file(folder / kAnswerExtensionFileName, ec)) return false;
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(std::string(page_origin).c_str()));
  return true;
}

namespace {

void report_not_handed(const char* why) {
  g_printerr("corvella: an answer could not be handed to the page%s%s\n", why ? ": " : "", why ? why : "");
}

// Calls the delivery function in the page with the text (`text_with_nul`: the text and its
// closing NUL; the call's string argument is made over it, not copied in this process).
void call_receiver(WebKitWebView* view, std::string_view page_origin, const std::string& id, GBytes* text_with_nul) {
  GVariant* text_value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, text_with_nul, FALSE);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "text", text_value);
  // Held by a reference of our own and dropped after the call: WebKit serialises the arguments
  // (a copy of the text) while it reads them, and never frees a floating variant it is given.
  GVariant* argument_value = g_variant_ref_sink(g_variant_builder_end(&arguments));
  const std::string body = delivery_function(page_origin);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), argument_value, nullptr, nullptr,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* handed =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error || !handed || !jsc_value_to_boolean(handed)) report_not_handed(error ? error->message : nullptr);
        if (handed) g_object_unref(handed);
        if (error) g_error_free(error);
      },
      nullptr);
  g_variant_unref(argument_value);
}

GBytes* bytes_of_string(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                    [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

struct SentAnswer {
  WebKitWebView* view;  // a reference, held until the library answers
  std::string page_origin;
  std::string id;
  int fd;  // kept for the call into the page should the library not take the message
};

void on_extension_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* sent = static_cast<SentAnswer*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply) {
    GVariant* handed = webkit_user_message_get_parameters(reply);
    if (!handed || !g_variant_is_of_type(handed, G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(handed)) {
      report_not_handed(nullptr);
    }
    g_object_unref(reply);
  } else if (g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE)) {
    // No library in the page's process took it (not loaded, or of another version).
    GBytes* text = map_sealed_text(sent->fd);
    if (text) {
      call_receiver(sent->view, sent->page_origin, sent->id, text);
      g_bytes_unref(text);
    } else {
      report_not_handed(nullptr);
    }
  } else {
    report_not_handed(error ? error->message : nullptr);
  }
  if (error) g_error_free(error);
  close(sent->fd);
  g_object_unref(sent->view);
  delete sent;
}

}  // namespace

void deliver_answer(WebKitWebView* view, std::string_view page_origin, const std::string& id, std::string text,
                    bool through_extension) {
  const int fd = through_extension ? sealed_text_file(text) : -1;
  if (fd < 0) {
    GBytes* bytes = bytes_of_string(std::move(text));
    call_receiver(view, page_origin, id, bytes);
    g_bytes_unref(bytes);
    return;
  }
  { const std::string sent_text = std::move(text); }  // the file holds it now
  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, fd, nullptr);  // a duplicate goes with the message
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kAnswerMessageName, g_variant_new_string(id.c_str()), fds);
  g_object_unref(fds);
  auto* sent = new SentAnswer{WEBKIT_WEB_VIEW(g_object_ref(view)), std::string(page_origin), id, fd};
  webkit_web_view_send_message_to_page(view, message, nullptr, on_extension_reply, sent);
}

}  // namespace corvella
