/*
 * Puts an icon and a menu in the desktop's tray by two routes: a StatusNotifierItem with a
 * dbusmenu on the session bus, and a GtkStatusIcon with a GTK menu for when no watcher is running.
 * Both menus are built from one entry list, and clicks in either end in on_tray_menu_event. State
 * changes go through the shared Tray record, which updates both copies of an item. build_tray
 * fills that record first and publishes on the bus last, because the bus callbacks show and hide
 * the fallback icon. The shell is held by plain pointer and must outlive the tray.
 */
#include "tray/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <vector>

#include "config/app_config.h"
#include "registration/autostart.h"
#include "tray/bar_visibility.h"
#include "registration/desktop_entry.h"
#include "registration/program_path.h"
#include "shell/web_shell.h"
#include "storage/diagnostics.h"

namespace corvella {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemInterface = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

enum class Kind { plain, check, separator };

// `id` is a literal that the menu items also carry as object data, so it must live as long as they
// do. `remote` is the dbusmenu copy and `local` the GTK one; both stay null until build_tray makes
// them.
struct Entry {
  const char* id;
  Kind kind;
  std::string label;
  bool checked = false;
  DbusmenuMenuitem* remote = nullptr;
  GtkWidget* local = nullptr;
};

struct Tray {
  WebShell* shell = nullptr;
  TrayActions actions;
  std::vector<Entry> entries;
  DbusmenuServer* server = nullptr;
  GtkWidget* menu = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  GDBusNodeInfo* node = nullptr;
  bool updating = false;  // check items are being set from here, not by the user

  // The pointer leads into the entry vector, so it holds only until build_tray fills that vector
  // anew.
  Entry* find(const std::string& id) {
    for (Entry& e : entries) {
      if (id == e.id) return &e;
    }
    return nullptr;
  }

  void set_label(const std::string& id, const std::string& label) {
    Entry* e = find(id);
    if (!e) return;
    e->label = label;
    if (e->remote) dbusmenu_menuitem_property_set(e->remote, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
    if (e->local) gtk_menu_item_set_label(GTK_MENU_ITEM(e->local), label.c_str());
  }

  void set_checked(const std::string& id, bool checked) {
    Entry* e = find(id);
    if (!e) return;
    e->checked = checked;
    if (e->remote) {
      dbusmenu_menuitem_property_set_int(e->remote, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                 : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    if (e->local) {
      // Setting a GTK check item emits "activate" when the state changes, just as a click does.
      // The flag makes on_local_item ignore that signal, or the set would run the item's action
      // again.
      updating = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e->local), checked);
      updating = false;
    }
  }
};

// One static record, because the C callbacks reach it through this function and not through their
// user data.
Tray& tray() {
  static Tray t;
  return t;
}

// "Ctrl+Shift+Alt+B" as dbusmenu's shortcut: [["Control", "Shift", "Alt", "B"]].
GVariant* shortcut_variant(const std::string& accelerator) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  std::size_t start = 0;
  // For Ctrl+Alt+B the plus signs at 4 and 8 cut out Ctrl and Alt; B has no plus behind it, so it
  // is taken to the end of the text and ends the loop.
  for (;;) {
    std::size_t plus = accelerator.find('+', start);
    std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part == "Ctrl") part = "Control";
    g_variant_builder_add(&keys, "s", part.c_str());
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
  return g_variant_builder_end(&all);
}

// The default window icon as StatusNotifierItem pixels: ARGB32 in network byte order.
GVariant* icon_pixmaps() {
  const auto& rgba = default_window_icon();
  GVariantBuilder bytes;
  g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
  // Each pixel goes from R, G, B, A to A, R, G, B, so opaque red FF 00 00 FF becomes FF FF 00 00.
  // Writing single bytes fixes the order whatever the processor's own is. The step of four needs a
  // size that is a multiple of four.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    g_variant_builder_add(&bytes, "y", rgba[i + 3]);
    g_variant_builder_add(&bytes, "y", rgba[i]);
    g_variant_builder_add(&bytes, "y", rgba[i + 1]);
    g_variant_builder_add(&bytes, "y", rgba[i + 2]);
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&list, "(ii@ay)", kIconSize, kIconSize, g_variant_builder_end(&bytes));
  return g_variant_builder_end(&list);
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer) {
  const std::string p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("corvella");
  if (p == "Title") return g_variant_new_string("Corvella");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string("");
  if (p == "IconPixmap") return icon_pixmaps();
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "Corvella",
                         "");
  }
  // FALSE tells the host that the item does more than open its menu, so a click can arrive as
  // Activate.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // This must be the path the dbusmenu server is made with, since the host finds the menu through
  // it.
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
  // The empty reply goes out before any work, so the caller does not wait for the toggle. Activate
  // alone has an effect; ContextMenu, SecondaryActivate and Scroll are answered and otherwise
  // ignored.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::string(method) == "Activate" && tray().shell) toggle_bar(*tray().shell);
}

