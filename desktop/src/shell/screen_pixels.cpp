#include "shell/screen_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvella {

namespace {

// The channel a visual's mask selects, scaled to 0..255.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1u)) ++shift;
  unsigned long max = mask >> shift;
  unsigned long value = (pixel & mask) >> shift;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

}  // namespace

std::string rgb_hex(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

Result<std::string> unit_rgb_hex(double red, double green, double blue) {
  auto to_byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  if (!std::isfinite(red) || !std::isfinite(green) || !std::isfinite(blue)) {
    return make_error("The colour picker answered a colour that is not one");
  }
  return rgb_hex(Rgb{to_byte(red), to_byte(green), to_byte(blue)});
}

Result<std::vector<Rgb>> read_screen(GdkDisplay* display, int x, int y, int width, int height, Rgb outside) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return make_error("The screen cannot be read on this display");
  if (width <= 0 || height <= 0) return std::vector<Rgb>{};
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Screen* screen = DefaultScreenOfDisplay(xdisplay);
  Window root = RootWindowOfScreen(screen);
  std::vector<Rgb> out(static_cast<std::size_t>(width) * height, outside);
  // Only the part that lies on the screen is read.
  int left = std::max(x, 0), top = std::max(y, 0);
  int right = std::min(x + width, WidthOfScreen(screen)), bottom = std::min(y + height, HeightOfScreen(screen));
  if (left >= right || top >= bottom) return out;
  gdk_x11_display_error_trap_push(display);
  XImage* image = XGetImage(xdisplay, root, left, top, right - left, bottom - top, AllPlanes, ZPixmap);
  int failed = gdk_x11_display_error_trap_pop(display);
  if (!image || failed) {
    if (image) XDestroyImage(image);
    return make_error("The screen could not be read");
  }
  Visual* visual = DefaultVisualOfScreen(screen);
  for (int row = top; row < bottom; ++row) {
    for (int col = left; col < right; ++col) {
      unsigned long pixel = XGetPixel(image, col - left, row - top);
      out[static_cast<std::size_t>(row - y) * width + (col - x)] =
          Rgb{channel(pixel, visual->red_mask), channel(pixel, visual->green_mask), channel(pixel, visual->blue_mask)};
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace corvella
