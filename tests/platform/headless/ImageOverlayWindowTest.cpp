#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Dapplin/overlay/SizeOverlay.hpp"
#include "Dapplin/platform/headless/ImageOverlayWindow.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "tests/support/FakeOverlayWindow.hpp"

namespace dapplin {
namespace {

// Reads the premultiplied ARGB32 pixels of a Cairo image.
struct Pixels {
  explicit Pixels(cairo_surface_t* surface)
      : data(cairo_image_surface_get_data(surface)),
        stride(cairo_image_surface_get_stride(surface)),
        width(cairo_image_surface_get_width(surface)),
        height(cairo_image_surface_get_height(surface)) {}
  std::uint32_t at(int x, int y) const {
    return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  }
  int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }

  const unsigned char* data;
  int stride;
  int width;
  int height;
};

// The smallest pixel box holding every pixel with any alpha; empty when there is none.
struct Ink {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;  // inclusive
  bool any() const { return maxX >= 0; }
  double centerY() const { return (minY + maxY + 1) / 2.0; }
};

Ink inkOf(const Pixels& pixels) {
  Ink ink;
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      if (pixels.alpha(x, y) == 0) continue;
      ink.minX = std::min(ink.minX, x);
      ink.maxX = std::max(ink.maxX, x);
      ink.minY = std::min(ink.minY, y);
      ink.maxY = std::max(ink.maxY, y);
    }
  }
  return ink;
}

// Relative luminance and contrast ratio of sRGB colours (components 0 .. 1), as accessibility
// guidelines define them: 1 for equal colours, 21 for black on white.
struct Srgb {
  double red, green, blue;
};

double luminance(const Srgb& colour) {
  const auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double contrast(const Srgb& a, const Srgb& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The premultiplied pixel laid over an opaque background.
Srgb over(std::uint32_t pixel, const Srgb& background) {
  const double alpha = (pixel >> 24) / 255.0;
  const auto channel = [&](int shift, double under) {
    return ((pixel >> shift) & 0xFF) / 255.0 + (1 - alpha) * under;
  };
  return Srgb{channel(16, background.red), channel(8, background.green),
              channel(0, background.blue)};
}

// The overlay with the real text engine drawing into an image; the primary screen is 1080
// points high.
struct ImageOverlayWindowTest : ::testing::Test {
  ImageOverlayWindow window;
  SimulatedScreens screens{Rect{0, 0, 1920, 1080}};
  PangoTextEngine engine;
  SizeOverlay overlay{window, screens, engine};
};

TEST_F(ImageOverlayWindowTest, GlyphsAreRightAlignedAndCentredAndAllElseIsTransparent) {
  const Label label{"1.23 GB", 500, 300.5, 13};
  overlay.show({label}, 42);
  EXPECT_TRUE(window.isVisible());

  cairo_surface_t* image = window.image();
  ASSERT_NE(image, nullptr);
  const Rect frame = window.frame();
  const Pixels pixels(image);
  ASSERT_EQ(pixels.width, static_cast<int>(frame.width));
  ASSERT_EQ(pixels.height, static_cast<int>(frame.height));

  // The label in panel pixels: the panel's top edge is 1080 − frame.maxY from the top.
  const double right = label.right - frame.x;
  const double centerY = label.centerY - (1080 - frame.maxY());
  const Size text = engine.measure(label.text, labelAttributes(label.fontSize));

  const Ink ink = inkOf(pixels);
  ASSERT_TRUE(ink.any());
  // The last glyph's ink ends at the right edge, less its side bearing of a pixel or two.
  EXPECT_LE(ink.maxX + 1, right + 1);
  EXPECT_GE(ink.maxX + 1, right - 3);
  EXPECT_NEAR(ink.minX, right - text.width, 3);
  // Digits and capitals sit around the middle of the line box.
  EXPECT_NEAR(ink.centerY(), centerY, 1.5);

  // Nothing outside the text rectangle (give or take a pixel of anti-aliasing) is painted.
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const bool inText = x >= right - text.width - 1 && x < right + 1 &&
                          y >= centerY - text.height / 2 - 1 && y < centerY + text.height / 2 + 1;
      if (!inText) {
        ASSERT_EQ(pixels.alpha(x, y), 0) << x << "," << y;
      }
    }
  }

  // The most opaque pixel has the secondary-label grey.
  std::uint32_t darkest = 0;
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      if (pixels.alpha(x, y) > static_cast<int>(darkest >> 24)) darkest = pixels.at(x, y);
    }
  }
  const double alpha = (darkest >> 24) / 255.0;
  const double red = ((darkest >> 16) & 0xFF) / 255.0 / alpha;
  EXPECT_NEAR(alpha, kSecondaryLabelColor.alpha, 0.02);
  EXPECT_NEAR(red, kSecondaryLabelColor.red, 0.03);
  EXPECT_EQ((darkest >> 16) & 0xFF, darkest & 0xFF) << "grey, not coloured";
}

