/*
 * Merges the monitors' rectangles into one box, skipping missing or empty ones; a null display
 * counts as having none.
 */
#include "shell/screens_box.h"

#include <algorithm>

namespace corvella {

PixelRect screens_box(GdkDisplay* display) {
  PixelRect box;
  bool any = false;
  const int count = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const int s = gdk_monitor_get_scale_factor(monitor);
    if (g.width <= 0 || g.height <= 0) continue;
    const PixelRect m{g.x * s, g.y * s, (g.x + g.width) * s, (g.y + g.height) * s};
    // The first usable monitor becomes the box itself, so the starting value never stretches the
    // result to a corner no monitor has.
    box = any ? PixelRect{std::min(box.left, m.left), std::min(box.top, m.top), std::max(box.right, m.right),
                          std::max(box.bottom, m.bottom)}
              : m;
    any = true;
  }
  return box;
}

}  // namespace corvella
