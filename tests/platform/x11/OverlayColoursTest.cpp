// The colours of labels on the X11 overlay, measured on screenshots of a private desktop:
// on a white, a dark and a selected row, with and without a compositor, the label's ink
// stands out from the row by at least the light theme's own contrast, and without a
// compositor the shaped pixels are blended over the row (nothing darker than the label).
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "Dapplin/platform/pango/TextColors.hpp"
#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "Dapplin/platform/x11/X11OverlayWindow.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::VirtualDesktop;

constexpr double kDeadline = 10;
constexpr int kScreenHeight = 800;
// The overlay's frame in top-left coordinates, over the middle of the row's window.
constexpr Rect kOverlay{300, 250, 100, 30};

Rgba rgb(std::uint32_t value) {
  return Rgba{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
              1};
}

// A screenshot's "#RRGGBB".
Rgba parsed(const std::string& colour) {
  return rgb(static_cast<std::uint32_t>(std::strtoul(colour.c_str() + 1, nullptr, 16)));
}

// What a screenshot of a label shows: the row's colour (the most common pixel) and the
// contrast of the label's most distinct pixel against it, and of its least distinct one
// on the side of the label's colour.
struct Measured {
  Rgba background{0, 0, 0, 1};
  double contrast = 1;
  // Pixels darker than the row where the label is lighter (or lighter where it is darker):
  // an edge not blended over the row.
  int wrongSide = 0;
  // Pixels farther from the row than the label's own colour.
  int beyondLabel = 0;
};

Measured measure(const std::vector<std::string>& pixels, const Rgba& label) {
  Measured result;
  std::map<std::string, int> counts;
  for (const auto& pixel : pixels) ++counts[pixel];
  const auto most =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == counts.end()) return result;
  result.background = parsed(most->first);
  const double rowLuminance = relativeLuminance(result.background);
  const double labelContrast = contrastRatio(label, result.background);
  const bool lighter = relativeLuminance(label) > rowLuminance;
  for (const auto& pixel : pixels) {
    const Rgba colour = parsed(pixel);
    const double contrast = contrastRatio(colour, result.background);
    result.contrast = std::max(result.contrast, contrast);
    const double luminance = relativeLuminance(colour);
    if (contrast > 1.05 && (luminance > rowLuminance) != lighter) ++result.wrongSide;
    if (contrast > labelContrast * 1.05) ++result.beyondLabel;
  }
  return result;
}

class OverlayColoursTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = VirtualDesktop::start({});
    skipReason = started.skipReason.value_or("");
    failure = started.error.value_or("");
    desktop = std::move(started.desktop);
  }
  static void TearDownTestSuite() { desktop.reset(); }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_TRUE(failure.empty()) << failure;
    x11 = X11Desktop::open(nullptr, nullptr, [] {});
    ASSERT_TRUE(x11);
    overlay = x11->makeOverlayWindow();
    window = dynamic_cast<x11::X11OverlayWindow*>(overlay.get());
    ASSERT_TRUE(window);
    overlay->setFrame(
        Rect{kOverlay.x, kScreenHeight - kOverlay.maxY(), kOverlay.width, kOverlay.height});
  }

  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  static inline std::unique_ptr<VirtualDesktop> desktop;
  static inline std::string skipReason;
  static inline std::string failure;
  std::unique_ptr<X11Desktop> x11;
  std::unique_ptr<OverlayWindow> overlay;
  x11::X11OverlayWindow* window = nullptr;
  PangoTextEngine engine;
};

TEST_F(OverlayColoursTest, LabelsReadOnEveryRowWithAndWithoutACompositor) {
  struct Case {
    const char* what;
    std::uint32_t row;
    bool selected;
    double contrast;  // at least, measured
  };
  // The light theme's own contrast, with a little given for the anti-aliasing of a 13-pixel
  // font, whose strokes are barely a pixel wide.
  const double light = lightRowContrast() * 0.93;
  const Case cases[] = {
      {"a white row", 0xFFFFFF, false, light},
      {"an Adwaita-dark row", 0x2D2D2D, false, std::max(light, kLabelContrast * 0.93)},
      {"a row selected in Adwaita's blue", 0x3584E4, true, light},
  };
  for (const bool compositor : {false, true}) {
    SCOPED_TRACE(compositor ? "with a compositor" : "without a compositor");
    ASSERT_TRUE(compositor ? desktop->startCompositor() : desktop->stopCompositor());
    ASSERT_TRUE(VirtualDesktop::waitUntil([&] { return window->shaped() == !compositor; },
                                          kDeadline, pump));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A name of its own: a window's log tells its id, and a name used twice would tell the
      // first window's.
      const std::string name = std::string(c.what) + (compositor ? ", composited" : ", shaped");
      const auto row = desktop->openWindow(name, 200, 150, 400, 300, false, c.row);
      ASSERT_TRUE(row);
      const Label label{"888 MB", 80, 15, 13, c.selected};
      overlay->setDrawCallback([&](DrawingContext& context, const Rect& dirty) {
        drawLabels(engine, context, {label}, dirty);
      });
      overlay->orderAbove(row->id);
      const Rgba rowColour = rgb(c.row);
      const Rgba chosen = over(
          labelColor(c.selected ? TextColor::selectedSecondaryLabel : TextColor::secondaryLabel,
                     rowColour),
          rowColour);
      Measured measured;
      // Until the row's window has drawn itself below the label and the label is drawn
      // over it (a drawing pass before then samples the desktop's background instead), and
      // a compositor that has just started paints the overlay (until then its pixels show
      // unblended).
      const bool shown = VirtualDesktop::waitUntil(
          [&] {
            // As the overlay's owner does at each showing: a window that has only just come
            // may not be in its frame yet, which leaves nothing to stand above.
            if (!overlay->isVisible()) overlay->orderAbove(row->id);
            overlay->setNeedsDisplay();
            pump();
            measured =
                measure(desktop->screenColours(
                            static_cast<int>(kOverlay.x), static_cast<int>(kOverlay.y),
                            static_cast<int>(kOverlay.width), static_cast<int>(kOverlay.height)),
                        chosen);
            return measured.background == rowColour && measured.contrast >= c.contrast &&
                   measured.wrongSide == 0 && measured.beyondLabel == 0;
          },
          kDeadline, pump);
      EXPECT_TRUE(shown) << "contrast " << measured.contrast << " on #" << std::hex << c.row
                         << std::dec << "; " << measured.wrongSide
                         << " pixels on the wrong side of the row, " << measured.beyondLabel
                         << " beyond the label's colour";
      std::printf("%s: %.2f:1\n", name.c_str(), measured.contrast);
      RecordProperty(name, std::to_string(measured.contrast));
      overlay->orderOut();
      pump();
      desktop->terminate(row->pid);
      desktop->waitFor(row->pid, kDeadline);
    }
  }
}

}  // namespace
}  // namespace dapplin
