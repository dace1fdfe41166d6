#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/TextEngine.hpp"

namespace dapplin {

// One size label: a single line of text right-aligned on `right` and vertically centred on
// `centerY`. Coordinates are global screen points (top-left origin, y downward) as laid out,
// or canvas points once the overlay has placed them.
//
// Equal when the texts are equal, each double is equal as a double (so a NaN is equal to
// nothing) and both are selected or both not; lists of labels (std::vector<Label>) are equal
// element by element in order. A row selected or deselected thus changes its label, and the
// overlay redraws it in the other colour.
struct Label {
  std::string text;
  double right = 0;
  double centerY = 0;
  double fontSize = 0;
  // The label's row is selected: the label is drawn in the colour for selected rows.
  bool selected = false;
  // Screen pixels per layout point: the window's device scale times its text's (2 for a
  // window at GDK_SCALE=2 or with text at 192 dpi). The geometry above is in screen pixels
  // already; the box kept around the text grows by it.
  double scale = 1;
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
  // The file manager shows the row as selected; passed on to the label, and no part of its
  // layout.
  bool selected = false;
};

// The text style of every label, for measuring and drawing alike: the system font with
// tabular digits at `fontSize`, regular weight, in the secondary-label colour.
TextAttributes labelAttributes(double fontSize);

// The style a label is drawn in: labelAttributes of its font size, but on a selected row in
// the secondary colour for text on the selection, which the ordinary one hardly shows on.
// The colour takes no part in measuring, so a label measures the same either way.
TextAttributes drawnLabelAttributes(const Label& label);

// The label for `text` in `row`, or nothing when the text does not fit beside the row's
// name and inside its clip. The label is never moved, shortened or truncated to make it
// fit. A NaN anywhere in the geometry that is used gives no label. Pure apart from the two
// measurements (the text and the row's name).
//
// `scale` tells how the row's window is scaled: the row is laid out as the same row
// scale.total() times smaller (in the file manager's logical pixels at its ordinary text
// size), and the label found is that many times larger again, font included. The fonts
// follow the row's height in the toolkit's own pixels (divided by the device scale alone):
// a file manager's rows grow by less than its text, and the label is to grow as the text
// does. A scale that is not a finite positive number gives no label.
std::optional<Label> layoutLabel(TextEngine& engine, const LabelRow& row, std::string_view text,
                                 WindowScale scale = {});

// Draws `labels` (canvas coordinates, y downward) into `context`, each right-aligned on its
// `right` and centred on its `centerY`, in drawnLabelAttributes. Only labels whose text
// rectangle overlaps `dirty` are drawn, and then whole; nothing else is painted, so the
// canvas stays transparent.
void drawLabels(TextEngine& engine, DrawingContext& context, const std::vector<Label>& labels,
                const Rect& dirty);

}  // namespace dapplin
