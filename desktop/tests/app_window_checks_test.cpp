// The argument checks of the native window operations: the order of the tests, the
// phrases, the rounding to whole pixels, and the limits the screens set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "shell/window_checks.h"

namespace corvella {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const std::string kRectNotReal = "the rectangle has to be a real number";
const std::string kRectTooBig = "the rectangle is bigger than any screen";
const std::string kRectNoSize = "the rectangle has to have a size";
const std::string kPositionNotReal = "the position has to be a real number of pixels";
const std::string kPositionTooFar = "the position is further than any screen";
const std::string kSizeNotReal = "the window size has to be a real number";
const std::string kSizeSilly = "the window size is outside anything sensible";

// Screens not known: only the fixed limits hold.
constexpr PixelRect kUnknownScreens{};

struct RectCase {
  double x, y, width, height;
  std::string error;    // empty: passes
  PixelRect expected;   // left, top, right, bottom
};

TEST(WindowChecks, RegionRectangles) {
  const RectCase cases[] = {
      {0, 0, 10, 10, "", {0, 0, 10, 10}},
      {0.5, 0, 1, 1, "", {0, 0, 2, 1}},  // grows outward: two pixels wide
      {-2.5, -0.25, 3, 1.5, "", {-3, -1, 1, 2}},
      {32000, -32000, 1, 1, "", {32000, -32000, 32001, -31999}},
      {0, 0, 32000, 32000, "", {0, 0, 32000, 32000}},
      {0, 0, 1, 1, "", {0, 0, 1, 1}},
      {0, 0, -5, 10, kRectNoSize, {}},
      {0, 0, 10, 0.5, kRectNoSize, {}},
      {0, 0, -40000, 10, kRectTooBig, {}},  // magnitude before size
      {32000.5, 0, 10, 10, kRectTooBig, {}},
      {40000, 0, 0.5, 10, kRectTooBig, {}},  // a bad x speaks before a bad width
      {kNaN, 0, 0.5, 10, kRectNotReal, {}},
      {0, kInf, 10, 10, kRectNotReal, {}},
      {0, 40000, kNaN, 10, kRectTooBig, {}},  // y is looked at fully before width
      {0, 0, 10, -kInf, kRectNotReal, {}},
      {0, 0, 0.5, kNaN, kRectNotReal, {}},    // every value is tested before the size rule
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.width << "," << c.height);
    auto r = check_region_rect(c.x, c.y, c.width, c.height);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(WindowChecks, PositionsRoundHalvesAwayFromZero) {
  struct Case {
    double x, y;
    std::string error;
    PixelPoint expected;
  };
  const Case cases[] = {
      {2.5, -2.5, "", {3, -3}},
      {2.49, -0.5, "", {2, -1}},
      {32000, -32000, "", {32000, -32000}},
      {32000.5, 0, kPositionTooFar, {}},
      {0, -32000.5, kPositionTooFar, {}},
      {kNaN, 0, kPositionNotReal, {}},
      {40000, kNaN, kPositionTooFar, {}},  // x first
      {0, -kInf, kPositionNotReal, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    auto r = check_window_position(c.x, c.y, kUnknownScreens);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(WindowChecks, SizesRoundUpAndStayBetweenOneAnd32000) {
  struct Case {
    double width, height;
    std::string error;
    PixelSize expected;
  };
  const Case cases[] = {
      {1.2, 1, "", {2, 1}},
      {1, 32000, "", {1, 32000}},
      {559.01, 84, "", {560, 84}},
      {0.5, 10, kSizeSilly, {}},
      {10, 32000.5, kSizeSilly, {}},
      {-5, 10, kSizeSilly, {}},
      {kInf, 10, kSizeNotReal, {}},
      {0.5, kNaN, kSizeSilly, {}},  // width first
      {10, kNaN, kSizeNotReal, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "," << c.height);
    auto r = check_window_size(c.width, c.height, kUnknownScreens);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Against the screens: a window's corner may lie off their box by the box's own width and
// height, and the window may be twice as wide and tall as the box; never past the fixed limits.
TEST(WindowChecks, PositionsAndSizesStayNearTheScreens) {
  const PixelRect one{0, 0, 1280, 800};
  const PixelRect two{-1920, 0, 1280, 1080};  // a wider monitor left of the first
  const PixelRect wide{-20000, 0, 20000, 10};  // its reach would pass the fixed limits
  struct Case {
    const char* what;
    PixelRect screens;
    double x, y, width, height;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"on the screen", one, 100, 100, 760, 96, ""},
      {"partly off the screen", one, -500, 760, 760, 96, ""},
      {"a box off to the top left", one, -1280, -800, 1, 1, ""},
      {"a box off to the bottom right", one, 2560, 1600, 1, 1, ""},
      {"past the left", one, -1280.5, 0, 10, 10, kPositionTooFar},
      {"past the right", one, 2560.5, 0, 10, 10, kPositionTooFar},
      {"past the bottom", one, 0, 1600.5, 10, 10, kPositionTooFar},
      {"far past the right", one, 30000, 0, 10, 10, kPositionTooFar},
      {"an enormous position", one, 1e300, 0, 10, 10, kPositionTooFar},
      {"an enormous negative position", one, 0, -1e300, 10, 10, kPositionTooFar},
      {"x off before y is not a number", one, 5000, kNaN, 10, 10, kPositionTooFar},
      {"twice the screen", one, 0, 0, 2560, 1600, ""},
      {"wider than twice the screen", one, 0, 0, 2560.5, 10, kSizeSilly},
      {"taller than twice the screen", one, 0, 0, 10, 1601, kSizeSilly},
      {"32000 square", one, 0, 0, 32000, 32000, kSizeSilly},
      {"30000 square", one, 0, 0, 30000, 30000, kSizeSilly},
      {"a billion", one, 0, 0, 1e9, 1e9, kSizeSilly},
      {"too wide before height is not a number", one, 0, 0, 3000, kNaN, kSizeSilly},
      {"on the left monitor", two, -1900, 50, 760, 96, ""},
      {"a box left of two monitors", two, -5120, 0, 6400, 2160, ""},
      {"past the box left of two monitors", two, -5121, 0, 10, 10, kPositionTooFar},
      {"wider than twice two monitors", two, 0, 0, 6401, 10, kSizeSilly},
      {"a reach past the fixed limit", wide, -32000, 0, 32000, 20, ""},
      {"past the fixed limit", wide, -32000.5, 0, 10, 10, kPositionTooFar},
      {"wider than the fixed limit", wide, 0, 0, 32000.5, 10, kSizeSilly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto position = check_window_position(c.x, c.y, c.screens);
    auto size = check_window_size(c.width, c.height, c.screens);
    if (c.error.empty()) {
      ASSERT_TRUE(position.ok()) << position.error();
      ASSERT_TRUE(size.ok()) << size.error();
      EXPECT_EQ(*position, (PixelPoint{static_cast<std::int32_t>(c.x), static_cast<std::int32_t>(c.y)}));
      EXPECT_EQ(*size, (PixelSize{static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height)}));
    } else {
      const std::string error = !position.ok() ? position.error() : !size.ok() ? size.error() : "";
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace corvella
