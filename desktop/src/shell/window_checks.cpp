/*
 * Turns requested coordinates and sizes into whole pixels or a refusal phrase. Each check picks a
 * range for every value, lets first_fault test them in order, and converts only when none is at
 * fault, so the integer casts never meet NaN, infinity or a number too large for them. Values out
 * of range are refused, not clamped.
 */
#include "shell/window_checks.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

namespace corvella {

namespace {

struct Range {
  double lowest;
  double highest;
};

struct Checked {
  double value;
  Range range;
};

constexpr Range kAnyScreenValue{-kLargestScreenValue, kLargestScreenValue};

// Each value gets both of its tests before the next value is looked at.
std::optional<std::string> first_fault(std::initializer_list<Checked> values, const char* not_finite,
                                       const char* out_of_range) {
  for (const Checked& c : values) {
    // Has to come before the range test: NaN compares false both ways and would pass it.
    if (!std::isfinite(c.value)) return not_finite;
    if (c.value < c.range.lowest || c.value > c.range.highest) return out_of_range;
  }
  return std::nullopt;
}

// An empty box, such as a default PixelRect, counts as unknown, and the fixed limits apply
// instead.
bool screens_known(const PixelRect& s) { return s.right > s.left && s.bottom > s.top; }

// Where a window's corner may lie along one axis of the screens' box [low, high).
Range corner_range(std::int32_t low, std::int32_t high) {
  // Widened to double before subtracting, so the difference cannot overflow. A box from 0 to 1920
  // allows corners from -1920 to 3840.
  const double extent = static_cast<double>(high) - low;
  return {std::max(-kLargestScreenValue, low - extent), std::min(kLargestScreenValue, high + extent)};
}

// How long a window may be along one axis of the screens' box [low, high).
Range length_range(std::int32_t low, std::int32_t high) {
  // A box from 0 to 1920 allows lengths from 1 to 3840.
  return {1, std::min(kLargestScreenValue, 2 * (static_cast<double>(high) - low))};
}

}  // namespace

Result<PixelRect> check_region_rect(double x, double y, double width, double height) {
  if (auto fault = first_fault({{x, kAnyScreenValue}, {y, kAnyScreenValue}, {width, kAnyScreenValue},
                                {height, kAnyScreenValue}},
                               "the rectangle has to be a real number", "the rectangle is bigger than any screen")) {
    return make_error(*fault);
  }
  // Negative sizes pass the symmetric range above and are caught here.
  if (width < 1 || height < 1) return make_error("the rectangle has to have a size");
  // The far edge is rounded, not the width: x 10.6 and width 20.6 end at 31.2, giving 10 to 32,
  // while a width rounded alone would stop at 31.
  return PixelRect{static_cast<std::int32_t>(std::floor(x)), static_cast<std::int32_t>(std::floor(y)),
                   static_cast<std::int32_t>(std::ceil(x + width)), static_cast<std::int32_t>(std::ceil(y + height))};
}

Result<PixelPoint> check_window_position(double x, double y, const PixelRect& screens) {
  const bool known = screens_known(screens);
  const Range across = known ? corner_range(screens.left, screens.right) : kAnyScreenValue;
  const Range down = known ? corner_range(screens.top, screens.bottom) : kAnyScreenValue;
  if (auto fault = first_fault({{x, across}, {y, down}}, "the position has to be a real number of pixels",
                               "the position is further than any screen")) {
    return make_error(*fault);
  }
  // std::round takes halves away from zero.
  return PixelPoint{static_cast<std::int32_t>(std::round(x)), static_cast<std::int32_t>(std::round(y))};
}

Result<PixelSize> check_window_size(double width, double height, const PixelRect& screens) {
  const bool known = screens_known(screens);
  const Range any_length{1, kLargestScreenValue};
  const Range across = known ? length_range(screens.left, screens.right) : any_length;
  const Range down = known ? length_range(screens.top, screens.bottom) : any_length;
  if (auto fault = first_fault({{width, across}, {height, down}}, "the window size has to be a real number",
                               "the window size is outside anything sensible")) {
    return make_error(*fault);
  }
  // Rounded up so the content is not cut: 800.2 becomes 801.
  return PixelSize{static_cast<std::int32_t>(std::ceil(width)), static_cast<std::int32_t>(std::ceil(height))};
}

}  // namespace corvella