// A selected row is painted in the file manager's selection colour: the ordinary grey all but
// vanishes on it, the selected-row colour stands out from it as the grey does from a white
// row. Measured over GTK's usual selection blue (Adwaita, 53 132 228) and a white row.
TEST_F(ImageOverlayWindowTest, ASelectedLabelReadsOnTheSelectionColour) {
  const Label plain{"1.23 GB", 500, 300, 13};
  const Label selected{"1.23 GB", 500, 324, 13, true};
  overlay.show({plain, selected}, 42);
  ASSERT_NE(window.image(), nullptr);
  const Pixels pixels(window.image());
  const double top = 1080 - window.frame().maxY();
  const Srgb selection{53 / 255.0, 132 / 255.0, 228 / 255.0};
  const Srgb white{1, 1, 1};

  struct Band {
    double contrastOnSelection = 1;
    double contrastOnWhite = 1;
    std::uint32_t mostOpaque = 0;
  };
  const auto measure = [&](const Label& label) {
    Band band;
    const int from = static_cast<int>(label.centerY - top - 10);
    for (int y = std::max(from, 0); y < std::min(from + 20, pixels.height); ++y) {
      for (int x = 0; x < pixels.width; ++x) {
        const std::uint32_t pixel = pixels.at(x, y);
        band.contrastOnSelection =
            std::max(band.contrastOnSelection, contrast(over(pixel, selection), selection));
        band.contrastOnWhite = std::max(band.contrastOnWhite, contrast(over(pixel, white), white));
        if ((pixel >> 24) > (band.mostOpaque >> 24)) band.mostOpaque = pixel;
      }
    }
    return band;
  };
  const Band plainBand = measure(plain);
  const Band selectedBand = measure(selected);

  // The unselected look is unchanged: the grey, about 3:1 on white, barely there on blue.
  const double plainAlpha = (plainBand.mostOpaque >> 24) / 255.0;
  EXPECT_NEAR(((plainBand.mostOpaque >> 16) & 0xFF) / 255.0 / plainAlpha, kSecondaryLabelColor.red,
              0.03);
  EXPECT_GT(plainBand.contrastOnWhite, 2.9);
  EXPECT_LT(plainBand.contrastOnSelection, 1.2);

  // The selected label: white at the same opacity, at least as legible on the blue as the
  // grey is on white.
  const std::uint32_t core = selectedBand.mostOpaque;
  const double alpha = (core >> 24) / 255.0;
  EXPECT_NEAR(alpha, kSelectedSecondaryLabelColor.alpha, 0.02);
  for (const int shift : {16, 8, 0}) {
    EXPECT_NEAR(((core >> shift) & 0xFF) / 255.0 / alpha, 1.0, 0.03) << shift;
  }
  EXPECT_GE(selectedBand.contrastOnSelection, 3.0);
  EXPECT_GE(selectedBand.contrastOnSelection, plainBand.contrastOnWhite);
}

