// The overlay that leaves out what windows in front of its window cover: the pixels it
// draws on a real Cairo image, the stacking looked at again in virtual time, and an
// unanswered question that keeps the labels as they were.
#include <cairo.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/pango/CairoDrawingContext.hpp"
#include "Dapplin/platform/wayland/ClippedOverlayWindow.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/ManualDispatch.hpp"

namespace dapplin::wayland {
namespace {

constexpr int kScreenHeight = 800;
// The panel at 100,100 100x50 on the screen (top-left), as its bottom-left frame.
constexpr Rect kPanel{100, kScreenHeight - 150, 100, 50};

class ClippedOverlayWindowTest : public ::testing::Test {
 protected:
  ClippedOverlayWindowTest() {
    clipped.setDrawCallback([](DrawingContext& context, const Rect&) {
      cairo_t* cairo = static_cast<CairoDrawingContext&>(context).cairo();
      cairo_set_source_rgb(cairo, 1, 0, 0);
      cairo_paint(cairo);
    });
    clipped.setFrame(kPanel);
  }
  ~ClippedOverlayWindowTest() override { cairo_surface_destroy(image); }

  // Runs a drawing pass into a cleared image; whether the pixel at x, y (panel
  // coordinates) came out red.
  void draw() {
    cairo_t* cairo = cairo_create(image);
    cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cairo);
    cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
    CairoDrawingContext context(cairo);
    inner.display(context);
    cairo_destroy(cairo);
    cairo_surface_flush(image);
  }
  bool red(int x, int y) const {
    const auto* row =
        cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    return reinterpret_cast<const std::uint32_t*>(row)[x] == 0xFFFF0000u;
  }

  testing::ManualDispatch dispatch;
  SimulatedScreens screens{Rect{0, 0, 1280, kScreenHeight}};
  testing::FakeOverlayWindow inner;
  std::optional<std::vector<Rect>> inFront = std::vector<Rect>{};
  std::vector<std::int64_t> asked;
  ClippedOverlayWindow clipped{inner, screens, dispatch.mainQueue(), [this](std::int64_t number) {
                                 asked.push_back(number);
                                 return inFront;
                               }};
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 50);
};

TEST_F(ClippedOverlayWindowTest, LabelsLeaveOutWhatAWindowInFrontCovers) {
  // A window over the panel's right half, from the screen's x 150 on.
  inFront = std::vector<Rect>{{150, 0, 500, 500}};
  clipped.orderAbove(7);
  EXPECT_EQ(asked, std::vector<std::int64_t>{7});
  EXPECT_EQ(clipped.visibleParts(), std::optional(std::vector<Rect>{{0, 0, 50, 50}}));
  draw();
  EXPECT_TRUE(red(0, 0));
  EXPECT_TRUE(red(49, 49));
  EXPECT_FALSE(red(50, 0));
  EXPECT_FALSE(red(99, 49));

  // Nothing in front: all of it is drawn.
  inFront = std::vector<Rect>{};
  clipped.orderAbove(7);
  EXPECT_EQ(clipped.visibleParts(), std::nullopt);
  draw();
  EXPECT_TRUE(red(99, 49));
}

TEST_F(ClippedOverlayWindowTest, TheStackingIsLookedAtAgainWhileThePanelIsShown) {
  clipped.orderAbove(7);
  inner.takeCalls();
  // A window comes in front: redrawn at the next look, not before.
  inFront = std::vector<Rect>{{100, 100, 10, 10}};
  dispatch.advanceBy(ClippedOverlayWindow::kStackingPollInterval - 0.001);
  EXPECT_EQ(inner.takeCalls(), std::vector<std::string>{});
  dispatch.advanceBy(0.001);
  EXPECT_EQ(inner.takeCalls(), std::vector<std::string>{"setNeedsDisplay"});
  // No change: no redrawing. The compositor not answering: the labels stay as they were.
  dispatch.advanceBy(ClippedOverlayWindow::kStackingPollInterval);
  inFront = std::nullopt;
  dispatch.advanceBy(ClippedOverlayWindow::kStackingPollInterval);
  EXPECT_EQ(inner.takeCalls(), std::vector<std::string>{});
  ASSERT_TRUE(clipped.visibleParts());
  EXPECT_EQ(clipped.visibleParts()->size(), 2u);
  // Ordered out, it stops looking.
  clipped.orderOut();
  const auto before = asked.size();
  dispatch.advanceBy(3 * ClippedOverlayWindow::kStackingPollInterval);
  EXPECT_EQ(asked.size(), before);
}

}  // namespace
}  // namespace dapplin::wayland
