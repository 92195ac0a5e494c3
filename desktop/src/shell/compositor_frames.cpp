/*
 * Runs callbacks once the screen has been repainted a given number of times, or a timer of as many
 * refresh intervals runs out. after() starts the damage watch on first use and queues a waiter
 * with its target count; damage events raise the shared count and end the waiters that are due.
 * Both ways out meet in finish(), which takes the waiter off the list before running its callback.
 * Where the damage watch can't be set up, the timers alone do the work.
 */
#include "shell/compositor_frames.h"

#include <algorithm>
#include <utility>

// Xlib last: its macros would otherwise rewrite our names.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <gdk/gdkx.h>
#undef None

namespace corvella {

namespace {

constexpr int kFallbackFrameMs = 17;  // one frame at 60 Hz

}  // namespace

struct CompositorFrames::Waiter {
  CompositorFrames* owner;
  unsigned long until;  // the repaint count that ends the wait
  std::function<void()> next;
  guint timer = 0;
};

CompositorFrames::CompositorFrames(GtkWidget* window) : window_(window) {}

// Callbacks still waiting are dropped, not run; the timers must go because they hold raw pointers
// to the waiters.
CompositorFrames::~CompositorFrames() {
  if (damage_event_base_ >= 0) gdk_window_remove_filter(nullptr, &CompositorFrames::on_event, this);
  for (auto& w : waiters_) {
    if (w->timer) g_source_remove(w->timer);
  }
}

int CompositorFrames::frame_interval_ms() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  int millihertz = monitor ? gdk_monitor_get_refresh_rate(monitor) : 0;
  // Below 10 Hz, or 0 for unknown, the fallback is used. Otherwise one is added to the whole
  // milliseconds: 144000 gives 6 + 1 = 7.
  if (millihertz < 10000) return kFallbackFrameMs;
  return 1000000 / millihertz + 1;
}

void CompositorFrames::watch_root() {
  // -1 is untried, -2 tried without success, and 0 or more the event base in use, so set-up is
  // attempted once.
  if (damage_event_base_ != -1) return;
  damage_event_base_ = -2;  // tried
  GdkDisplay* gdk_display = gtk_widget_get_display(window_);
  if (!GDK_IS_X11_DISPLAY(gdk_display)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return;
  // Without the trap an X error here would end the program.
  gdk_x11_display_error_trap_push(gdk_display);
  damage_ = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0 || damage_ == 0) {
    damage_ = 0;
    return;
  }
  damage_event_base_ = event_base;
  gdk_window_add_filter(nullptr, &CompositorFrames::on_event, this);
}

GdkFilterReturn CompositorFrames::on_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<CompositorFrames*>(data);
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != self->damage_event_base_ + XDamageNotify) return GDK_FILTER_CONTINUE;
  auto* notify = reinterpret_cast<XDamageNotifyEvent*>(event);
  if (notify->damage != self->damage_) return GDK_FILTER_CONTINUE;
  // Re-arm: the next drawing on the root reports again.
  XDamageSubtract(notify->display, self->damage_, 0L, 0L);
  self->repainted();
  return GDK_FILTER_REMOVE;
}

void CompositorFrames::repainted() {
  ++repaints_;
  // Collected first, since finish() erases from waiters_ and a callback may add to it through
  // after().
  std::vector<Waiter*> done;
  for (auto& w : waiters_) {
    if (repaints_ >= w->until) done.push_back(w.get());
  }
  for (Waiter* w : done) finish(w);
}

void CompositorFrames::finish(Waiter* waiter) {
  if (waiter->timer) g_source_remove(waiter->timer);
  waiter->timer = 0;
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const auto& w) { return w.get() == waiter; });
  if (it == waiters_.end()) return;
  std::unique_ptr<Waiter> owned = std::move(*it);
  waiters_.erase(it);
  owned->next();
}

void CompositorFrames::after(int frames, std::function<void()> next) {
  watch_root();
  // The server has our requests before the count starts; a repaint already under way
  // may count as the first frame, as a frame in flight does for the compositor's own wait.
  gdk_display_sync(gtk_widget_get_display(window_));
  auto waiter = std::make_unique<Waiter>();
  waiter->owner = this;
  // Counted from now: at 10 repaints, a wait for 2 frames ends at 12.
  waiter->until = repaints_ + static_cast<unsigned long>(frames);
  waiter->next = std::move(next);
  waiter->timer = g_timeout_add_full(
      G_PRIORITY_HIGH, static_cast<guint>(frames * frame_interval_ms()),
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Waiter*>(data);
        // The source ends by its return value, so finish() must not remove it.
        w->timer = 0;
        w->owner->finish(w);
        return G_SOURCE_REMOVE;
      },
      waiter.get(), nullptr);
  waiters_.push_back(std::move(waiter));
}

}  // namespace corvella
