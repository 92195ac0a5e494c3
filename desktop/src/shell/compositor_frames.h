// Waiting for the compositor's next frames without holding up the GTK main loop: the
// compositor's repaints of the screen are counted through the Damage extension on the root
// window (where a compositor such as xcompmgr draws), and each wait is bounded by as many
// frame intervals, for compositors that draw elsewhere.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace corvella {

class CompositorFrames {
 public:
  explicit CompositorFrames(GtkWidget* window);
  ~CompositorFrames();
  CompositorFrames(const CompositorFrames&) = delete;
  CompositorFrames& operator=(const CompositorFrames&) = delete;

  // Sends every request made so far to the X server, then runs `next` once the compositor
  // has drawn `frames` more times (or that many frame intervals have passed).
  void after(int frames, std::function<void()> next);

 private:
  struct Waiter;
  static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void watch_root();
  void repainted();
  void finish(Waiter* waiter);
  int frame_interval_ms() const;

  GtkWidget* window_;
  unsigned long damage_ = 0;  // the Damage object on the root window
  int damage_event_base_ = -1;
  unsigned long repaints_ = 0;
  std::vector<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace corvella
