#pragma once

#include <memory>

#include "Dapplin/platform/TextEngine.hpp"

typedef struct _PangoContext PangoContext;

namespace dapplin {

// The colour of secondary-label text: a mid-grey, partly transparent, that reads on light
// and on dark windows. Components are straight (not premultiplied) RGBA in 0 .. 1.
struct Rgba {
  double red;
  double green;
  double blue;
  double alpha;
};
inline constexpr Rgba kSecondaryLabelColor{0.5, 0.5, 0.5, 0.85};

// The colour of secondary-label text on a selected row. File managers paint a selected row
// in a saturated or dark selection colour with white text (the usual GTK theme, Adwaita:
// blue 53,132,228), on which the grey above all but vanishes (about 1.1:1). As toolkits do
// for lesser text on a selection, this is the selection's text colour, white, made a little
// fainter with the ordinary colour's opacity: about 3.2:1 on that blue, no less than the
// ordinary label's 3.1:1 on a white row, and a step below the row's own name (3.8:1). The
// window system tells nothing of another program's theme, so the colour is fixed; a theme
// with a pale selection and dark text would want the grey instead.
inline constexpr Rgba kSelectedSecondaryLabelColor{1, 1, 1, 0.85};

// Gives a Pango context the engine's settings: 72 dpi, unhinted metrics, unrounded glyph
// positions, grey antialiasing. Anything that draws text which must line up with what the
// engine measured (the simulated window's picture) uses the same settings.
void applyTextEngineSettings(PangoContext* context);

// Implements TextEngine with Pango over Cairo: fontconfig's "sans-serif" (DejaVu Sans on a
// bare Debian), the OpenType "tnum" feature for tabular digits, weight 500 for medium, and
// a resolution of 72 dpi so that one point is one pixel. Glyph positions and metrics are not
// hinted or rounded, so widths are fractional and grow smoothly with the point size. Draws
// into CairoDrawingContext only. Main thread only.
class PangoTextEngine final : public TextEngine {
 public:
  PangoTextEngine();
  ~PangoTextEngine() override;

  Size measure(std::string_view text, const TextAttributes& attributes) override;
  void draw(DrawingContext& context, std::string_view text, const TextAttributes& attributes,
            const Rect& rect) override;

 private:
  struct Pango;
  std::unique_ptr<Pango> pango;
};

}  // namespace dapplin
