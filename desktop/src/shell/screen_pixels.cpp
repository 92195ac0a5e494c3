/*
 * Formats colours as hex text and talks to the X server for screen pixels, a window's alpha at one
 * point and its bounding shape. Both pixel readers send their requests inside a GDK error trap, so
 * a failed request becomes an error or an empty answer instead of ending the program. The shape
 * functions form a pair: the KeptShape returned by the first is what the second rebuilds the shape
 * from.
 */
#include "shell/screen_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvella {

namespace {

// The channel a visual's mask selects, scaled to 0..255.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask has no set bit, so the loop below would never find one to stop at.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1u)) ++shift;
  // Shifted down, the mask is the channel's largest value; adding half of it below rounds to
  // nearest. Mask 0xF800 gives max 31, and a value of 16 becomes (4080 + 15) / 31 = 132.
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
  // Checked before to_byte runs: clamp lets a NaN through and lround has no defined result for it.
  // Infinities are refused here too, not clamped.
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
  // Filled with `outside` up front, so cells the clipped read never reaches already hold their
  // answer.
  std::vector<Rgb> out(static_cast<std::size_t>(width) * height, outside);
  // Only the part that lies on the screen is read.
  int left = std::max(x, 0), top = std::max(y, 0);
  int right = std::min(x + width, WidthOfScreen(screen)), bottom = std::min(y + height, HeightOfScreen(screen));
  if (left >= right || top >= bottom) return out;
  // The server refuses a root rectangle that leaves the screen, hence the clipping above; the trap
  // catches what can still fail.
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
      // Indexes count from the requested corner, not the clipped one: with x = -2, screen column 0
      // lands in cell 2 of its row.
      out[static_cast<std::size_t>(row - y) * width + (col - x)] =
          Rgb{channel(pixel, visual->red_mask), channel(pixel, visual->green_mask), channel(pixel, visual->blue_mask)};
    }
  }
  XDestroyImage(image);
  return out;
}

std::optional<bool> window_see_through_at(GdkWindow* window, int x, int y) {
  if (!window || !GDK_IS_X11_WINDOW(window) || !gdk_window_is_visible(window)) return std::nullopt;
  GdkWindow* top = gdk_window_get_toplevel(window);
  Display* xdisplay = GDK_WINDOW_XDISPLAY(top);
  Window xid = GDK_WINDOW_XID(top);
  GdkDisplay* display = gdk_window_get_display(top);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  Window child = 0;
  int wx = 0, wy = 0;
  bool known = XGetWindowAttributes(xdisplay, xid, &attributes) &&
               XTranslateCoordinates(xdisplay, DefaultRootWindow(xdisplay), xid, x, y, &wx, &wy, &child);
  std::optional<bool> answer;
  // Only a 32-bit deep window has spare bits for alpha, and the point must lie inside it for the
  // one-pixel read to succeed.
  if (known && attributes.depth == 32 && wx >= 0 && wy >= 0 && wx < attributes.width && wy < attributes.height) {
    if (XImage* image = XGetImage(xdisplay, xid, wx, wy, 1, 1, AllPlanes, ZPixmap)) {
      unsigned long pixel = XGetPixel(image, 0, 0);
      // Alpha is whatever the colour masks leave over in the low 32 bits: with masks covering
      // 0x00FFFFFF, pixel 0x00123456 is see-through and 0x01000000 is not.
      unsigned long colour = attributes.visual->red_mask | attributes.visual->green_mask | attributes.visual->blue_mask;
      answer = (pixel & ~colour & 0xFFFFFFFFul) == 0;  // the alpha bits
      XDestroyImage(image);
    }
  }
  // Reached on every path after the push, keeping the traps balanced; an X error discards any
  // answer.
  if (gdk_x11_display_error_trap_pop(display)) return std::nullopt;
  return answer;
}

KeptShape clear_window_shape(GdkWindow* window) {
  KeptShape kept;
  if (!window || !GDK_IS_X11_WINDOW(window)) return kept;
  GdkWindow* top = gdk_window_get_toplevel(window);
  Display* xdisplay = GDK_WINDOW_XDISPLAY(top);
  Window xid = GDK_WINDOW_XID(top);
  Bool bounding = False, clip = False;
  int bx, by, cx, cy;
  unsigned bw, bh, cw, ch;
  if (!XShapeQueryExtents(xdisplay, xid, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch)) return kept;
  kept.shaped = bounding;
  if (bounding) {
    int count = 0;
    if (XRectangle* rects = XShapeGetRectangles(xdisplay, xid, ShapeBounding, &count, &kept.ordering)) {
      for (int i = 0; i < count; ++i) kept.rects.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
      XFree(rects);
    }
  }
  // Zero rectangles set an empty region, which hides the whole window; the old shape has to be
  // copied out before this.
  XShapeCombineRectangles(xdisplay, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XFlush(xdisplay);
  return kept;
}

void restore_window_shape(GdkWindow* window, const KeptShape& kept) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  GdkWindow* top = gdk_window_get_toplevel(window);
  Display* xdisplay = GDK_WINDOW_XDISPLAY(top);
  Window xid = GDK_WINDOW_XID(top);
  // A None mask removes the shape altogether, giving back the plain rectangle, whereas an empty
  // list would keep the window hidden.
  if (!kept.shaped) {
    XShapeCombineMask(xdisplay, xid, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    for (const auto& r : kept.rects) {
      rects.push_back(XRectangle{static_cast<short>(r[0]), static_cast<short>(r[1]), static_cast<unsigned short>(r[2]),
                                 static_cast<unsigned short>(r[3])});
    }
    // `ordering` describes how the saved rectangles are sorted, so they must be passed in the
    // order they were read.
    XShapeCombineRectangles(xdisplay, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            kept.ordering);
  }
  XFlush(xdisplay);
}

}  // namespace corvella
