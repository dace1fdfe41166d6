#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Dapplin/sources/gtk4/NautilusReader.hpp"

namespace dapplin {
namespace {

// Window coordinates start past the shadow the window declares, or past half the margin
// when it declares none; cases measured under openbox (no _GTK_FRAME_EXTENTS, an even 5 px
// margin), mutter (asymmetric shadows) and mutter with the window maximized.
TEST(NautilusReader, PlacesTheWindowsCoordinatesOnScreen) {
  struct Case {
    const char* name;
    Rect bounds;
    std::optional<WindowInsets> frameExtents;  // left, right, top, bottom
    Rect frame;
    std::optional<Point> origin;
  };
  const std::vector<Case> cases = {
      {"openbox", {100, 60, 1000, 700}, std::nullopt, {0, 0, 990, 690}, Point{105, 65}},
      {"mutter",
       {100, 60, 1000, 700},
       WindowInsets{61, 61, 55, 67},
       {0, 0, 878, 578},
       Point{161, 115}},
      {"mutter, maximized",
       {0, 0, 1440, 900},
       WindowInsets{0, 0, 0, 0},
       {0, 0, 1440, 900},
       Point{0, 0}},
      // The half difference would be 6 px off under mutter: the declared shadow decides.
      {"declared shadow that does not fit the frame",
       {100, 60, 1000, 700},
       WindowInsets{61, 61, 55, 67},
       {0, 0, 990, 690},
       std::nullopt},
      {"another, larger window", {0, 0, 1440, 900}, std::nullopt, {0, 0, 400, 300}, std::nullopt},
      {"a window smaller than the frame",
       {100, 60, 900, 600},
       std::nullopt,
       {0, 0, 990, 690},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto origin = nautilusWindowOrigin(c.bounds, c.frameExtents, c.frame);
    ASSERT_EQ(origin.has_value(), c.origin.has_value());
    if (origin) {
      EXPECT_EQ(origin->x, c.origin->x);
      EXPECT_EQ(origin->y, c.origin->y);
    }
  }
}

}  // namespace
}  // namespace dapplin
