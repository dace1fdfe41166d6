#pragma once

#include <memory>

#include "Dapplin/platform/TextEngine.hpp"
#include "Dapplin/platform/pango/TextColors.hpp"

typedef struct _PangoContext PangoContext;

namespace dapplin {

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
