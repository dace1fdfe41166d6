#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/ElementHandle.hpp"
#include "Dapplin/platform/Rect.hpp"

namespace dapplin {

// One visible folder row of the Finder window. Rectangles are in global screen points,
// top-left origin. The vertical centre of `frame` lies inside `clip` (rowCentreInside).
struct FinderRow {
  // Absolute POSIX path of the folder, standardised, without a trailing "/" (root: "/").
  std::string path;
  // The folder's name as the row shows it; the label layout keeps clear of it.
  std::string name;
  // The row's rectangle.
  Rect frame;
  // The area holding the row: a column-view row's whole column (not clipped), or the
  // visible part of the sidebar for a favourite (then equal to `clip`).
  Rect column;
  // Where a label for this row may be drawn: the column or sidebar cut to the window's
  // content area. For a column-view row it lies inside `column`.
  Rect clip;
  // The rectangle of the favourite's title text; present exactly for sidebar favourites.
  std::optional<Rect> favoriteTitle;
  // The file manager shows the row as selected: it paints the row in its selection colour,
  // on which a label in the ordinary colour would hardly show. Readers that cannot tell
  // leave it false.
  bool selected = false;
};

// Whether a row whose rectangle is `frame` counts as shown in `clip`, as every reader decides
// it: its vertical centre lies inside, on the clip's top edge counting and on its bottom edge
// not, so that of two rows meeting at an edge one counts. False when either holds NaN.
inline bool rowCentreInside(const Rect& frame, const Rect& clip) {
  const double middle = frame.midY();
  return clip.minY() <= middle && middle < clip.maxY();
}

// How a window's screen pixels relate to the points its labels are laid out in.
struct WindowScale {
  // Screen pixels per pixel of the window's toolkit (2 at GDK_SCALE=2).
  double device = 1;
  // The size of the window's text against the ordinary size (2 at 192 dpi).
  double text = 1;
  // Screen pixels per layout point.
  double total() const { return device * text; }
  bool operator==(const WindowScale&) const = default;
};

// One reading of the frontmost Finder window, made on the reader queue and handed whole to
// the main thread. Copies share the element handles.
struct FinderSnapshot {
  // The window-server number of the window that was read.
  std::int64_t windowNumber = 0;
  // Favourites top to bottom, then column rows column by column, each column top to
  // bottom. The same path may occur more than once.
  std::vector<FinderRow> rows;
  // The elements whose notifications tell that this reading went stale: the window first,
  // then the sidebar's outline, scroll area and scroll bar, the browser, and per visible
  // column its list, scroll area and scroll bar. Never empty; repeats are not removed.
  std::vector<ElementHandle> observedElements;
  // How the window is scaled. Rows are in screen pixels; labels are laid out as for the
  // same window scale.total() times smaller, then drawn that many times larger.
  WindowScale scale;
};

}  // namespace dapplin
