#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/TextEngine.hpp"

namespace dapplin {

// One size label: a single line of text right-aligned on `right` and vertically centred on
// `centerY`. Coordinates are global screen points (top-left origin, y downward) as laid out,
// or canvas points once the overlay has placed them.
//
// Equal when the texts are equal and each double is equal as a double, so a NaN is equal to
// nothing; lists of labels (std::vector<Label>) are equal element by element in order.
struct Label {
  std::string text;
  double right = 0;
  double centerY = 0;
  double fontSize = 0;
  bool operator==(const Label&) const = default;
};

// The rectangles and name of one visible row, as the label layout needs them; all in
// global screen points. Views the caller's name, which must outlive the call.
struct LabelRow {
  // The name shown in the row; the label must keep clear of it.
  std::string_view name;
  // The row's rectangle.
  Rect frame;
  // The area that holds the row (the whole column, or the visible sidebar).
  Rect column;
  // Where a label for this row may be drawn.
  Rect clip;
  // The favourite's title rectangle, present only for sidebar favourites.
  std::optional<Rect> favoriteTitle;
};

// The text style of every label, for measuring and drawing alike: the system font with
// tabular digits at `fontSize`, regular weight, in the secondary-label colour.
TextAttributes labelAttributes(double fontSize);

// The label for `text` in `row`, or nothing when the text does not fit beside the row's
// name and inside its clip. The label is never moved, shortened or truncated to make it
// fit. A NaN anywhere in the geometry that is used gives no label. Pure apart from the two
// measurements (the text and the row's name).
std::optional<Label> layoutLabel(TextEngine& engine, const LabelRow& row, std::string_view text);

// Draws `labels` (canvas coordinates, y downward) into `context`, each right-aligned on its
// `right` and centred on its `centerY`. Only labels whose text rectangle overlaps `dirty`
// are drawn, and then whole; nothing else is painted, so the canvas stays transparent.
void drawLabels(TextEngine& engine, DrawingContext& context, const std::vector<Label>& labels,
                const Rect& dirty);

}  // namespace dapplin
