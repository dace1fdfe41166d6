// What callers may rely on from every text engine and every overlay window, checked against
// the real implementations and the shared fakes alike, so the fakes cannot drift.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/platform/headless/ImageOverlayWindow.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/FakeTextEngine.hpp"

namespace dapplin {
namespace {

// Holds a default-constructed engine, fresh for each test. The tests reach it through this->,
// because a member of a base that depends on the template parameter is not found by its bare name.
template <typename Engine>
struct TextEngineContract : ::testing::Test {
  Engine engine;
};
using Engines = ::testing::Types<PangoTextEngine, testing::FakeTextEngine>;
// Runs each test of this suite once per listed type, so an engine added to the list has to meet
// the whole contract.
TYPED_TEST_SUITE(TextEngineContract, Engines);

TYPED_TEST(TextEngineContract, AnUnusableSizeMeasuresAsNothing) {
  // NaN fails every ordered comparison, so an engine that only rejects sizes <= 0 would let it
  // through; infinity passes such a check too.
  for (const double size : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(this->engine.measure("12 KB", labelAttributes(size)), (Size{0, 0}));
  }
}

// The height comes from the font rather than the characters, so it stays positive without any
// text.
TYPED_TEST(TextEngineContract, EmptyTextHasNoWidthButALineHeight) {
  const Size empty = this->engine.measure("", labelAttributes(13));
  EXPECT_EQ(empty.width, 0);
  EXPECT_GT(empty.height, 0);
}

TYPED_TEST(TextEngineContract, LongerTextAndLargerSizesMeasureWider) {
  EXPECT_GT(this->engine.measure("12 KB", labelAttributes(13)).width,
            this->engine.measure("2 KB", labelAttributes(13)).width);
  // Half a point must already show in the width: an engine that rounded 12.5 up to 13 would
  // measure both the same and fail.
  EXPECT_GT(this->engine.measure("12 KB", labelAttributes(13)).width,
            this->engine.measure("12 KB", labelAttributes(12.5)).width);
}

TYPED_TEST(TextEngineContract, ColourPlaysNoPartInMeasuring) {
  TextAttributes plain = labelAttributes(13);
  // Leaves the attributes without a colour, while the other side keeps the label's own; size and
  // font are the same on both.
  plain.foreground.reset();
  EXPECT_EQ(this->engine.measure("12 KB", plain),
            this->engine.measure("12 KB", labelAttributes(13)));
}

// The same pattern for windows: each test starts with a new window that nothing has placed or
// shown yet.
template <typename Window>
struct OverlayWindowContract : ::testing::Test {
  Window window;
};
using Windows = ::testing::Types<ImageOverlayWindow, testing::FakeOverlayWindow>;
TYPED_TEST_SUITE(OverlayWindowContract, Windows);

TYPED_TEST(OverlayWindowContract, StartsOffScreenWithAZeroFrame) {
  EXPECT_FALSE(this->window.isVisible());
  EXPECT_EQ(this->window.frame(), (Rect{0, 0, 0, 0}));
}

TYPED_TEST(OverlayWindowContract, OrderingInAndOutKeepsTheFrame) {
  this->window.setFrame(Rect{460, 768, 42, 24});
  EXPECT_FALSE(this->window.isVisible()) << "setting the frame does not show the panel";
  this->window.orderAbove(7);
  EXPECT_TRUE(this->window.isVisible());
  // Ordering an already visible window above another one keeps it visible; likewise the second
  // orderOut below leaves a hidden window hidden.
  this->window.orderAbove(8);
  EXPECT_TRUE(this->window.isVisible());
  this->window.orderOut();
  EXPECT_FALSE(this->window.isVisible());
  this->window.orderOut();
  EXPECT_FALSE(this->window.isVisible());
  // The frame set before the first ordering survives both showing and hiding, so a caller need not
  // set it again.
  EXPECT_EQ(this->window.frame(), (Rect{460, 768, 42, 24}));
}

}  // namespace
}  // namespace dapplin
