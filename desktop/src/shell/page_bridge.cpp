// The bridge: calls from the page arrive as script messages with a reply and go to the
// program's commands or the built-in operations; events go to the page as DOM events.
#include <cstdio>
#include <cstring>

#include "shell/answer_message.h"
#include "shell/page_call.h"
#include "shell/web_shell_impl.h"
#include "storage/content_hash.h"
#include "storage/known_store.h"
#include "storage/memory_reuse.h"

namespace corvella {

using Json = nlohmann::json;

namespace {

constexpr const char* kEventChannel = "__corvella-shell-event";

// A big transfer with the page (the store's answer, a save of the palettes) leaves hundreds of
// megabytes of freed texts and trees with the process, kept for the next transaction, and the
// texts and their parsed copies as garbage in the page's process; once the page has sent or
// been sent nothing big for this long, the store kept in memory is packed small (and the
// palettes' fingerprint, taken later from the store's text, taken now), the freed
// memory goes back to the system, and the library in the page's process (where loaded) has
// the page's garbage collected and that process's freed memory given back.
constexpr guint kQuietBeforeReleaseSeconds = 30;
// A store kept in memory from this size on is packed once the page is quiet, whatever call
// read or saved it last (a small read after the packing unpacks it; a small save keeps a new
// text of the whole store).
constexpr std::size_t kKeptStoreWorthPacking = std::size_t{1} << 20;
guint release_timer = 0;

void release_memory_when_quiet(WebKitWebView* view, bool library_loaded) {
  if (release_timer) g_source_remove(release_timer);
  release_timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kQuietBeforeReleaseSeconds,
      +[](gpointer data) -> gboolean {
        release_timer = 0;
        settle_templates_fingerprint();
        pack_known_store();
        release_freed_memory();
        if (data) {
          webkit_web_view_send_message_to_page(WEBKIT_WEB_VIEW(data),
                                               webkit_user_message_new(kReleaseMemoryMessageName, nullptr),
                                               nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      library_loaded && view ? g_object_ref(view) : nullptr,
      +[](gpointer data) {
        if (data) g_object_unref(data);
      });
}

}  // namespace

void WebShell::Impl::evaluate(const std::string& script) {
  if (!view) return;
  if (!page_loaded) {
    pending_scripts.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebShell::Impl::tell_page_compositor() {
  if (!view || !page_loaded) return;  // told again once the page has loaded
  const bool composited = window && gdk_screen_is_composited(gtk_widget_get_screen(window));
  evaluate(composited ? "document.documentElement.classList.remove(\"qv-no-compositor\");"
                      : "document.documentElement.classList.add(\"qv-no-compositor\");");
}

std::string WebShell::Impl::event_script(const std::string& event, const Json& payload) {
  Json detail = {{"event", event}, {"payload", payload}};
  return std::string("window.dispatchEvent(new CustomEvent(\"") + kEventChannel + "\",{detail:" +
         detail.dump(-1, ' ', true, Json::error_handler_t::replace) + "}));";
}

void WebShell::Impl::report_first_frame() {
  if (!options.report_first_frame || first_state_reported) return;
  first_state_reported = true;
  std::printf("first-frame\n");
  std::fflush(stdout);
}

void WebShell::Impl::send_reply(WebKitScriptMessageReply* reply, JSCContext* js, std::string envelope) {
  bool big = envelope.size() >= kDeliveredAnswerMinBytes;
  // A big transfer puts the release off again; a small call only makes sure one is coming, so that
  // a page that polls (the sync status) never keeps a big kept store from being packed.
  if (big || (!release_timer && unpacked_known_store_size() >= kKeptStoreWorthPacking)) {
    release_memory_when_quiet(view, answer_extension);
  }
  // A big answer goes only to our page: a view that no longer shows it is answered with an error.
  if (big && !from_embedded_page()) {
    envelope = reply_envelope(make_error("The desktop program answers only its own page"));
    big = false;
  }
  const std::string id = big ? new_answer_id() : std::string();
  const std::string text = big ? delivery_reply(id) : envelope;
  JSCValue* answer = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  // Sent after the reply, on the same channel to the page's process: the page reads the reply
  // first (the delivery checks the document's origin too).
  if (big) deliver_answer(view, kPageOrigin, id, std::move(envelope), answer_extension);
}

bool WebShell::Impl::from_embedded_page() const {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && starts_with(uri, std::string(kPageOrigin) + "/");
}

gboolean WebShell::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* self = static_cast<Impl*>(data);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  auto page_reply = std::make_shared<PageReply>([self, reply, js](std::string envelope) {
    self->send_reply(reply, js, std::move(envelope));
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  if (!self->from_embedded_page()) {
    page_reply->send(make_error("The desktop program answers only its own page"));
    return TRUE;
  }
  Result<PageCall> call = make_error("The page sent an unreadable call");
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    call = read_page_call(text ? text : "");
    if (text && std::strlen(text) >= kDeliveredAnswerMinBytes) release_memory_when_quiet(self->view, self->answer_extension);
    g_free(text);
  }
  if (!call) {
    page_reply->send(make_error(call.error()));
    return TRUE;
  }
  self->dispatch(call->cmd, std::move(call->args), page_reply);
  return TRUE;
}

void WebShell::Impl::dispatch(const std::string& cmd, Json args, const PageReplyPtr& reply) {
  static constexpr std::string_view kPlugin = "plugin:";
  if (starts_with(cmd, kPlugin)) {
    builtin(cmd.substr(kPlugin.size()), args, reply);
    return;
  }
  if (handler) {
    handler(cmd, std::move(args), reply);
  } else {
    reply->send(make_error("Command " + cmd + " not found"));
  }
}

}  // namespace corvella
