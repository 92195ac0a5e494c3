// The argument checks of the native window operations: the order of the tests, the
// phrases, and the rounding to whole pixels.
#include <gtest/gtest.h>

#include <cmath>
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
    auto r = check_window_position(c.x, c.y);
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
    auto r = check_window_size(c.width, c.height);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvella
