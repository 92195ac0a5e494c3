// Reading what the screen shows (the root window, as the compositor painted it when one runs)
// and the colour texts the eyedropper answers. Xlib is kept in the source: its macros clash.
#pragma once

#include <gdk/gdk.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace corvella {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// "#rrggbb", lower case, as the web platform's eyedropper answers.
std::string rgb_hex(Rgb colour);

// A colour of three channels from 0 to 1 (the desktop portal's form) as "#rrggbb"; out-of-range
// channels are clamped, and a value that is not a number is refused.
Result<std::string> unit_rgb_hex(double red, double green, double blue);

// Screen pixels in device units, row by row; pixels outside the screen come back as `outside`.
Result<std::vector<Rgb>> read_screen(GdkDisplay* display, int x, int y, int width, int height, Rgb outside = {});

// Whether `window` (a top-level of our own, with an alpha channel) shows nothing of its own at
// the screen point (device units): true where its pixel there is fully transparent; none when
// the point lies outside it or it cannot be read.
std::optional<bool> window_see_through_at(GdkWindow* window, int x, int y);

// The window's bounding shape, kept while the window is taken off the screen for a moment.
struct KeptShape {
  bool shaped = false;
  std::vector<std::array<int, 4>> rects;  // x, y, width, height
  int ordering = 0;
};

// Takes the window off the screen without unmapping it (an empty bounding shape), and puts
// it back as it was.
KeptShape clear_window_shape(GdkWindow* window);
void restore_window_shape(GdkWindow* window, const KeptShape& kept);

}  // namespace corvella
