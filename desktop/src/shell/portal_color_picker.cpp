/*
 * Asks the desktop portal over D-Bus whether it can pick a colour, and runs single picks through
 * it. Both entry points first obtain the session bus through with_session_bus, then make an
 * asynchronous call whose callback owns its state on the heap. A pick can be settled from two
 * places, the Response signal or a failed PickColor call; both go through PendingPick::finish,
 * where the first outcome wins.
 */
#include "shell/portal_color_picker.h"

#include <gio/gio.h>

#include <memory>

#include "shell/screen_pixels.h"

namespace corvella {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
// Bounds the wait for a method's reply, not for the user: PickColor replies with a request handle,
// and the choice follows later as a signal.
constexpr int kAskTimeoutMs = 3000;

// Takes ownership of the error: the message is copied before the error is freed, and a null error
// gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The session bus, or none (with why).
template <class Next>
void with_session_bus(Next next) {
  // GLib's callback is a plain function that captures nothing, so the continuation travels as its
  // data pointer and is deleted after its one run.
  auto* held = new Next(std::move(next));
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
              auto* next = static_cast<Next*>(data);
              GError* error = nullptr;
              GDBusConnection* bus = g_bus_get_finish(result, &error);
              (*next)(bus, bus ? std::string() : take_error(error));
              // The reference ends here, so a continuation that needs the bus afterwards must take
              // its own.
              if (bus) g_object_unref(bus);
              delete next;
            },
            held);
}

// State of one pick, shared through PickPtr by the signal subscription and the pending call; the
// last holder to go releases the bus.
struct PendingPick {
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  bool answered = false;
  std::function<void(PortalPick, std::string)> done;

  ~PendingPick() {
    if (bus) g_object_unref(bus);
  }

  // Callers hold their own PickPtr, because unsubscribing gives up the one the subscription owns
  // while members are still in use.
  void finish(PortalPick outcome, std::string text) {
    if (answered) return;
    answered = true;
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
    auto answer = std::move(done);
    answer(outcome, std::move(text));
  }
};

using PickPtr = std::shared_ptr<PendingPick>;

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  PickPtr pick = *static_cast<PickPtr*>(data);  // stays alive while the subscription goes
  guint32 response = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  double r = 0, g = 0, b = 0;
  // Response 0 without a "color" of three doubles falls through to the last branch and counts as
  // failed, as does any response other than 0 and 1.
  if (response == 0 && results && g_variant_lookup(results, "color", "(ddd)", &r, &g, &b)) {
    auto hex = unit_rgb_hex(r, g, b);
    if (hex) {
      pick->finish(PortalPick::Picked, *hex);
    } else {
      pick->finish(PortalPick::Failed, hex.error());
    }
  } else if (response == 1) {
    pick->finish(PortalPick::Cancelled, "");
  } else {
    pick->finish(PortalPick::Failed, "the portal's colour picker did not answer a colour");
  }
  if (results) g_variant_unref(results);
}

}  // namespace

// Answers false for a missing bus, a failed or timed-out call, or a version below 2.
void portal_offers_pick_color(std::function<void(bool)> done) {
  with_session_bus([done = std::move(done)](GDBusConnection* bus, const std::string&) {
    if (!bus) {
      done(false);
      return;
    }
    auto* held = new std::function<void(bool)>(done);
    g_dbus_connection_call(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kScreenshot, "version"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kAskTimeoutMs, nullptr,
                           +[](GObject* source, GAsyncResult* result, gpointer data) {
                             auto* done = static_cast<std::function<void(bool)>*>(data);
                             GError* error = nullptr;
                             GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                             bool offered = false;
                             if (reply) {
                               GVariant* value = nullptr;
                               g_variant_get(reply, "(v)", &value);
                               // The type is checked before the number is read; version 1 gives
                               // false, 2 gives true.
                               offered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) &&
                                         g_variant_get_uint32(value) >= 2;
                               if (value) g_variant_unref(value);
                               g_variant_unref(reply);
                             } else {
                               g_clear_error(&error);
                             }
                             (*done)(offered);
                             delete done;
                           },
                           held);
  });
}

void portal_pick_color(const std::string& parent_window, std::function<void(PortalPick, std::string)> done) {
  with_session_bus([parent_window, done = std::move(done)](GDBusConnection* bus, const std::string& why) {
    if (!bus) {
      done(PortalPick::Failed, "no session bus: " + why);
      return;
    }
    // Gives each pick its own token, hence its own request path, so one pick's Response does not
    // settle another.
    static unsigned counter = 0;
    std::string token = "corvella_pick_" + std::to_string(++counter);
    // The request's object path is known before the call, so its answer cannot be missed.
    std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) + 1 : "";
    // The portal builds the path from the caller's unique name without its colon and with dots
    // replaced: ":1.42" becomes "1_42", giving ".../request/1_42/corvella_pick_1" for the first
    // pick.
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    auto pick = std::make_shared<PendingPick>();
    pick->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    pick->done = done;
    // Subscribed before the call is sent. The subscription owns a separate PickPtr, deleted by its
    // destroy function.
    pick->subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", request.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, new PickPtr(pick),
        +[](gpointer data) { delete static_cast<PickPtr*>(data); });
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // Makes the portal end the request path with this token; otherwise the subscription above
    // would listen on the wrong path.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_dbus_connection_call(
        bus, kPortalName, kPortalPath, kScreenshot, "PickColor",
        g_variant_new("(sa{sv})", parent_window.c_str(), &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        kAskTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Only a refused call is answered here; a pick's answer comes as the Response signal.
          PickPtr pick = *static_cast<PickPtr*>(data);
          delete static_cast<PickPtr*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // A reply means only that the request was accepted, so the pick stays open, kept alive
          // by the subscription.
          if (reply) {
            g_variant_unref(reply);
          } else {
            pick->finish(PortalPick::Failed, take_error(error));
          }
        },
        new PickPtr(pick));
  });
}

}  // namespace corvella
