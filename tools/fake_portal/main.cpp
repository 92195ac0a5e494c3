// Test driver: a desktop portal on the session bus that offers only the colour picker
// (org.freedesktop.portal.Screenshot version 2, PickColor). Each pick answers the next of its
// arguments: "#RRGGBB" picks that colour, "cancel" is the user's cancel, "fail" a failure.
// Prints "ready" once it owns the portal's name, and "parent <text>" for each pick.
#include <gio/gio.h>

#include <cstdio>
#include <deque>
#include <string>

namespace {

// Plays a colour picker over D-Bus with scripted results. main queues the arguments here before
// the main loop starts, and on_call takes one off the front for each pick. The loop runs the
// callbacks on one thread, so the queue needs no lock. A pick is answered twice: the method call
// at once with a request handle, then a Response signal on that handle with the result.
std::deque<std::string> answers;

const char* kIntrospection =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='PickColor'><arg type='s' name='parent_window' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/><arg type='o' name='handle' direction='out'/></method>"
    "<property name='version' type='u' access='read'/></interface></node>";

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "PickColor") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  const gchar* parent = nullptr;
  GVariant* options = nullptr;
  // "&s" borrows the text from parameters, while "@a{sv}" hands over a reference, given back by
  // the unref at the end; token points into options as well.
  g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
  std::printf("parent %s\n", parent);
  std::fflush(stdout);
  const gchar* token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  // The handle uses the caller's unique name without its colon and with dots as underscores, so a
  // caller can work out the path and subscribe before it calls: ":1.42" with token "abc" ends in
  // request/1_42/abc.
  std::string name = sender + 1;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  std::string handle = std::string("/org/freedesktop/portal/desktop/request/") + name + "/" + token;
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  std::string answer = answers.empty() ? "cancel" : answers.front();
  if (!answers.empty()) answers.pop_front();
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  // 0 means picked and 1 cancelled; 2 stays for text that is neither a colour nor "cancel", and
  // goes out with empty results.
  guint32 response = 2;
  unsigned r = 0, g = 0, b = 0;
  if (std::sscanf(answer.c_str(), "#%02x%02x%02x", &r, &g, &b) == 3) {
    response = 0;
    // Channels go out as fractions of 255: "#ff8000" becomes (1.0, 0.502, 0.0).
    g_variant_builder_add(&results, "{sv}", "color", g_variant_new("(ddd)", r / 255.0, g / 255.0, b / 255.0));
  } else if (answer == "cancel") {
    response = 1;
  }
  g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", response, &results), nullptr);
  g_variant_unref(options);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  return g_strcmp0(property, "version") == 0 ? g_variant_new_uint32(2) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) answers.emplace_back(argv[i]);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // The object is in place before the name is requested, so a caller that waits for "ready" finds
  // PickColor there.
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               +[](GDBusConnection*, const gchar*, gpointer) {
                                 std::printf("ready\n");
                                 std::fflush(stdout);
                               },
                               nullptr, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
