// Keeps the bar window's shape true to the moment: cut again when a compositor comes or goes
// (with one, the painted parts are the input shape; without, also the outline), and the whole
// window again when a page starts loading or dies, until the new page says what it paints.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvella {

class X11WindowOperations;

// Connects the signals; `ops` and the widgets must outlive the window.
void keep_window_shape(GtkWidget* window, WebKitWebView* view, X11WindowOperations& ops);

}  // namespace corvella
