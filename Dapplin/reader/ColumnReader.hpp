#pragma once

#include <optional>
#include <vector>

#include "Dapplin/platform/Accessibility.hpp"
#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FileURL.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/Rect.hpp"

namespace dapplin {

// Turning Finder's column browser into rows: one FinderRow per visible folder of each
// visible column. Reader queue only.

inline constexpr std::size_t kNameElementChildren = 6;

enum class ColumnsResult { done, cancelled };

// Appends the folder rows of every column that shows inside `browserClip` to `rows`, and
// each such column's list, scroll area (when a different element) and vertical scroll bar
// to `observed`. Polls `request` before each column and each row; cancelled abandons the
// reading (what was appended must then be dropped).
ColumnsResult readColumns(Accessibility& ax, const AXElement& browser, const Rect& browserClip,
                          const Cancellation& request, std::vector<FinderRow>& rows,
                          std::vector<AXElement>& observed);

struct NamedURL {
  AXElement element;
  FileURL url;
};

// The row's text element that carries a file URL ("AXURL"), with that URL: the row itself
// when it is a text field, otherwise the first of its first 6 children that is a text field
// or static text and has one.
std::optional<NamedURL> nameElement(Accessibility& ax, const AXElement& row);

}  // namespace dapplin
