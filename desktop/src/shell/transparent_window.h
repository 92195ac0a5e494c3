// A transparent top-level GTK window that shows exactly what its content paints: each
// frame starts from a fully transparent window, so nothing the page no longer draws stays
// on screen.
#pragma once

#include <gtk/gtk.h>

namespace corvella {

// Gives `window` an RGBA visual (where the screen has one) and clears every frame before
// its children draw.
void make_window_transparent(GtkWidget* window);

}  // namespace corvella
