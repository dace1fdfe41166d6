#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/overlay/Label.hpp"
#include "tests/support/FakeTextEngine.hpp"

namespace dapplin {
namespace {

using testing::FakeTextEngine;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fake engine is 0.5 points wide per character per point: at 13 points the probe text
// "0 KB" is 26 wide, and at 16 points each character of a name is 8 wide.
// An ordinary column-view row 22 points high in a 300-point column that is fully visible:
// label font 13, right edge 273, label from 247, name from 33 in a 16-point font.
struct OrdinaryRow {
  std::string name = "Docs";
  Rect frame{0, 100, 300, 22};
  Rect column{0, 0, 300, 600};
  Rect clip{0, 0, 300, 600};
  bool selected = false;
  LabelRow row() const { return LabelRow{name, frame, column, clip, std::nullopt, selected}; }
};

TEST(LayoutLabel, PlacesTheLabelAtTheColumnsRightInsetOnTheRowsCentre) {
  FakeTextEngine engine;
  const OrdinaryRow row;
  EXPECT_EQ(layoutLabel(engine, row.row(), "0 KB"), (Label{"0 KB", 273, 111, 13}));
  // The text in the label style, then the name alone in the plain system font.
  EXPECT_EQ(
      engine.measured,
      (std::vector<FakeTextEngine::Measured>{
          {"0 KB", labelAttributes(13)},
          {"Docs", TextAttributes{Font{FontFamily::system, 16, FontWeight::regular}, std::nullopt}},
      }));
}

// A selected row's label is the same label, measured the same way, marked selected; it is
// only drawn in another colour.
TEST(LayoutLabel, ASelectedRowGivesTheSameLabelMarkedSelected) {
  FakeTextEngine plainEngine;
  FakeTextEngine selectedEngine;
  OrdinaryRow row;
  const auto plain = layoutLabel(plainEngine, row.row(), "0 KB");
  row.selected = true;
  const auto selected = layoutLabel(selectedEngine, row.row(), "0 KB");
  ASSERT_TRUE(plain && selected);
  EXPECT_FALSE(plain->selected);
  EXPECT_TRUE(selected->selected);
  Label unmarked = *selected;
  unmarked.selected = false;
  EXPECT_EQ(unmarked, *plain);
  EXPECT_EQ(selectedEngine.measured, plainEngine.measured);

  const Rect sidebar{0, 0, 200, 600};
  const LabelRow favourite{"Music", Rect{0, 198, 200, 20}, sidebar,
                           sidebar, Rect{40, 200, 80, 16}, true};
  EXPECT_EQ(layoutLabel(plainEngine, favourite, "0 KB"), (Label{"0 KB", 120, 208, 13, true}));
}

TEST(LayoutLabel, LabelStyleIsTheTabularDigitFontInTheSecondaryColour) {
  EXPECT_EQ(labelAttributes(11.5),
            (TextAttributes{Font{FontFamily::systemTabularDigits, 11.5, FontWeight::regular},
                            TextColor::secondaryLabel}));
}

TEST(LayoutLabel, FontSizesFollowTheRowHeightWithinTheirLimits) {
  struct Case {
    double rowHeight;
    double labelFont;
    double nameFont;
  };
  for (const Case& c : {Case{22, 13, 16}, Case{16, 9, 11}, Case{12, 9, 10}, Case{30, 13, 16},
                        Case{10, 9, 10}, Case{19.5, 12.5, 14.5}}) {
    SCOPED_TRACE(c.rowHeight);
    FakeTextEngine engine;
    OrdinaryRow row;
    row.frame.height = c.rowHeight;
    const std::optional<Label> label = layoutLabel(engine, row.row(), "0 KB");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->fontSize, c.labelFont);
    ASSERT_EQ(engine.measured.size(), 2u);
    EXPECT_EQ(engine.measured[0].attributes.font.pointSize, c.labelFont);
    EXPECT_EQ(engine.measured[1].attributes.font.pointSize, c.nameFont);
  }
}

// A window at GDK_SCALE=2, or with its text at 192 dpi, shows the same row twice as large in
// screen pixels: the label is the one of the row half as large, twice as large again (font
// included), and a row has room exactly when the smaller one has. Each case is a row at
// scale 1 and at the scales it is tried at.
TEST(LayoutLabel, AScaledRowGetsTheLabelOfTheUnscaledRowScaledAlike) {
  struct Case {
    const char* what;
    OrdinaryRow row;
    std::vector<double> scales;
  };
  OrdinaryRow fits;
  OrdinaryRow noRoom;
  noRoom.name = std::string(30, 'n');  // 33 + 240 + 9 = 282 > 247
  OrdinaryRow shortRow;
  shortRow.frame.height = 17;  // label font 10, name font 12
  const Case cases[] = {{"a row with room", fits, {1, 2, 1.5, 3}},
                        {"a row without room", noRoom, {1, 2}},
                        {"a short row", shortRow, {2, 1.25}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTextEngine engine;
    const auto unscaled = layoutLabel(engine, c.row.row(), "12 KB");
    for (double scale : c.scales) {
      SCOPED_TRACE(scale);
      OrdinaryRow big = c.row;
      for (Rect* rect : {&big.frame, &big.column, &big.clip}) {
        *rect = Rect{rect->x * scale, rect->y * scale, rect->width * scale, rect->height * scale};
      }
      const auto label = layoutLabel(engine, big.row(), "12 KB", WindowScale{scale, 1});
      ASSERT_EQ(label.has_value(), unscaled.has_value());
      if (!label) continue;
      EXPECT_EQ(*label, (Label{"12 KB", unscaled->right * scale, unscaled->centerY * scale,
                               unscaled->fontSize * scale, false, scale}));
    }
  }
  // The worked row at scale 2: a 44-pixel row in a 600-pixel column gets its label at 546,
  // centred on 222, in 26 pixels: not the 13 of a row this tall at scale 1.
  FakeTextEngine engine;
  const LabelRow big{
      "Docs", Rect{0, 200, 600, 44}, Rect{0, 0, 600, 1200}, Rect{0, 0, 600, 1200}, std::nullopt,
      false};
  EXPECT_EQ(layoutLabel(engine, big, "0 KB", WindowScale{2, 1}),
            (Label{"0 KB", 546, 222, 26, false, 2}));
  EXPECT_EQ(layoutLabel(engine, big, "0 KB")->fontSize, 13);

  // A favourite's title scales with it: it ends the label at twice its own right edge.
  const Rect sidebar{0, 0, 400, 1200};
  const LabelRow title{"Music", Rect{0, 396, 400, 40},  sidebar,
                       sidebar, Rect{80, 400, 160, 32}, false};
  EXPECT_EQ(layoutLabel(engine, title, "0 KB", WindowScale{2, 1}),
            (Label{"0 KB", 240, 416, 26, false, 2}));
}

// Text twice the ordinary size (192 dpi) grows a file manager's rows by less: 36 pixels
// where the ordinary rows are 26. The fonts follow the row's own height as at scale 1 (label
// 13, name 16), grown with the text: a 26-pixel label, where a row laid out 18 points high
// would have had 11 points, 22 pixels, beside names of 26.
TEST(LayoutLabel, LargerTextGrowsTheFontsByItsScaleWhateverTheRowsHeight) {
  FakeTextEngine engine;
  const LabelRow row{
      "Docs", Rect{0, 200, 600, 36}, Rect{0, 0, 600, 1200}, Rect{0, 0, 600, 1200}, std::nullopt,
      false};
  EXPECT_EQ(layoutLabel(engine, row, "0 KB", WindowScale{1, 2}),
            (Label{"0 KB", 546, 218, 26, false, 2}));
  ASSERT_EQ(engine.measured.size(), 2u);
  EXPECT_EQ(engine.measured[1].attributes.font.pointSize, 16);  // the name, in points
  // The device scale alone divides the row: at GDK_SCALE=2 a 36-pixel row is 18 points.
  EXPECT_EQ(layoutLabel(engine, row, "0 KB", WindowScale{2, 1})->fontSize, 22);
  EXPECT_EQ(layoutLabel(engine, row, "0 KB", WindowScale{1.5, 2})->fontSize, 3 * 13);
}

TEST(LayoutLabel, AScaleThatIsNoFinitePositiveNumberGivesNoLabel) {
  FakeTextEngine engine;
  const OrdinaryRow row;
  for (double scale : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(scale);
    EXPECT_FALSE(layoutLabel(engine, row.row(), "0 KB", WindowScale{scale, 1}));
    EXPECT_FALSE(layoutLabel(engine, row.row(), "0 KB", WindowScale{1, scale}));
  }
}

TEST(LayoutLabel, RoundsTheTextWidthUpButNotTheNameWidth) {
  // A row 20.5 high: label font 13, name font 15.5. The 26-character name is 201.5 wide and
  // ends, with the gap, at 33 + 201.5 + 9 = 243.5. "0 KB." is 32.5 wide, taken as 33.
  struct Case {
    double columnWidth;
    bool fits;
  };
  // Column 303.25: the label starts at 276.25 - 33 = 243.25, before the name's end (an
  // unrounded 32.5 would start at 243.75 and fit). Column 303.6: it starts at 243.6, after
  // the name's end (a name rounded up to 202 would end at 244).
  for (const Case& c : {Case{303.25, false}, Case{303.6, true}}) {
    SCOPED_TRACE(c.columnWidth);
    FakeTextEngine engine;
    OrdinaryRow row;
    row.frame.height = 20.5;
    row.column.width = row.clip.width = c.columnWidth;
    row.name = std::string(26, 'n');
    EXPECT_EQ(layoutLabel(engine, row.row(), "0 KB.").has_value(), c.fits);
  }
}

// Each fit test at its boundary: `fits` passes exactly at the limit, `fails` is just past it.
TEST(LayoutLabel, EachFitTestPassesAtItsLimitAndFailsJustPastIt) {
  struct Case {
    const char* what;
    void (*fits)(OrdinaryRow&);
    void (*fails)(OrdinaryRow&);
  };
  const Case cases[] = {
      // Column 175: right 148, left 122; a 10-character name ends at 33 + 80 + 9 = 122.
      {"label starts after the name and the gap",
       [](OrdinaryRow& r) {
         r.column.width = r.clip.width = 175;
         r.name = std::string(10, 'n');
       },
       [](OrdinaryRow& r) {
         r.column.width = r.clip.width = 175;
         r.name = std::string(11, 'n');
       }},
      // Column 95: right 68, left 42 = 33 + 9 with no name at all.
      {"an empty name still keeps the gap",
       [](OrdinaryRow& r) {
         r.column.width = r.clip.width = 95;
         r.name = "";
       },
       [](OrdinaryRow& r) {
         r.column.width = r.clip.width = 95;
         r.name = "n";
       }},
      {"label starts 3 points inside the clip",
       [](OrdinaryRow& r) {
         r.clip = Rect{244, 0, 56, 600};
       },
       [](OrdinaryRow& r) {
         r.clip = Rect{244.5, 0, 55.5, 600};
       }},
      {"label ends 2 points inside the clip", [](OrdinaryRow& r) { r.clip.width = 275; },
       [](OrdinaryRow& r) { r.clip.width = 274.9; }},
      // Row centre 111, font 13: the label spans 104.5 to 117.5.
      {"upper half inside the clip",
       [](OrdinaryRow& r) {
         r.clip = Rect{0, 104.5, 300, 100};
       },
       [](OrdinaryRow& r) {
         r.clip = Rect{0, 104.6, 300, 100};
       }},
      {"lower half inside the clip",
       [](OrdinaryRow& r) {
         r.clip = Rect{0, 0, 300, 117.5};
       },
       [](OrdinaryRow& r) {
         r.clip = Rect{0, 0, 300, 117.4};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTextEngine engine;
    OrdinaryRow fitting;
    c.fits(fitting);
    EXPECT_TRUE(layoutLabel(engine, fitting.row(), "0 KB"));
    OrdinaryRow failing;
    c.fails(failing);
    EXPECT_FALSE(layoutLabel(engine, failing.row(), "0 KB"));
  }
}

TEST(LayoutLabel, UsesTheRowCentreAndTheFontSizeForTheVerticalTests) {
  // A clip 13 points high around the centre of a 22-point row holds a 13-point label, even
  // though the row and the measured text (16.25 high) are taller.
  FakeTextEngine engine;
  OrdinaryRow row;
  row.clip = Rect{0, 104.5, 300, 13};
  EXPECT_EQ(layoutLabel(engine, row.row(), "0 KB"), (Label{"0 KB", 273, 111, 13}));
}

TEST(LayoutLabel, FavouritesEndAtTheTitleAndMeasureTheNameInMedium) {
  struct Case {
    const char* what;
    Rect title;
    double right;
    double nameFont;  // ceil(title height × 0.84), medium weight
  };
  // Sidebar 200 wide: at most 180.
  for (const Case& c : {Case{"title ends before the inset", Rect{40, 200, 80, 16}, 120, 14},
                        Case{"title reaches past the inset", Rect{40, 200, 170, 16}, 180, 14},
                        Case{"a title 12 high", Rect{40, 202, 80, 12}, 120, 11},      // 10.08
                        Case{"a title 25 high", Rect{40, 196, 120, 25}, 160, 21}}) {  // 21
    SCOPED_TRACE(c.what);
    FakeTextEngine engine;
    const Rect sidebar{0, 0, 200, 600};
    const LabelRow row{"Music", Rect{0, 198, 200, 20}, sidebar, sidebar, c.title};
    EXPECT_EQ(layoutLabel(engine, row, "0 KB"), (Label{"0 KB", c.right, 208, 13}));
    ASSERT_EQ(engine.measured.size(), 2u);
    EXPECT_EQ(engine.measured[1].text, "Music");
    EXPECT_EQ(
        engine.measured[1].attributes,
        (TextAttributes{Font{FontFamily::system, c.nameFont, FontWeight::medium}, std::nullopt}));
  }
}

TEST(LayoutLabel, FavouriteNameStartsAtTheTitle) {
  // Title from 40: "Music" at 14 points is 35 wide and ends, with the gap, at 84; the label
  // ends at 120. Five characters (33 wide) fit, six (39, from 81) do not, though they would
  // if the name started 33 points into the sidebar as in a column.
  FakeTextEngine engine;
  const Rect sidebar{0, 0, 200, 600};
  const LabelRow row{"Music", Rect{0, 198, 200, 20}, sidebar, sidebar, Rect{40, 200, 80, 16}};
  EXPECT_TRUE(layoutLabel(engine, row, "12 KB"));
  EXPECT_FALSE(layoutLabel(engine, row, "123 KB"));
}

TEST(LayoutLabel, NaNAnywhereInTheUsedGeometryGivesNoLabel) {
  struct Case {
    const char* what;
    void (*spoil)(OrdinaryRow&);
  };
  const Case cases[] = {
      {"row height", [](OrdinaryRow& r) { r.frame.height = kNaN; }},
      {"row top", [](OrdinaryRow& r) { r.frame.y = kNaN; }},
      {"column width", [](OrdinaryRow& r) { r.column.width = kNaN; }},
      {"column left", [](OrdinaryRow& r) { r.column.x = kNaN; }},
      {"clip left", [](OrdinaryRow& r) { r.clip.x = kNaN; }},
      {"clip height", [](OrdinaryRow& r) { r.clip.height = kNaN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTextEngine engine;
    OrdinaryRow row;
    c.spoil(row);
    EXPECT_FALSE(layoutLabel(engine, row.row(), "0 KB"));
  }
  // A favourite whose title is NaN on the right does not fall back to the sidebar's inset.
  FakeTextEngine engine;
  const Rect sidebar{0, 0, 200, 600};
  const LabelRow favourite{"Music", Rect{0, 198, 200, 20}, sidebar, sidebar,
                           Rect{40, 200, kNaN, 16}};
  EXPECT_FALSE(layoutLabel(engine, favourite, "0 KB"));
}

TEST(LabelEquality, ComparesEveryFieldAndNaNEqualsNothing) {
  const Label base{"12 KB", 40, 12, 13};
  EXPECT_EQ(base, (Label{"12 KB", 40, 12, 13}));
  for (const Label& other :
       {Label{"12 KB ", 40, 12, 13}, Label{"12 KB", 40.5, 12, 13}, Label{"12 KB", 40, 12.5, 13},
        Label{"12 KB", 40, 12, 12}, Label{"12 KB", 40, 12, 13, true}}) {
    SCOPED_TRACE(other.text);
    EXPECT_NE(base, other);
  }
  for (const Label& withNaN :
       {Label{"12 KB", kNaN, 12, 13}, Label{"12 KB", 40, kNaN, 13}, Label{"12 KB", 40, 12, kNaN}}) {
    const Label copy = withNaN;
    EXPECT_NE(withNaN, copy);
  }
}

TEST(LabelEquality, ListsAreEqualInOrderOnly) {
  const Label a{"1 KB", 40, 12, 13};
  const Label b{"2 KB", 40, 36, 13};
  const std::vector<Label> list{a, b};
  EXPECT_EQ(list, (std::vector<Label>{a, b}));
  EXPECT_NE(list, (std::vector<Label>{b, a}));
  EXPECT_NE(list, (std::vector<Label>{a}));
  EXPECT_NE((std::vector<Label>{Label{"1 KB", kNaN, 12, 13}}),
            (std::vector<Label>{Label{"1 KB", kNaN, 12, 13}}));
}

struct DrawLabelsTest : ::testing::Test {
  FakeTextEngine engine;
  testing::FakeDrawingContext context;
  // At 13 points "12 KB" is 32.5 wide and 16.25 high: drawn in (7.5, 3.875, 32.5, 16.25).
  const Label first{"12 KB", 40, 12, 13};
  // At 10 points "3 MB" is 20 wide and 12.5 high: drawn in (20, 29.75, 20, 12.5).
  const Label second{"3 MB", 40, 36, 10};
};

TEST_F(DrawLabelsTest, DrawsEachLabelRightAlignedAndCentredInTheLabelStyle) {
  drawLabels(engine, context, {first, second}, Rect{0, 0, 44, 48});
  EXPECT_EQ(engine.drawn, (std::vector<FakeTextEngine::Drawn>{
                              {"12 KB", labelAttributes(13), Rect{7.5, 3.875, 32.5, 16.25}},
                              {"3 MB", labelAttributes(10), Rect{20, 29.75, 20, 12.5}},
                          }));
}

// Same place and font, the colour for text on the selection instead of the secondary one.
TEST_F(DrawLabelsTest, DrawsASelectedRowsLabelInTheSelectedColour) {
  Label selected = first;
  selected.selected = true;
  drawLabels(engine, context, {selected, second}, Rect{0, 0, 44, 48});
  TextAttributes onSelection = labelAttributes(13);
  onSelection.foreground = TextColor::selectedSecondaryLabel;
  EXPECT_EQ(drawnLabelAttributes(selected), onSelection);
  EXPECT_EQ(drawnLabelAttributes(second), labelAttributes(10));
  EXPECT_EQ(engine.drawn, (std::vector<FakeTextEngine::Drawn>{
                              {"12 KB", onSelection, Rect{7.5, 3.875, 32.5, 16.25}},
                              {"3 MB", labelAttributes(10), Rect{20, 29.75, 20, 12.5}},
                          }));
}

TEST_F(DrawLabelsTest, DrawsOnlyLabelsThatOverlapTheDirtyRectangleAndThoseWhole) {
  struct Case {
    const char* what;
    Rect dirty;
    std::vector<std::string> drawn;
  };
  for (const Case& c : {
           Case{"a corner of the first", Rect{38, 18, 10, 10}, {"12 KB"}},
           Case{"a sliver of the second", Rect{0, 42, 44, 0.1}, {"3 MB"}},
           Case{"touching the first's bottom edge only", Rect{0, 20.125, 19, 5}, {}},
           Case{"between them", Rect{0, 21, 44, 8}, {}},
       }) {
    SCOPED_TRACE(c.what);
    engine.drawn.clear();
    drawLabels(engine, context, {first, second}, c.dirty);
    std::vector<std::string> texts;
    for (const auto& drawn : engine.drawn) {
      texts.push_back(drawn.text);
      EXPECT_GT(drawn.rect.width, 0) << "drawn whole, not cut to the dirty rectangle";
    }
    EXPECT_EQ(texts, c.drawn);
  }
}

TEST_F(DrawLabelsTest, AnEmptyListDrawsNothing) {
  drawLabels(engine, context, {}, Rect{0, 0, 100, 100});
  EXPECT_TRUE(engine.drawn.empty());
  EXPECT_TRUE(engine.measured.empty());
}

}  // namespace
}  // namespace dapplin
