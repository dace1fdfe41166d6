#pragma once

#include <optional>
#include <string_view>

#include "Dapplin/platform/Rect.hpp"

namespace dapplin {

// The typeface of a font: the system user-interface font, or the same font with digits of
// equal width (so that sizes in a column of labels do not jitter as their digits change).
enum class FontFamily { system, systemTabularDigits };

enum class FontWeight { regular, medium };

struct Font {
  FontFamily family = FontFamily::system;
  double pointSize = 13;
  FontWeight weight = FontWeight::regular;
  bool operator==(const Font&) const = default;
};

// Colours that the platform names rather than the program: the engine picks the actual
// value, as the window system would for its light and dark appearances.
enum class TextColor {
  // Text of lesser importance: readable on light and dark windows alike.
  secondaryLabel,
  // Text of lesser importance on a selected row, over the selection colour.
  selectedSecondaryLabel,
};

// The attributes of a run of text. A text style holds a font and, when it is meant to be
// drawn, a colour; without a colour the engine draws in its default text colour.
struct TextAttributes {
  Font font;
  std::optional<TextColor> foreground;
  bool operator==(const TextAttributes&) const = default;
};

// Where text is drawn during a drawing pass. Each engine draws only into contexts of its own
// kind (the Pango engine into a Cairo context) and draws nothing into any other.
class DrawingContext {
 public:
  DrawingContext() = default;
  DrawingContext(const DrawingContext&) = delete;
  DrawingContext& operator=(const DrawingContext&) = delete;
  virtual ~DrawingContext() = default;
};

// Measures and draws single lines of text. Real: Pango and Cairo with fontconfig's
// sans-serif font at 72 dpi, so one point is one pixel (platform/pango/PangoTextEngine).
// Tests use a fake whose widths are a fixed advance per character per point.
// Main thread only: engines keep their layout state between calls.
class TextEngine {
 public:
  TextEngine() = default;
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;
  virtual ~TextEngine() = default;

  // The width and height in points of `text` laid out on one line (line breaks do not start
  // a new line) with `attributes`; the colour plays no part. Unrounded. A font size that is
  // not a finite positive number gives a zero size.
  virtual Size measure(std::string_view text, const TextAttributes& attributes) = 0;

  // Draws `text` on one line with `attributes`, the top-left corner of its measured box at
  // the origin of `rect`, in the context's coordinates (y grows downward). Nothing is filled
  // behind the glyphs.
  virtual void draw(DrawingContext& context, std::string_view text,
                    const TextAttributes& attributes, const Rect& rect) = 0;
};

}  // namespace dapplin
