// Small X11 calls GDK does not make itself (kept apart: Xlib's macros clash with ours).
#pragma once

#include <gdk/gdk.h>

namespace corvella {

// Sets _NET_WM_WINDOW_OPACITY, which a compositor honours, whether or not GDK sees one.
void set_window_opacity_property(GdkWindow* window, double opacity);

}  // namespace corvella
