#include <gtest/gtest.h>

#include <limits>

#include "Dapplin/platform/FinderSnapshot.hpp"

namespace dapplin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every reader keeps a row by this one rule, so two rows that meet at a clip's edge are never
// both kept or both dropped.
TEST(RowCentreInside, KeepsARowWhoseCentreLiesInsideTheClip) {
  const Rect clip{0, 100, 300, 200};  // 100 .. 300
  struct Case {
    const char* name;
    Rect frame;
    bool inside;
  };
  const Case cases[] = {
      {"wholly inside", {0, 150, 300, 20}, true},
      {"centre on the top edge", {0, 90, 300, 20}, true},
      {"centre just above the top edge", {0, 89.5, 300, 20}, false},
      {"centre on the bottom edge", {0, 290, 300, 20}, false},
      {"centre just above the bottom edge", {0, 289.5, 300, 20}, true},
      {"half outside, centre inside", {0, 280, 300, 30}, true},
      {"taller than the clip", {0, 0, 300, 500}, true},
      {"beside the clip, centre in its height", {400, 150, 50, 20}, true},
      {"negative height reads standardised", {0, 170, 300, -20}, true},
      {"NaN in the row", {0, kNaN, 300, 20}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowCentreInside(c.frame, clip), c.inside);
  }
  EXPECT_FALSE(rowCentreInside(Rect{0, 150, 300, 20}, Rect{0, kNaN, 300, 200}));
  EXPECT_FALSE(rowCentreInside(Rect{0, 150, 300, 20}, Rect::null()));
}

}  // namespace
}  // namespace dapplin
