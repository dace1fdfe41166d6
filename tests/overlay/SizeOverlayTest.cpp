#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Dapplin/overlay/SizeOverlay.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/FakeTextEngine.hpp"

namespace dapplin {
namespace {

using Calls = std::vector<std::string>;
using Labels = std::vector<Label>;

// The fake engine is 0.5 points wide per character per point, so "1.2 GB" at 12.4 points is
// 37.2 wide, and "12 KB" at 13 points 32.5. The primary screen is 1080 points high.
struct SizeOverlayTest : ::testing::Test {
  testing::FakeOverlayWindow window;
  SimulatedScreens screens{Rect{0, 0, 1920, 1080}};
  testing::FakeTextEngine engine;
  SizeOverlay overlay{window, screens, engine};

  const Label single{"1.2 GB", 500, 300, 12.4};

  // Shows `labels` over window 7 and forgets the calls it made.
  void shown(const Labels& labels) {
    overlay.show(labels, 7);
    window.takeCalls();
  }
};

TEST_F(SizeOverlayTest, PlacesTheWorkedSingleLabel) {
  overlay.show({single}, 7);
  // Box (460, 288, 42, 24) in top-left space; 1080 − 312 = 768 from the bottom.
  EXPECT_EQ(window.takeCalls(),
            (Calls{"setFrame 460 768 42 24", "setNeedsDisplay", "orderAbove 7"}));
  EXPECT_EQ(window.frame(), (Rect{460, 768, 42, 24}));
  EXPECT_EQ(overlay.canvasView().labels, (Labels{{"1.2 GB", 40, 12, 12.4}}));
  EXPECT_TRUE(window.visible);
}

TEST_F(SizeOverlayTest, MeasuresEachLabelOnceInTheLabelStyle) {
  overlay.show({single, Label{"12 KB", 500, 324, 13}}, 7);
  EXPECT_EQ(engine.measured,
            (std::vector<testing::FakeTextEngine::Measured>{{"1.2 GB", labelAttributes(12.4)},
                                                            {"12 KB", labelAttributes(13)}}));
}

TEST_F(SizeOverlayTest, CoversSeparateLabelsAndTheSpaceBetweenThem) {
  // Boxes (460, 288, 42, 24) and (763.5, 588, 36.5, 24): the union spans 460 .. 800 and
  // 288 .. 612, and the fractional left edge of the second box changes nothing.
  overlay.show({single, Label{"12 KB", 798, 600, 13}}, 7);
  EXPECT_EQ(window.takeCalls(),
            (Calls{"setFrame 460 468 340 324", "setNeedsDisplay", "orderAbove 7"}));
  EXPECT_EQ(overlay.canvasView().labels,
            (Labels{{"1.2 GB", 40, 12, 12.4}, {"12 KB", 338, 312, 13}}));
}

TEST_F(SizeOverlayTest, RoundsThePanelOutwardAndKeepsFractionsInTheCanvas) {
  // Box (465.3, 288.6, 37, 24) → whole points (465, 288) to (503, 313).
  overlay.show({Label{"12 KB", 500.3, 300.6, 13}}, 7);
  EXPECT_EQ(window.frame(), (Rect{465, 767, 38, 25}));
  ASSERT_EQ(overlay.canvasView().labels.size(), 1u);
  const Label& label = overlay.canvasView().labels[0];
  EXPECT_NEAR(label.right, 35.3, 1e-9);
  EXPECT_NEAR(label.centerY, 12.6, 1e-9);
}

TEST_F(SizeOverlayTest, TheBandIs24PointsWhateverTheFontSize) {
  overlay.show({Label{"12 KB", 500, 300, 9}}, 7);
  EXPECT_EQ(window.frame(), (Rect{475, 768, 27, 24}));  // 22.5 → 23 wide, plus 2 + 2
}

// A label of a window at twice the scale keeps its box at twice the size: 4 pixels beyond
// its text and a band of 48, so that its 26-pixel text is not cut off; the canvas keeps the
// scale for the drawing.
TEST_F(SizeOverlayTest, TheBoxGrowsWithTheLabelsScale) {
  // "12 KB" at 26 pixels is 65 wide; box (431, 276, 73, 48), 1080 − 324 = 756.
  overlay.show({Label{"12 KB", 500, 300, 26, false, 2}}, 7);
  EXPECT_EQ(window.frame(), (Rect{431, 756, 73, 48}));
  EXPECT_EQ(overlay.canvasView().labels, (Labels{{"12 KB", 69, 24, 26, false, 2}}));
}

TEST_F(SizeOverlayTest, ShowingTheSameLabelsAgainChangesNothing) {
  shown({single});
  overlay.show({single}, 7);
  EXPECT_EQ(window.takeCalls(), Calls{});
}

TEST_F(SizeOverlayTest, ANewWindowReordersWithoutRedrawing) {
  shown({single});
  overlay.show({single}, 8);
  EXPECT_EQ(window.takeCalls(), (Calls{"orderAbove 8"}));
}

TEST_F(SizeOverlayTest, LabelsMovedTogetherByWholePointsOnlyMoveThePanel) {
  shown({single, Label{"12 KB", 500, 324, 13}});
  overlay.show({Label{"1.2 GB", 510, 280, 12.4}, Label{"12 KB", 510, 304, 13}}, 7);
  EXPECT_EQ(window.takeCalls(), (Calls{"setFrame 470 764 42 48"}));
}

TEST_F(SizeOverlayTest, ChangedLabelsInTheSameFrameRedrawOnly) {
  shown({single});
  // Same width, other text: the box and so the frame stay.
  overlay.show({Label{"1.3 GB", 500, 300, 12.4}}, 7);
  EXPECT_EQ(window.takeCalls(), (Calls{"setNeedsDisplay"}));
}

TEST_F(SizeOverlayTest, ADifferentFontSizeIsADifferentLabel) {
  shown({Label{"12 KB", 500, 300, 13}});
  // 12.9 points is still 33 wide once rounded up, so only the canvas changes.
  overlay.show({Label{"12 KB", 500, 300, 12.9}}, 7);
  EXPECT_EQ(window.takeCalls(), (Calls{"setNeedsDisplay"}));
}

// Selecting or deselecting a row changes only its label's colour: the frame stays, the
// canvas is redrawn, and its drawing pass draws the label in the selected-row colour.
TEST_F(SizeOverlayTest, ASelectionChangeRedrawsInTheSelectedColour) {
  shown({single});
  Label selected = single;
  selected.selected = true;
  overlay.show({selected}, 7);
  EXPECT_EQ(window.takeCalls(), (Calls{"setNeedsDisplay"}));
  testing::FakeDrawingContext context;
  ASSERT_TRUE(window.display(context));
  ASSERT_EQ(engine.drawn.size(), 1u);
  EXPECT_EQ(engine.drawn[0].attributes.foreground, TextColor::selectedSecondaryLabel);
  overlay.show({single}, 7);
  EXPECT_EQ(window.takeCalls(), (Calls{"setNeedsDisplay"}));
}

TEST_F(SizeOverlayTest, HideOrdersOutOnlyAVisiblePanel) {
  shown({single});
  overlay.hide();
  EXPECT_EQ(window.takeCalls(), (Calls{"orderOut"}));
  overlay.hide();
  EXPECT_EQ(window.takeCalls(), Calls{});
}

TEST_F(SizeOverlayTest, ShowingAfterHideOrdersInWithoutNewFrameOrRedraw) {
  shown({single});
  overlay.hide();
  window.takeCalls();
  overlay.show({single}, 7);
  EXPECT_EQ(window.takeCalls(), (Calls{"orderAbove 7"}));
}

TEST_F(SizeOverlayTest, HideForgetsTheWindowEvenWhenThePanelIsNotVisible) {
  shown({single});
  window.visible = false;  // taken off screen behind the overlay's back
  overlay.hide();
  EXPECT_EQ(window.takeCalls(), Calls{});
  window.visible = true;
  overlay.show({single}, 7);
  EXPECT_EQ(window.takeCalls(), (Calls{"orderAbove 7"}));
}

TEST_F(SizeOverlayTest, AHiddenPanelIsOrderedInAgainForTheSameWindow) {
  shown({single});
  window.visible = false;
  overlay.show({single}, 7);
  EXPECT_EQ(window.takeCalls(), (Calls{"orderAbove 7"}));
}

TEST_F(SizeOverlayTest, NoLabelsOrNoScreenHides) {
  struct Case {
    const char* what;
    Labels labels;
    std::optional<Rect> screen;
  };
  for (const Case& c :
       {Case{"no labels", {}, Rect{0, 0, 1920, 1080}}, Case{"no screen", {single}, std::nullopt}}) {
    SCOPED_TRACE(c.what);
    screens.primary = Rect{0, 0, 1920, 1080};
    shown({single});
    screens.primary = c.screen;
    overlay.show(c.labels, 7);
    EXPECT_EQ(window.takeCalls(), (Calls{"orderOut"}));
    // The panel keeps its frame and canvas, and the next show orders it in again.
    EXPECT_EQ(window.frame(), (Rect{460, 768, 42, 24}));
    EXPECT_EQ(overlay.canvasView().labels, (Labels{{"1.2 GB", 40, 12, 12.4}}));
    screens.primary = Rect{0, 0, 1920, 1080};
    overlay.show({single}, 7);
    EXPECT_EQ(window.takeCalls(), (Calls{"orderAbove 7"}));
  }
}

TEST_F(SizeOverlayTest, TheFlipFollowsThePrimaryScreensHeight) {
  screens.primary = Rect{0, 0, 2560, 1440};
  overlay.show({single}, 7);
  EXPECT_EQ(window.frame(), (Rect{460, 1128, 42, 24}));
}

TEST_F(SizeOverlayTest, TheWindowsDrawingPassDrawsTheCanvasLabels) {
  overlay.show({single}, 7);
  testing::FakeDrawingContext context;
  ASSERT_TRUE(window.display(context));
  // 37.2 × 15.5 (1.25 × 12.4) right-aligned on 40 and centred on 12.
  ASSERT_EQ(engine.drawn.size(), 1u);
  EXPECT_EQ(engine.drawn[0].text, "1.2 GB");
  EXPECT_EQ(engine.drawn[0].attributes, labelAttributes(12.4));
  EXPECT_DOUBLE_EQ(engine.drawn[0].rect.x, 40 - 37.2);
  EXPECT_DOUBLE_EQ(engine.drawn[0].rect.y, 12 - 7.75);
}

TEST(SizeOverlayLifetime, TheWindowNoLongerDrawsADestroyedOverlay) {
  testing::FakeOverlayWindow window;
  SimulatedScreens screens;
  testing::FakeTextEngine engine;
  {
    SizeOverlay overlay(window, screens, engine);
    EXPECT_TRUE(window.drawCallback);
  }
  EXPECT_FALSE(window.drawCallback);
}

}  // namespace
}  // namespace dapplin
