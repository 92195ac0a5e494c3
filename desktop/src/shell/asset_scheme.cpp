// The page's own scheme: the embedded assets, decompressed once and served from memory
// under the content security policy.
#include "config/app_config.h"
#include "shell/web_shell_impl.h"

namespace corvella {

// Answers one request of the page's scheme: the path picks an asset, its content comes from the
// cache or is decompressed into it, and a response with headers goes back. An unknown path gets a
// 404 with an empty body and the same set of headers, while a failed decompression ends the
// request with an error. options.assets must be set, as it is dereferenced unchecked.
void WebShell::Impl::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/" + app_config().window.url;
  const EmbeddedAsset* asset = find_asset(*self->options.assets, path);
  std::string body;
  guint status = 200;
  if (!asset) {
    status = 404;
  } else {
    auto cached = self->asset_cache.find(path);
    if (cached == self->asset_cache.end()) {
      auto plain = decompress_asset(*asset);
      if (!plain) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, plain.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
      }
      // Stored under the requested path for later requests. An asset that failed to decompress is
      // not stored, so the next request tries it again.
      cached = self->asset_cache.emplace(path, std::move(plain.value())).first;
    }
    body = cached->second;
  }
  // g_bytes_new copies the content, so the stream does not depend on the local body.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  const std::string type = content_type_for(path);
  // This setter gets the bare type: "text/html; charset=utf-8" is cut to "text/html", and a type
  // without a semicolon passes whole because find gives npos.
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", self->policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so they are not released with the other objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace corvella
