// The box all monitors of a display together cover, in physical pixels (each monitor's
// geometry at its own scale, as the page is told it): what the window checks measure
// sizes and places against.
#pragma once

#include <gdk/gdk.h>

#include "shell/window_checks.h"

namespace corvella {

// Empty when the display has no monitor.
PixelRect screens_box(GdkDisplay* display);

}  // namespace corvella
