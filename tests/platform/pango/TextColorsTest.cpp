#include <cairo.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/platform/pango/CairoDrawingContext.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "Dapplin/platform/pango/TextColors.hpp"

namespace dapplin {
namespace {

Rgba rgb(unsigned value) {
  return Rgba{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
              1};
}

TEST(TextColors, ContrastRatiosAreThoseOfTheUsualDefinition) {
  EXPECT_NEAR(contrastRatio(rgb(0x000000), rgb(0xFFFFFF)), 21, 1e-9);
  EXPECT_NEAR(contrastRatio(rgb(0xFFFFFF), rgb(0x000000)), 21, 1e-9);
  EXPECT_NEAR(contrastRatio(rgb(0x777777), rgb(0xFFFFFF)), 4.48, 0.01);
  EXPECT_NEAR(contrastRatio(rgb(0x3584E4), rgb(0x3584E4)), 1, 1e-9);
  // The ordinary label over white: the light theme's own 3.1:1.
  EXPECT_NEAR(lightRowContrast(), 3.1, 0.05);
  EXPECT_EQ(over(Rgba{1, 0, 0, 0.5}, rgb(0x0000FF)), (Rgba{0.5, 0, 0.5, 1}));
}

// The colour a label is drawn in over the rows of the usual themes: a light theme's rows
// keep the fixed colours; a dark theme's rows and a selection get a grey that reads at
// least as well as the label on white, at 4.5:1 where the side allows it.
TEST(TextColors, EachRowGetsAColourThatReadsAtLeastAsWellAsOnALightRow) {
  struct Case {
    const char* what;
    unsigned background;
    bool selected;
    std::optional<Rgba> fixed;  // the fixed colour is kept
    double contrast;            // at least, when it is not
    bool lighter;               // the colour is lighter than the row
  };
  const Case cases[] = {
      {"white (Adwaita's list)", 0xFFFFFF, false, kSecondaryLabelColor, 0, false},
      {"an off-white sidebar", 0xF6F5F4, false, kSecondaryLabelColor, 0, false},
      {"Adwaita-dark's list", 0x2D2D2D, false, std::nullopt, 4.5, true},
      {"Adwaita-dark's sidebar", 0x353535, false, std::nullopt, 4.5, true},
      {"black", 0x000000, false, std::nullopt, 4.5, true},
      {"a mid-grey row: the darker side has more room", 0x777777, false, std::nullopt, 4.5, false},
      {"a light grey the fixed grey no longer reads on", 0xC8C8C8, false, std::nullopt, 4.5, false},
      {"Adwaita's selection: white is as far as it goes", 0x3584E4, true, std::nullopt, 3.7, true},
      {"Adwaita-dark's selection", 0x15539E, true, std::nullopt, 4.5, true},
      {"a pale selection with dark text", 0xC0D8F0, true, std::nullopt, 4.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rgba background = rgb(c.background);
    const TextColor color =
        c.selected ? TextColor::selectedSecondaryLabel : TextColor::secondaryLabel;
    const Rgba chosen = labelColor(color, background);
    if (c.fixed) {
      EXPECT_EQ(chosen, *c.fixed);
      EXPECT_GE(contrastRatio(over(chosen, background), background), 0.9 * lightRowContrast());
      continue;
    }
    EXPECT_EQ(chosen.alpha, 1);
    EXPECT_EQ(chosen.red, chosen.green);
    EXPECT_EQ(chosen.green, chosen.blue);
    const double contrast = contrastRatio(chosen, background);
    EXPECT_GE(contrast, c.contrast);
    EXPECT_GE(contrast, lightRowContrast());
    EXPECT_EQ(relativeLuminance(chosen) > relativeLuminance(background), c.lighter);
    // Dim text: no farther than it must be, where the side leaves room.
    if (c.contrast == kLabelContrast) {
      EXPECT_LT(contrast, kLabelContrast + 0.2);
    }
  }
  // Without a background the fixed colours.
  EXPECT_EQ(labelColor(TextColor::secondaryLabel, std::nullopt), kSecondaryLabelColor);
  EXPECT_EQ(labelColor(TextColor::selectedSecondaryLabel, std::nullopt),
            kSelectedSecondaryLabelColor);
}

// The engine draws a label in the colour chosen for what the context says lies below it,
// and asks about the label's own rectangle.
TEST(TextColors, TheEngineDrawsInTheColourChosenForTheSampledBackground) {
  PangoTextEngine engine;
  struct Case {
    const char* what;
    std::optional<Rgba> below;
  };
  for (const Case& c : {Case{"no sampler's answer", std::nullopt}, Case{"dark", rgb(0x2D2D2D)},
                        Case{"white", rgb(0xFFFFFF)}}) {
    SCOPED_TRACE(c.what);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 80, 30);
    cairo_t* cairo = cairo_create(surface);
    std::optional<Rect> asked;
    CairoDrawingContext context(cairo, [&](const Rect& rect) {
      asked = rect;
      return c.below;
    });
    const Label label{"888 MB", 70, 15, 13};
    drawLabels(engine, context, {label}, Rect{0, 0, 80, 30});
    cairo_destroy(cairo);
    cairo_surface_flush(surface);
    // The most opaque pixel carries the colour itself (premultiplied in the image).
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint32_t most = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 80; ++x) {
        const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        if ((pixel >> 24) > (most >> 24)) most = pixel;
      }
    }
    cairo_surface_destroy(surface);
    const Rgba expected = labelColor(TextColor::secondaryLabel, c.below);
    const double alpha = (most >> 24) / 255.0;
    EXPECT_NEAR(alpha, expected.alpha, 0.02);
    EXPECT_NEAR(((most >> 16) & 0xFF) / 255.0 / alpha, expected.red, 0.03);
    ASSERT_TRUE(asked);
    const Size size = engine.measure(label.text, labelAttributes(13));
    EXPECT_NEAR(asked->maxX(), 70, 1e-9);
    EXPECT_NEAR(asked->width, size.width, 1e-9);
    EXPECT_NEAR(asked->midY(), 15, 1e-9);
  }
}

}  // namespace
}  // namespace dapplin
