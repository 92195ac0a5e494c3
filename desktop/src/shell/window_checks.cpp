#include "shell/window_checks.h"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

namespace corvella {

namespace {

// Each value gets both of its tests before the next value is looked at.
std::optional<std::string> first_fault(std::initializer_list<double> values, const char* not_finite,
                                       const char* too_far, double lowest) {
  for (double v : values) {
    if (!std::isfinite(v)) return not_finite;
    if (v < lowest || std::fabs(v) > kLargestScreenValue) return too_far;
  }
  return std::nullopt;
}

}  // namespace

Result<PixelRect> check_region_rect(double x, double y, double width, double height) {
  if (auto fault = first_fault({x, y, width, height}, "the rectangle has to be a real number",
                               "the rectangle is bigger than any screen", -kLargestScreenValue)) {
    return make_error(*fault);
  }
  if (width < 1 || height < 1) return make_error("the rectangle has to have a size");
  return PixelRect{static_cast<std::int32_t>(std::floor(x)), static_cast<std::int32_t>(std::floor(y)),
                   static_cast<std::int32_t>(std::ceil(x + width)), static_cast<std::int32_t>(std::ceil(y + height))};
}

Result<PixelPoint> check_window_position(double x, double y) {
  if (auto fault = first_fault({x, y}, "the position has to be a real number of pixels",
                               "the position is further than any screen", -kLargestScreenValue)) {
    return make_error(*fault);
  }
  // std::round takes halves away from zero.
  return PixelPoint{static_cast<std::int32_t>(std::round(x)), static_cast<std::int32_t>(std::round(y))};
}

Result<PixelSize> check_window_size(double width, double height) {
  if (auto fault = first_fault({width, height}, "the window size has to be a real number",
                               "the window size is outside anything sensible", 1)) {
    return make_error(*fault);
  }
  return PixelSize{static_cast<std::int32_t>(std::ceil(width)), static_cast<std::int32_t>(std::ceil(height))};
}

}  // namespace corvella
