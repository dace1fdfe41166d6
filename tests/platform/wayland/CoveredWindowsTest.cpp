// What a layer surface may show over a window: the window less what the windows in front
// of it cover. Each case checks the area left and that no part overlaps another or a
// window in front, so a wrong split shows whatever shape it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dapplin/platform/wayland/CoveredWindows.hpp"

namespace dapplin::wayland {
namespace {

// Tests the two steps that decide what may be drawn over a window: boundsInFront picks the
// rectangles in front of it from a window list, and uncoveredParts cuts such rectangles out of the
// window. The sum of the parts' areas equals the uncovered area only if no two parts overlap, so
// the area check relies on the pairwise check made beside it.
double area(const std::vector<Rect>& parts) {
  double sum = 0;
  for (const Rect& part : parts) sum += part.width * part.height;
  return sum;
}

TEST(CoveredWindows, TheUncoveredPartsAreTheWindowLessWhatIsInFront) {
  const Rect window{100, 100, 400, 300};
  struct Case {
    std::string name;
    std::vector<Rect> above;
    double uncovered;
  };
  // The window spans 100 to 500 across and 100 to 400 down. The corner case reaches from 450,50 to
  // 550,150, so only 50 x 50 of it counts. The two overlapping windows share 50 x 50, which is
  // taken off once: 20000 - 2500 = 17500 covered. The flipped rectangle is 200,200 100x50 written
  // from its opposite corner.
  const std::vector<Case> cases{
      {"nothing in front", {}, 400 * 300},
      {"a window elsewhere", {{600, 100, 50, 50}}, 400 * 300},
      {"a window touching the edge only", {{500, 100, 50, 300}}, 400 * 300},
      {"a window over the middle", {{200, 200, 100, 50}}, 400 * 300 - 100 * 50},
      {"a window over a corner", {{450, 50, 100, 100}}, 400 * 300 - 50 * 50},
      {"a window across the whole width", {{0, 150, 900, 100}}, 400 * 200},
      {"two overlapping windows",
       {{200, 200, 100, 100}, {250, 250, 100, 100}},
       400 * 300 - (100 * 100 * 2 - 50 * 50)},
      {"a window over all of it", {{0, 0, 1000, 1000}}, 0},
      {"a window without area", {{200, 200, 0, 100}}, 400 * 300},
      {"a flipped rectangle", {{300, 250, -100, -50}}, 400 * 300 - 100 * 50},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const auto parts = uncoveredParts(window, each.above);
    EXPECT_DOUBLE_EQ(area(parts), each.uncovered);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].intersection(window), parts[i]) << "outside the window";
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        EXPECT_FALSE(parts[i].intersects(parts[j])) << "parts overlap";
      }
      for (const Rect& hole : each.above) {
        // Standardized first, so that the flipped rectangle is compared as the area it covers.
        const Rect cut = parts[i].intersection(hole.standardized());
        EXPECT_TRUE(cut.isEmpty()) << "a part lies under a window in front";
      }
    }
  }
  // A window without width gives no parts at all, not one empty part.
  EXPECT_TRUE(uncoveredParts(Rect{0, 0, 0, 10}, {}).empty());
}

TEST(CoveredWindows, TheWindowsInFrontAreThoseListedBeforeTheWindow) {
  const auto entry = [](std::int64_t number, std::optional<Rect> bounds) {
    WindowListEntry out;
    out.number = number;
    out.layer = std::int64_t{0};
    if (bounds) out.bounds = *bounds;
    return out;
  };
  const std::vector<WindowListEntry> list{entry(7, Rect{0, 0, 10, 10}), entry(8, std::nullopt),
                                          entry(9, Rect{5, 5, 10, 10}), entry(3, Rect{1, 1, 1, 1})};
  EXPECT_EQ(boundsInFront(list, 7), std::optional<std::vector<Rect>>(std::vector<Rect>{}));
  // Window 8 is listed earlier too but has no bounds, so it is left out and does not make the
  // answer fail.
  EXPECT_EQ(boundsInFront(list, 3),
            std::optional(std::vector<Rect>{Rect{0, 0, 10, 10}, Rect{5, 5, 10, 10}}));
  // A number not in the list gives no answer, which differs from the empty list for window 7,
  // where nothing is in front.
  EXPECT_EQ(boundsInFront(list, 4), std::nullopt);
}

}  // namespace
}  // namespace dapplin::wayland
