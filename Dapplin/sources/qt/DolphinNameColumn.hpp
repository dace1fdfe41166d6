#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/ScreenPixels.hpp"

namespace dapplin {

// Where Dolphin's details view ends its Name column, which its accessible tree does not say:
// each row is one cell as wide as the row, and neither the table nor the cells expose the
// header. Two things do: the header as drawn, where every section ends in a one-pixel line
// across the header, and the view properties Dolphin writes once the user has dragged a
// column edge. Both are measured from the table's left edge, where the row's cell starts.
// Pure functions; any thread.

// The details view leaves this much room left and right of the columns unless the user turned
// the padding off (dolphinrc, [DetailsMode] SidePadding).
inline constexpr int kDolphinDefaultSidePadding = 20;

// The table's header as the screen shows it, its left edge being the table's.
using HeaderBand = GreyImage;

// The x positions (from the band's left edge) of the lines that cross the whole band: a run of
// one or two pixels that is lighter, or darker, than the pixels on both sides of it, in at
// least four fifths of the band's rows. Letters, the sort arrow and the hover shading of a
// section cover less of the header's height, so they are not lines.
std::vector<int> headerSeparators(const HeaderBand& band);

// The end of the Name column (the first pixel right of it, from the table's left edge) as
// `band` shows it: the first section line after the left padding. The padding's own line must
// stand where `sidePadding` puts it (one pixel left of the Name column's start), which tells a
// header from whatever else may cover that part of the screen. Absent when the band shows no
// header with a Name column ending inside it: too small, covered, scrolled sideways past the
// padding, or a Name column wider than the band.
std::optional<int> nameColumnEndFromHeader(const HeaderBand& band, int sidePadding);

// The end of the Name column that Dolphin's view properties fix (`text` is a view-properties
// file: a key file whose [Dolphin] group holds HeaderColumnWidths=NAME,SIZE,...): the padding
// plus the Name column's width. Absent when the file holds no widths, as when the columns size
// themselves (Dolphin's default until the user drags an edge), or holds widths that are not
// positive numbers.
std::optional<int> nameColumnEndFromViewProperties(const std::string& text, int sidePadding);

// The value of `key` in group `group` of the text of a key file (Dolphin's settings and view
// properties), trimmed; absent when missing.
std::optional<std::string> keyFileValue(std::string_view text, std::string_view group,
                                        std::string_view key);

// The padding of the details view that dolphinrc's text sets; the default when it sets none
// or sets something that is not a number from 0 to 1000.
int detailsSidePadding(const std::optional<std::string>& dolphinrcText);

}  // namespace dapplin