TEST_F(ImageOverlayWindowTest, ARedrawClearsTheOldGlyphs) {
  // The lower label keeps the panel's frame; the upper one gets a shorter text, so the panel
  // is redrawn in place rather than made anew.
  const Label lower{"888.88 GB", 500, 324, 13};
  overlay.show({Label{"888.88 GB", 500, 300, 13}, lower}, 42);
  ASSERT_NE(window.image(), nullptr);
  const Rect frame = window.frame();
  overlay.show({Label{"1 KB", 500, 300, 13}, lower}, 42);
  ASSERT_EQ(window.frame(), frame);

  const Pixels pixels(window.image());
  const double top = 1080 - frame.maxY();
  const double right = 500 - frame.x;
  const double shortLeft = right - engine.measure("1 KB", labelAttributes(13)).width;
  int upperInk = 0;
  for (int y = static_cast<int>(300 - top - 10); y < static_cast<int>(300 - top + 10); ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      if (pixels.alpha(x, y) == 0) continue;
      ++upperInk;
      ASSERT_GE(x, shortLeft - 1) << "a pixel of the old text is left at " << x << "," << y;
    }
  }
  EXPECT_GT(upperInk, 0);

  // Drawing again from clear pixels gives the same image: glyphs do not darken.
  const std::vector<std::uint32_t> before(
      reinterpret_cast<const std::uint32_t*>(pixels.data),
      reinterpret_cast<const std::uint32_t*>(pixels.data + pixels.stride * pixels.height));
  window.setNeedsDisplay();
  const Pixels again(window.image());
  const std::vector<std::uint32_t> after(
      reinterpret_cast<const std::uint32_t*>(again.data),
      reinterpret_cast<const std::uint32_t*>(again.data + again.stride * again.height));
  EXPECT_EQ(after, before);
}

TEST_F(ImageOverlayWindowTest, CompositesOntoAnotherSurfaceOnlyWhileVisible) {
  overlay.show({Label{"12 KB", 100, 50, 13}}, 42);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
  cairo_t* cairo = cairo_create(target);
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);

  const auto darkPixels = [&] {
    cairo_surface_flush(target);
    const Pixels pixels(target);
    int count = 0;
    for (int y = 0; y < pixels.height; ++y) {
      for (int x = 0; x < pixels.width; ++x) count += (pixels.at(x, y) & 0xFF) < 0xC0;
    }
    return count;
  };
  overlay.hide();
  window.compositeOnto(cairo, 0, 0);
  EXPECT_EQ(darkPixels(), 0);
  overlay.show({Label{"12 KB", 100, 50, 13}}, 42);
  const Rect frame = window.frame();
  window.compositeOnto(cairo, frame.x, 1080 - frame.maxY());
  EXPECT_GT(darkPixels(), 10);

  cairo_destroy(cairo);
  cairo_surface_destroy(target);
}

TEST_F(ImageOverlayWindowTest, WritesAPngOfTheContent) {
  EXPECT_FALSE(window.writePng("/nonexistent-folder/overlay.png")) << "no image yet";
  overlay.show({Label{"12 KB", 100, 50, 13}}, 42);
  char path[] = "/tmp/dapplin-overlay-XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  ASSERT_TRUE(window.writePng(path));
  cairo_surface_t* read = cairo_image_surface_create_from_png(path);
  EXPECT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(read), static_cast<int>(window.frame().width));
  EXPECT_EQ(cairo_image_surface_get_height(read), static_cast<int>(window.frame().height));
  cairo_surface_destroy(read);
  unlink(path);
  EXPECT_FALSE(window.writePng("/nonexistent-folder/overlay.png"));
}

TEST(ImageOverlayWindow, HasNoImageWithoutArea) {
  ImageOverlayWindow window;
  EXPECT_EQ(window.image(), nullptr);
  window.setFrame(Rect{0, 0, 40, 0});
  EXPECT_EQ(window.image(), nullptr);
  window.setFrame(Rect{0, 0, 1e9, 24});
  EXPECT_EQ(window.image(), nullptr);
  window.setFrame(Rect{0, 0, 40, 24});
  ASSERT_NE(window.image(), nullptr);
  EXPECT_EQ(inkOf(Pixels(window.image())).any(), false) << "no callback: transparent";
}

}  // namespace
}  // namespace dapplin
