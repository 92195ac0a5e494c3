// The bar window: its geometry as the page sees it, the veil, showing and hiding,
// resizes that answer once settled, and drags.
#include <cmath>
#include <utility>

#include "config/app_config.h"
#include "shell/web_shell_impl.h"

namespace corvella {

using Json = nlohmann::json;

namespace {

// Sent when the window manager asks to close the window, which stays open until the page decides.
constexpr const char* kCloseRequested = "corvella://close-requested";
constexpr const char* kWindowMoved = "corvella://window-moved";
// How long a set_size request waits for its size; after that it is answered anyway, since a window
// manager may grant another one.
constexpr guint kSetSizeTimeoutMs = 400;
// How often a running drag looks whether the button was released.
constexpr guint kDragWatchMs = 16;

}  // namespace

void WebShell::Impl::create_window() {
  const WindowConfig& wc = app_config().window;
  // The window: transparent, undecorated, always on top, no taskbar entry.
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ops = std::make_unique<X11WindowOperations>(window);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_role(win, wc.label.c_str());
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_keep_above(win, wc.always_on_top);
  keep_above = wc.always_on_top;
  // On every workspace: the shortcut and the tray show the bar where the user is.
  gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, wc.skip_taskbar);
  gtk_window_set_default_size(win, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The visual has to be chosen before the window is realized; where the screen offers no RGBA
  // visual the default one stays.
  if (wc.transparent) {
    gtk_widget_set_app_paintable(window, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
  }
  const auto& icon = default_window_icon();
  // The pixbuf wraps the icon bytes without copying or freeing them, so they must outlive the
  // window's use of it.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                               kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(win, pixbuf);
  g_object_unref(pixbuf);

  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer user) -> gboolean {
                     // The page decides: it may keep the window; otherwise the window hides.
                     static_cast<Impl*>(user)->emit_on_main(kCloseRequested, nullptr);
                     // TRUE stops GTK's default handler, which would destroy the window.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer user) -> gboolean {
                     auto* impl = static_cast<Impl*>(user);
                     impl->window_ops->follow_configure();
                     GdkRectangle f = impl->frame();
                     if (f.x != impl->last_x || f.y != impl->last_y) {
                       // INT32_MIN means no position has been seen yet: the first one is stored
                       // without telling the page.
                       bool first = impl->last_x == INT32_MIN;
                       impl->last_x = f.x;
                       impl->last_y = f.y;
                       if (!first) impl->emit_on_main(kWindowMoved, impl->position_json(f.x, f.y));
                     }
                     return FALSE;
                   }),
                   this);
  // The veil may have been set before there was an X window to apply it to, so the remembered
  // value is applied again here.
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                     auto* impl = static_cast<Impl*>(user);
                     impl->window_ops->set_veiled(impl->veiled);
                   }),
                   this);
  g_signal_connect(window, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer user) {
                     static_cast<Impl*>(user)->settle_sizes(false);
                   }),
                   this);
}

// Gives GDK's logical pixels, which callers multiply by the scale where they need device pixels.
// Before the window is realized GTK's own position and size stand in.
GdkRectangle WebShell::Impl::frame() const {
  GdkRectangle r{0, 0, 0, 0};
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  if (gw) {
    gdk_window_get_frame_extents(gw, &r);
  } else if (window) {
    gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
  }
  return r;
}

Json WebShell::Impl::monitor_json(GdkMonitor* m) const {
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  // GDK reports logical pixels and the page receives device pixels: a 1920x1080 geometry at scale
  // 2 goes out as 3840x2160.
  int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  std::string name = model && *model ? model : "";
  if (name.empty()) {
    GdkDisplay* display = gdk_monitor_get_display(m);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == m) name = "Monitor " + std::to_string(i + 1);
    }
  }
  return {{"name", name},
          {"scaleFactor", s},
          {"position", {{"x", g.x * s}, {"y", g.y * s}}},
          {"size", {{"width", g.width * s}, {"height", g.height * s}}},
          {"workArea",
           {{"position", {{"x", wa.x * s}, {"y", wa.y * s}}},
            {"size", {{"width", wa.width * s}, {"height", wa.height * s}}}}}};
}

void WebShell::Impl::set_veiled(bool on) {
  veiled = on;
  window_ops->set_veiled(on);
}

void WebShell::Impl::show_window() {
  // Has to be read before set_veiled(false) clears the flag, so that resting_pointer hears only of
  // changes from veiled to shown.
  if (veiled) resting_pointer->window_shown();
  set_veiled(false);
  // Window managers drop a window's states while it is unmapped or veiled: keep-above and
  // every-workspace are asked again, so the bar comes back as the menu shows it, on the
  // workspace in view.
  reassert_window_states();
  visible = true;
  report_first_frame();
  // Only the first show presents the window; later ones lift the veil without asking for focus.
  if (!ever_shown) {
    ever_shown = true;
    gtk_window_present(GTK_WINDOW(window));
  }
  if (visibility_listener) visibility_listener();
}

