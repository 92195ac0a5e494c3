#include "shell/delivered_answers.h"

#include <webkit2/webkit2.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/random_bytes.h"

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
         "const receive = window.__corvellaShellAnswer;\n"
         "if (typeof receive !== 'function') return false;\n"
         "receive(id, text);\n"
         "return true;";
}

void deliver_answer(WebKitWebView* view, std::string_view page_origin, const std::string& id, std::string text) {
  // The argument is a string variant over the answer's own memory, its closing NUL included.
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GVariant* text_value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE);
  g_bytes_unref(bytes);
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
        if (error || !handed || !jsc_value_to_boolean(handed)) {
          g_printerr("corvella: an answer could not be handed to the page%s%s\n", error ? ": " : "",
                     error ? error->message : "");
        }
        if (handed) g_object_unref(handed);
        if (error) g_error_free(error);
      },
      nullptr);
  g_variant_unref(argument_value);
}

}  // namespace corvella