// Sent without a callback, so the main loop is not held up and the reply is dropped. The watcher
// is given the bus name alone, which relies on the item being at the conventional path in
// kItemPath.
void register_with_watcher(GDBusConnection* bus) {
  g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray().bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

void show_status_icon(bool on) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (tray().status_icon) gtk_status_icon_set_visible(tray().status_icon, on);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The item on the session bus; a watcher that appears (again) is told about it.
void publish_item() {
  Tray& t = tray();
  GError* error = nullptr;
  t.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without a session bus no host can learn of the item, so the fallback icon has to serve.
  if (!t.bus) {
    if (error) g_error_free(error);
    show_status_icon(true);
    return;
  }
  t.node = g_dbus_node_info_new_for_xml(kItemInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {&item_method, &item_property, nullptr, {}};
  // The object is registered before the name is requested and the watcher is told, so a host that
  // hears of the item finds it there to answer.
  g_dbus_connection_register_object(t.bus, kItemPath, t.node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  // Process id and a counter form the name by the StatusNotifierItem convention: process 4321 gets
  // org.kde.StatusNotifierItem-4321-1.
  t.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  g_bus_own_name_on_connection(t.bus, t.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                               nullptr);
  // GLib calls one of the two handlers after this even when nothing changes, so the fallback icon
  // also appears if no watcher ever starts. A restarted watcher knows nothing of the item, hence
  // the registration at each appearance.
  g_bus_watch_name_on_connection(
      t.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
        register_with_watcher(bus);
        show_status_icon(false);
      },
      +[](GDBusConnection*, const gchar*, gpointer) { show_status_icon(true); }, nullptr, nullptr);
}

void on_remote_item(DbusmenuMenuitem* item, guint, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvella-id"));
  if (id && tray().shell) on_tray_menu_event(*tray().shell, id);
}

void on_local_item(GtkMenuItem* item, gpointer) {
  if (tray().updating) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvella-id"));
  if (id && tray().shell) on_tray_menu_event(*tray().shell, id);
}

}  // namespace

void on_tray_menu_event(WebShell& shell, const std::string& id) {
  Tray& t = tray();
  if (id == "quit") {
    if (t.actions.quit) t.actions.quit();
  } else if (id == "show_hide") {
    toggle_bar(shell);
  } else if (id == "always_on_top") {
    if (!shell.native_window()) return;
    shell.set_always_on_top(!shell.is_always_on_top());
    // The check follows the window's state as read back, not the state asked for, and the call
    // brings both menus into line.
    t.set_checked("always_on_top", shell.is_always_on_top());
  } else if (id == "start_with_windows") {
    // A state that cannot be read counts as off, so the click then tries to switch autostart on.
    auto on = autostart_enabled(user_config_home());
    Status changed = set_autostart(user_config_home(), program_path(), !(on && *on));
    if (!changed) {
      log_record(LogLevel::error, "app_lib", __LINE__, "Could not change Start at Login: " + changed.error());
    }
    // Read again because the change may have failed: after a click in the GTK menu the check there
    // has already flipped, and this sets it to what is really in place.
    auto now = autostart_enabled(user_config_home());
    t.set_checked("start_with_windows", now && *now);
  } else if (id == "check_updates") {
    if (t.actions.check_updates) t.actions.check_updates();
  }
}

void set_tray_item_state(const std::string& id, const std::string& label, bool enabled) {
  Tray& t = tray();
  t.set_label(id, label);
  if (Entry* e = t.find(id)) {
    if (e->remote) dbusmenu_menuitem_property_set_bool(e->remote, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    if (e->local) gtk_widget_set_sensitive(e->local, enabled);
  }
}

std::optional<std::string> build_tray(WebShell& shell, const std::optional<std::string>& accelerator,
                                      TrayActions actions) {
  Tray& t = tray();
  t.shell = &shell;
  t.actions = std::move(actions);
  // An entry written by this program at another path would start that one: point it here.
  if (Status refreshed = refresh_autostart(user_config_home(), program_path()); !refreshed) {
    log_record(LogLevel::warn, "app_lib", __LINE__, "Could not refresh Start at Login: " + refreshed.error());
  }
  auto login = autostart_enabled(user_config_home());
  // This is the order of the items in both menus. on_tray_menu_event matches the ids, and
  // show_hide is also the target of the label sink, so a renamed id must change there too.
  t.entries = {
      {"show_hide", Kind::plain, "Show Corvella"},
      {"", Kind::separator, ""},
      {"always_on_top", Kind::check, "Always on Top", true},
      {"start_with_windows", Kind::check, "Start at Login", login && *login},
      {"", Kind::separator, ""},
      {"check_updates", Kind::plain, "Check for Updates\u2026"},
      {"quit", Kind::plain, "Quit Corvella"},
  };

  // The menu as dbusmenu serves it to the tray host.
  t.server = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  t.menu = gtk_menu_new();
  if (!t.server || !root || !t.menu) return std::string("the tray menu could not be made");
  for (Entry& e : t.entries) {
    e.remote = dbusmenu_menuitem_new();
    if (!e.remote) return std::string("a tray menu item could not be made");
    if (e.kind == Kind::separator) {
      dbusmenu_menuitem_property_set(e.remote, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      e.local = gtk_separator_menu_item_new();
    } else {
      dbusmenu_menuitem_property_set(e.remote, DBUSMENU_MENUITEM_PROP_LABEL, e.label.c_str());
      dbusmenu_menuitem_property_set_bool(e.remote, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      // GObject keeps the bare pointer with no destroy function, which fits a string literal.
      g_object_set_data(G_OBJECT(e.remote), "corvella-id", const_cast<char*>(e.id));
      g_signal_connect(e.remote, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&on_remote_item), nullptr);
      if (e.kind == Kind::check) {
        dbusmenu_menuitem_property_set(e.remote, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        e.local = gtk_check_menu_item_new_with_label(e.label.c_str());
      } else {
        e.local = gtk_menu_item_new_with_label(e.label.c_str());
      }
      g_object_set_data(G_OBJECT(e.local), "corvella-id", const_cast<char*>(e.id));
      g_signal_connect(e.local, "activate", G_CALLBACK(&on_local_item), nullptr);
    }
    // This only displays the keys; register_toggle_shortcut does the grabbing. The GTK form is
    // rebuilt from a fixed Control, Alt and B, with Shift added when the text contains it, which
    // covers both candidates of the toggle shortcut.
    if (std::string(e.id) == "show_hide" && accelerator) {
      dbusmenu_menuitem_property_set_variant(e.remote, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut_variant(*accelerator));
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(e.local));
      if (GTK_IS_ACCEL_LABEL(label)) {
        guint key = 0;
        GdkModifierType mods{};
        std::string gtk_accel = "<Control>" + std::string(accelerator->find("Shift") != std::string::npos ? "<Shift>" : "") +
                                "<Alt>B";
        gtk_accelerator_parse(gtk_accel.c_str(), &key, &mods);
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
      }
    }
    dbusmenu_menuitem_child_append(root, e.remote);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), e.local);
  }
  // Done once both copies of an item exist, so that both show the starting state; the updating
  // flag keeps this from running the items' actions.
  for (Entry& e : t.entries) {
    if (e.kind == Kind::check) t.set_checked(e.id, e.checked);
  }
  // The host asks before it opens the menu: the label is brought up to date then too.
  g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(+[](DbusmenuMenuitem*, gpointer) -> gboolean {
                     if (tray().shell) refresh_tray_label(*tray().shell);
                     return FALSE;
                   }),
                   nullptr);
  dbusmenu_server_set_root(t.server, root);
  gtk_widget_show_all(t.menu);

  // The fallback icon, shown while no StatusNotifierWatcher is there.
  const auto& icon = default_window_icon();
  // The pixbuf uses the icon's bytes in place, without a copy, so they must stay valid as long as
  // the status icon. A row is kIconSize * 4 bytes: four per pixel, no padding.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                               kIconSize * 4, nullptr, nullptr);
  if (!pixbuf) return std::string("the tray icon could not be made");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  t.status_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (!t.status_icon) return std::string("the tray icon could not be made");
  gtk_status_icon_set_tooltip_text(t.status_icon, "Corvella");
  gtk_status_icon_set_title(t.status_icon, "Corvella");
  // Hidden until publish_item learns whether a watcher is there, so that two icons do not show at
  // once.
  gtk_status_icon_set_visible(t.status_icon, FALSE);
  g_signal_connect(t.status_icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer) {
                     if (tray().shell) toggle_bar(*tray().shell);
                   }),
                   nullptr);
  g_signal_connect(t.status_icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer) {
                     gtk_menu_popup_at_pointer(GTK_MENU(tray().menu), nullptr);
                   }),
                   nullptr);
  // GtkStatusIcon reports no pointer-enter; its tooltip query comes when the pointer rests on it.
  g_signal_connect(t.status_icon, "query-tooltip",
                   G_CALLBACK(+[](GtkStatusIcon*, gint, gint, gboolean, GtkTooltip*, gpointer) -> gboolean {
                     if (tray().shell) refresh_tray_label(*tray().shell);
                     // FALSE leaves the tooltip to GTK, which goes on to show the text set above.
                     return FALSE;
                   }),
                   nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS

  set_show_hide_label_sink([](const std::string& label) { tray().set_label("show_hide", label); });
  // Neither tray host reports the pointer entering the icon: the label follows every show
  // and hide of the bar instead.
  shell.set_visibility_listener([&shell] { refresh_tray_label(shell); });
  // This comes last because without a bus it shows the status icon at once, which must exist by
  // then.
  publish_item();
  return std::nullopt;
}

}  // namespace corvella