void WebShell::Impl::reassert_window_states() {
  GdkWindow* gw = gtk_widget_get_window(window);
  // With no GdkWindow yet the state counts as empty, so sticky, and keep-above if wanted, are
  // still requested.
  GdkWindowState state = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
  if (static_cast<bool>(state & GDK_WINDOW_STATE_ABOVE) != keep_above) {
    gtk_window_set_keep_above(GTK_WINDOW(window), keep_above);
  }
  if (!(state & GDK_WINDOW_STATE_STICKY)) gtk_window_stick(GTK_WINDOW(window));
}

// The window is veiled, not unmapped; `visible` changes first so that the calls after it see the
// new state.
void WebShell::Impl::hide_window() {
  visible = false;
  set_veiled(true);
  report_first_frame();
  if (visibility_listener) visibility_listener();
}

// Answers the waiting set_size requests whose target the frame has reached, or all of them when
// `all` is set. Targets are in device pixels: a logical frame of 400x60 at scale 2 settles a
// request for 800x120.
void WebShell::Impl::settle_sizes(bool all) {
  GdkRectangle f = frame();
  int s = scale();
  for (auto it = pending_sizes.begin(); it != pending_sizes.end();) {
    PendingSize& p = **it;
    if (all || (f.width * s == p.width && f.height * s == p.height)) {
      // The timer goes before the entry: it finds its request by address, which a later request
      // could reuse.
      g_source_remove(p.timer);
      p.reply->send(Json(nullptr));
      it = pending_sizes.erase(it);
    } else {
      ++it;
    }
  }
}

// Turns the page's device pixels into logical ones, rounded and raised to the minimum, and leaves
// the reply with a pending entry that settle_sizes() or the timer answers. At scale 2 a width of
// 801 becomes 401 logical, so 802 is the target that settles it.
void WebShell::Impl::set_size(int width, int height, PageReplyPtr reply) {
  const WindowConfig& w = app_config().window;
  int s = scale();
  int lw = std::max(w.min_width, static_cast<int>(std::lround(static_cast<double>(width) / s)));
  int lh = std::max(w.min_height, static_cast<int>(std::lround(static_cast<double>(height) / s)));
  GdkRectangle f = frame();
  // No size change may follow a request for the present size, so it is answered at once rather
  // than by the timer.
  if (f.width == lw && f.height == lh) {
    reply->send(Json(nullptr));
    return;
  }
  auto pending = std::make_unique<PendingSize>(PendingSize{lw * s, lh * s, std::move(reply), 0});
  PendingSize* raw = pending.get();
  struct TimerData {
    Impl* impl;
    PendingSize* pending;
  };
  // `raw` stays valid once the unique_ptr moves into the list. The destroy function frees
  // TimerData whether the timer fires or is removed.
  raw->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kSetSizeTimeoutMs,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<TimerData*>(data);
        auto& list = t->impl->pending_sizes;
        for (auto it = list.begin(); it != list.end(); ++it) {
          if (it->get() == t->pending) {
            (*it)->reply->send(Json(nullptr));  // time-out: answer anyway
            list.erase(it);
            break;
          }
        }
        return G_SOURCE_REMOVE;
      },
      new TimerData{this, raw}, [](gpointer data) { delete static_cast<TimerData*>(data); });
  // Listed before the resize, so a size-allocate caused by it finds the request.
  pending_sizes.push_back(std::move(pending));
  window_ops->cover_for_resize(lw * s, lh * s);
  gtk_window_resize(GTK_WINDOW(window), lw, lh);
}

// Asks for the pointer's present state instead of waiting for a release event. Without a window or
// pointer it says false, which also ends a running watch.
bool WebShell::Impl::primary_button_held() const {
  GdkWindow* gw = gtk_widget_get_window(window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gw || !pointer) return false;
  GdkModifierType state = static_cast<GdkModifierType>(0);
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

// Ends the drag under way, and may be called when there is none. drag_reply is emptied before the
// answer is sent, so a second call can't send it again.
void WebShell::Impl::answer_drag() {
  if (drag_watch != 0) g_source_remove(drag_watch);
  drag_watch = 0;
  window_ops->set_input_everywhere(false);
  if (drag_reply) std::exchange(drag_reply, nullptr)->send(Json(nullptr));
}

void WebShell::Impl::start_dragging(PageReplyPtr reply) {
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw || veiled) {
    reply->send(make_error("the window is not showing"));
    return;
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) {
    reply->send(make_error("no pointer to drag with"));
    return;
  }
  // A move without the primary button held would leave the window manager dragging
  // until the next click; the page starts drags from a press.
  if (!primary_button_held()) {
    reply->send(Json(nullptr));
    return;
  }
  answer_drag();  // an earlier drag has ended by now
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  window_ops->set_input_everywhere(true);
  // The window manager holds the pointer while it moves the window, so the page sees neither
  // the release nor a move after it: the answer tells it that the drag is over.
  drag_reply = std::move(reply);
  drag_watch = g_timeout_add(
      kDragWatchMs,
      [](gpointer user) -> gboolean {
        auto* impl = static_cast<Impl*>(user);
        if (impl->primary_button_held()) return G_SOURCE_CONTINUE;
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first to keep
        // answer_drag() from removing it too.
        impl->drag_watch = 0;
        impl->answer_drag();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace corvella
