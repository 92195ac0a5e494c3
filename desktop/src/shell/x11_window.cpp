/*
 * Sets the opacity property on a window's X11 toplevel, or removes it for full opacity; a null or
 * non-X11 window is left alone.
 */
#include "shell/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace corvella {

void set_window_opacity_property(GdkWindow* window, double opacity) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  GdkWindow* toplevel = gdk_window_get_toplevel(window);
  Display* display = GDK_WINDOW_XDISPLAY(toplevel);
  Window xid = GDK_WINDOW_XID(toplevel);
  Atom atom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
  if (opacity >= 1.0) {
    XDeleteProperty(display, xid, atom);
  } else {
    // Xlib takes 32-bit property data as longs, even where a long has 64 bits. An opacity of 0.5
    // gives 0x7FFFFFFF.
    unsigned long value = static_cast<unsigned long>((opacity < 0 ? 0 : opacity) * 0xFFFFFFFFu);
    XChangeProperty(display, xid, atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  }
  XFlush(display);
}

}  // namespace corvella
