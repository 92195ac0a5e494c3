// The argument checks of the native window operations, shared by the X11 and Win32 forms:
// a region rectangle grown outward to whole pixels, a window position and a window size.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace corvella {

// Whole pixels, right and bottom exclusive.
struct PixelRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool operator==(const PixelRect&) const = default;
};

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const PixelPoint&) const = default;
};

struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const PixelSize&) const = default;
};

// Largest magnitude any coordinate or size may have.
inline constexpr double kLargestScreenValue = 32000;

Result<PixelRect> check_region_rect(double x, double y, double width, double height);

// `screens` is the box all screens together cover (physical pixels), or an empty one when
// they are not known. A window's corner may lie off that box by at most the box's own width
// and height, and the window may be at most twice as wide and as tall as the box: room for a
// bar dragged partly off the screens, never a place or a size that would hold up the display.
Result<PixelPoint> check_window_position(double x, double y, const PixelRect& screens);
Result<PixelSize> check_window_size(double width, double height, const PixelRect& screens);

}  // namespace corvella
