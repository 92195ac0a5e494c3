/*
 * Ties three signals to the window operations: a compositor change has the shapes cut again, while
 * a page that starts loading or loses its process gives up the painted parts it had named.
 */
#include "shell/window_shape_upkeep.h"

#include <optional>

#include "shell/x11_window_operations.h"

namespace corvella {

void keep_window_shape(GtkWidget* window, WebKitWebView* view, X11WindowOperations& ops) {
  g_signal_connect(gtk_widget_get_screen(window), "composited-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer user) { static_cast<X11WindowOperations*>(user)->refresh_shapes(); }),
                   &ops);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer user) {
                     // Only the start counts; a reset at a later load event could wipe out parts
                     // the new page has already named.
                     if (event == WEBKIT_LOAD_STARTED) (void)static_cast<X11WindowOperations*>(user)->set_painted(std::nullopt);
                   }),
                   &ops);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer user) {
                     (void)static_cast<X11WindowOperations*>(user)->set_painted(std::nullopt);
                   }),
                   &ops);
}

}  // namespace corvella
