// Reading what the screen shows (the root window, as the compositor painted it when one runs)
// and the colour texts the eyedropper answers. Xlib is kept in the source: its macros clash.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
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

}  // namespace corvella
