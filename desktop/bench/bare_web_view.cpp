// A bare WebKitGTK window in the desktop program's painting mode (composited, layers painted
// on the CPU, a transparent window and view), for benchmarks to measure the program beside.
//
//   bare_web_view --report-first-frame
//       loads a tiny page and prints "first-frame" once it has painted two frames;
//   bare_web_view --bridge-floor FILE RUNS
//       its page asks RUNS times, through a script message with a reply, for the text in FILE
//       (read once, kept in memory), parses each answer with JSON.parse, then prints
//       "bridge-floor-ms " and the milliseconds of each round trip as a JSON array;
//   bare_web_view --deliver-floor FILE RUNS
//       the same by the desktop program's way for big answers: the script-message reply names
//       an id, then the text is handed to the page in one call of a function of the page
//       (webkit_web_view_call_async_javascript_function, the text a string argument over the
//       kept text's memory), and the page parses it with JSON.parse;
//   bare_web_view --extension-floor FILE RUNS
//       the same with the program's library in the web process loaded (from the web-extensions
//       folder beside this program): the text goes to it in a sealed memory file and it makes
//       the page's string straight from it;
//   bare_web_view --fetch-floor FILE RUNS
//       the same by a fetch: the reply names an address, and the page fetches the text from a
//       secure scheme of its own (streamed over the kept text's memory, no copy) and parses it
//       with Response.json().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <filesystem>
#include <sstream>
#include <string>

#include "shell/answer_message.h"
#include "shell/delivered_answers.h"

namespace {

std::string floor_text;

constexpr const char* kTinyPage = "<!doctype html><html><body style=\"background:transparent\"></body></html>";

// A page that asks for the answer `runs` times, timing each from the ask to the parsed reply;
// `read` is the script that turns the message's answer text `answer` into the reply.
std::string timing_page(int runs, const char* read) {
  return std::string("<!doctype html><html><body><script>\n"
                     "(async () => {\n"
                     "  const channel = window.webkit.messageHandlers.bench;\n"
         "  const arrived = [];\n"
         "  let waiting = null;\n"
         "  window.__corvellaShellAnswer = (id, text) => {\n"
         "    if (waiting) { waiting(text); waiting = null; } else arrived.push(text);\n"
         "  };\n"
         "  const delivered = () => (arrived.length ? arrived.shift() : new Promise((r) => { waiting = r; }));\n"
                     "  const times = [];\n"
                     "  for (let i = 0; i < ") +
         std::to_string(runs) +
         "; i += 1) {\n"
         "    const start = performance.now();\n"
         "    const answer = await channel.postMessage('get');\n"
         "    const reply = " + read + ";\n"
         "    if (!reply || !('ok' in reply)) throw new Error('no answer');\n"
         "    times.push(performance.now() - start);\n"
         "  }\n"
         "  channel.postMessage('done:' + JSON.stringify(times));\n"
         "})();\n"
         "</script></body></html>";
}

// The answer text carried by the reply itself.
std::string bridge_page(int runs) { return timing_page(runs, "JSON.parse(answer)"); }

// The reply names where the answer is kept; the page fetches it from the scheme.
std::string fetch_page(int runs) {
  return timing_page(runs, "await fetch(JSON.parse(answer).fetch, { cache: 'no-store' }).then((r) => r.json())");
}

// The reply names an id; the text comes in a call of the page's receiver.
std::string deliver_page(int runs) { return timing_page(runs, "JSON.parse(await delivered())"); }

constexpr const char* kFetchScheme = "bench-app";
constexpr const char* kBenchOrigin = "bench-app://localhost";
bool deliver = false;
bool through_extension = false;
WebKitWebView* bench_view = nullptr;
std::string fetch_page_text;

void on_fetch_scheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const bool answer = path == "/answer";
  // The answer is streamed over the kept text's own memory, as the program streams its own.
  const std::string& body = answer ? floor_text : fetch_page_text;
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, answer ? "application/json" : "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  if (std::strncmp(text, "done:", 5) == 0) {
    std::printf("bridge-floor-ms %s\n", text + 5);
    std::fflush(stdout);
    g_free(text);
    gtk_main_quit();
    return FALSE;
  }
  g_free(text);
  if (deliver) {
    // The desktop program's way: the reply names an id, then the kept text is handed over.
    const std::string id = corvella::new_answer_id();
    JSCValue* named = jsc_value_new_string(jsc_value_get_context(value), corvella::delivery_reply(id).c_str());
    webkit_script_message_reply_return_value(reply, named);
    g_object_unref(named);
    corvella::deliver_answer(bench_view, kBenchOrigin, id, floor_text, through_extension);
    return TRUE;
  }
  if (!fetch_page_text.empty()) {
    JSCValue* where = jsc_value_new_string(jsc_value_get_context(value), "{\"fetch\":\"bench-app://localhost/answer\"}");
    webkit_script_message_reply_return_value(reply, where);
    g_object_unref(where);
    return TRUE;
  }
  // What the desktop program does with its answer: a string of the text made in the page's
  // script context and handed back as the reply.
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), floor_text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void report_first_frame(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(
      view, "return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))));", -1,
      nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        std::printf("first-frame\n");
        std::fflush(stdout);
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const bool first_frame = argc >= 2 && std::strcmp(argv[1], "--report-first-frame") == 0;
  const bool fetch = argc >= 4 && std::strcmp(argv[1], "--fetch-floor") == 0;
  through_extension = argc >= 4 && std::strcmp(argv[1], "--extension-floor") == 0;
  deliver = through_extension || (argc >= 4 && std::strcmp(argv[1], "--deliver-floor") == 0);
  const bool bridge = fetch || deliver || (argc >= 4 && std::strcmp(argv[1], "--bridge-floor") == 0);
  if (!first_frame && !bridge) {
    std::fprintf(stderr, "usage: bare_web_view --report-first-frame | --bridge-floor FILE RUNS | --deliver-floor FILE RUNS | "
                 "--extension-floor FILE RUNS | --fetch-floor FILE RUNS\n");
    return 2;
  }
  if (bridge) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    floor_text = bytes.str();
  }
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  gtk_init(&argc, &argv);

  if (through_extension) {
    std::error_code ec;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / corvella::kWebExtensionsFolderName;
    if (!corvella::load_answer_extension(webkit_web_context_get_default(), folder, kBenchOrigin)) {
      std::fprintf(stderr, "bare_web_view: no %s in %s\n", corvella::kAnswerExtensionFileName, folder.c_str());
      return 1;
    }
  }
  if (fetch || deliver) {
    fetch_page_text = deliver ? deliver_page(std::atoi(argv[3])) : fetch_page(std::atoi(argv[3]));
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kFetchScheme, on_fetch_scheme, nullptr,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(webkit_web_context_get_default()), kFetchScheme);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  bench_view = view;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 64);
  gtk_widget_set_app_paintable(window, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (first_frame) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED) report_first_frame(v);
                     }),
                     nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  if (first_frame) {
    webkit_web_view_load_html(view, kTinyPage, "about:blank");
  } else if (fetch || deliver) {
    webkit_web_view_load_uri(view, "bench-app://localhost/");
  } else {
    webkit_web_view_load_html(view, bridge_page(std::atoi(argv[3])).c_str(), "https://bench.invalid/");
  }
  gtk_main();
  return 0;
}
