#pragma once

#include <optional>

#include "Dapplin/platform/TextEngine.hpp"

namespace dapplin {

// A colour: straight (not premultiplied) sRGB components and alpha, each in 0 .. 1.
struct Rgba {
  double red;
  double green;
  double blue;
  double alpha;
  bool operator==(const Rgba&) const = default;
};

// The colour of secondary-label text when nothing is known of what lies below it: a
// mid-grey, partly transparent, that reads on light and on dark windows (3.1:1 on white).
inline constexpr Rgba kSecondaryLabelColor{0.5, 0.5, 0.5, 0.85};

// The colour of secondary-label text on a selected row when nothing is known of what lies
// below it. File managers paint a selected row in a saturated or dark selection colour with
// white text (the usual GTK theme, Adwaita: blue 53,132,228), on which the grey above all but
// vanishes (about 1.1:1). As toolkits do for lesser text on a selection, this is the
// selection's text colour, white, made a little fainter with the ordinary colour's opacity:
// about 3.2:1 on that blue.
inline constexpr Rgba kSelectedSecondaryLabelColor{1, 1, 1, 0.85};

// The contrast a label is given where the fixed colours above do not hold (a dark theme, a
// selection): the usual least contrast for text, or as much as the lighter or darker side
// allows.
inline constexpr double kLabelContrast = 4.5;

// The relative luminance of the colour's red, green and blue (alpha ignored), 0 .. 1, as
// contrast ratios are defined on it.
double relativeLuminance(const Rgba& color);
// The contrast ratio of two opaque colours, the lighter's luminance over the darker's, each
// plus 0.05: 1 (none) to 21 (black on white).
double contrastRatio(const Rgba& a, const Rgba& b);
// `top` composited over the opaque `bottom`: an opaque colour.
Rgba over(const Rgba& top, const Rgba& bottom);
// The contrast of the ordinary label on a white row: the light theme's own, which a label
// is to reach on any row.
double lightRowContrast();

// The colour `color` stands for over the opaque `background`, as opaque as it is to be drawn:
// - on a light row (luminance at least one half) where the fixed colour, composited, reaches
//   nine tenths of lightRowContrast(), the fixed colour itself, so a light theme keeps its
//   look on its white lists and off-white sidebars;
// - anywhere else an opaque grey at kLabelContrast from the background, on the darker or the
//   lighter side: on a selected row the lighter one whenever white reaches
//   lightRowContrast() there (its name is drawn light), else the side with more room; the
//   grey goes no farther than white or black when the side has less room than that.
// Without a background, the fixed colour.
Rgba labelColor(TextColor color, const std::optional<Rgba>& background);

}  // namespace dapplin
