#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"

namespace dapplin {
namespace {

// Properties of the real engine that the label layout relies on. Exact widths belong to the
// font, so only relations between them are asserted.
struct PangoTextEngineTest : ::testing::Test {
  PangoTextEngine engine;
};

TEST_F(PangoTextEngineTest, DigitsHaveEqualWidthsInTheLabelFont) {
  for (const double size : {9.0, 11.0, 13.0}) {
    SCOPED_TRACE(size);
    const double zero = engine.measure("0", labelAttributes(size)).width;
    EXPECT_GT(zero, 0);
    for (char digit = '1'; digit <= '9'; ++digit) {
      EXPECT_DOUBLE_EQ(engine.measure(std::string(1, digit), labelAttributes(size)).width, zero)
          << digit;
    }
    EXPECT_DOUBLE_EQ(engine.measure("111.1 MB", labelAttributes(size)).width,
                     engine.measure("888.8 MB", labelAttributes(size)).width);
  }
}

TEST_F(PangoTextEngineTest, WidthsAndHeightsGrowWithThePointSize) {
  for (const FontFamily family : {FontFamily::system, FontFamily::systemTabularDigits}) {
    Size previous{0, 0};
    for (double size = 9; size <= 16; size += 0.5) {
      SCOPED_TRACE(size);
      const Size measured =
          engine.measure("12.3 MB", TextAttributes{Font{family, size, FontWeight::regular}, {}});
      EXPECT_GT(measured.width, previous.width);
      EXPECT_GT(measured.height, previous.height);
      // One point is one pixel: a line is about as high as its font, and not hinted to whole
      // pixels (the widths scale with the size).
      EXPECT_NEAR(measured.height / size, 1.2, 0.2);
      previous = measured;
    }
    const double at10 =
        engine.measure("12.3 MB", {Font{family, 10, FontWeight::regular}, {}}).width;
    const double at13 =
        engine.measure("12.3 MB", {Font{family, 13, FontWeight::regular}, {}}).width;
    EXPECT_NEAR(at13 / at10, 1.3, 0.01);
  }
}

TEST_F(PangoTextEngineTest, MeasuresOneLineWhateverTheText) {
  const TextAttributes style = labelAttributes(13);
  const Size oneLine = engine.measure("ab", style);
  EXPECT_DOUBLE_EQ(engine.measure("a\nb", style).height, oneLine.height);
  EXPECT_GT(engine.measure("\xE2\x89\xA5 12 KB", style).width,  // "≥ 12 KB"
            engine.measure("12 KB", style).width);
  EXPECT_EQ(engine.measure("", style).width, 0);
  // Bytes that are not UTF-8 still measure, as replacement characters.
  EXPECT_GT(engine.measure("ab\xFF\xFE", style).width, oneLine.width);
}

// A 20-point row of a 220-point column: 13-point label ending at 193, name from 33 in a
// 15-point font. The probe text is about 30 points wide.
TEST_F(PangoTextEngineTest, TheProbeFitsBesideAnOrdinaryNameInATypicalRow) {
  const Rect column{0, 0, 220, 600};
  const Rect frame{0, 100, 220, 20};
  const std::optional<Label> label =
      layoutLabel(engine, LabelRow{"Documents", frame, column, column, std::nullopt}, "0 KB");
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, (Label{"0 KB", 193, 110, 13}));
  const double probe = engine.measure("0 KB", labelAttributes(13)).width;
  EXPECT_GT(probe, 20);
  EXPECT_LT(probe, 40);

  EXPECT_FALSE(layoutLabel(
      engine, LabelRow{"Photographs from the summer", frame, column, column, std::nullopt},
      "0 KB"));
}

}  // namespace
}  // namespace dapplin
