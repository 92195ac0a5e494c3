#include "shell/transparent_window.h"

namespace corvella {

namespace {

// Runs before the window's own drawing: with an app-paintable window nothing else clears
// the frame, and the web view paints over whatever the previous frame left.
gboolean clear_frame(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

void make_window_transparent(GtkWidget* window) {
  gtk_widget_set_app_paintable(window, TRUE);
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
  g_signal_connect(window, "draw", G_CALLBACK(clear_frame), nullptr);
}

}  // namespace corvella
