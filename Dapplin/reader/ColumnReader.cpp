/*
 * Walks the lists found in the column browser and turns their visible rows into folder rows. Data
 * runs from findLists through a clip against the browser to visibleRows and nameElement; a list or
 * row that lacks something needed is skipped and the loop goes on. Only cancellation ends the
 * reading early.
 */
#include "Dapplin/reader/ColumnReader.hpp"

#include "Dapplin/reader/Attributes.hpp"
#include "Dapplin/reader/ViewSearch.hpp"

namespace dapplin {

ColumnsResult readColumns(Accessibility& ax, const AXElement& browser, const Rect& browserClip,
                          const Cancellation& request, std::vector<FinderRow>& rows,
                          std::vector<AXElement>& observed) {
  for (const ColumnList& pair : findLists(ax, browser)) {
    if (request.isCancelled()) return ColumnsResult::cancelled;
    // The scroll area comes first because its frame bounds what shows, while a list can be taller
    // than its viewport.
    auto columnFrame = elementFrame(ax, pair.scrollArea);
    if (!columnFrame) columnFrame = elementFrame(ax, pair.list);
    if (!columnFrame) continue;
    const Rect columnClip = columnFrame->intersection(browserClip);
    if (columnClip.isEmpty()) continue;

    observed.push_back(pair.list);
    // collectLists puts the list itself in place of a missing scroll area; without this test such
    // a list would be observed twice.
    if (!(pair.list == pair.scrollArea)) observed.push_back(pair.scrollArea);
    if (auto bar = elementAttribute(ax, pair.scrollArea, "AXVerticalScrollBar")) {
      observed.push_back(std::move(*bar));
    }

    for (const AXElement& row : visibleRows(ax, pair.list, columnClip)) {
      if (request.isCancelled()) return ColumnsResult::cancelled;
      auto found = nameElement(ax, row);
      if (!found) continue;
      // A URL without a trailing "/" is a file, never a row.
      if (!found->url.hasDirectoryPath()) continue;
      auto rowFrame = elementFrame(ax, row);
      if (!rowFrame) rowFrame = elementFrame(ax, found->element);
      if (!rowFrame) continue;
      if (!rowCentreInside(*rowFrame, columnClip) || !rowFrame->intersects(columnClip)) continue;
      // Each fallback is tried only when the one before is absent; the folder's own name in the
      // URL comes last.
      auto name = stringAttribute(ax, found->element, "AXValue");
      if (!name) name = stringAttribute(ax, found->element, "AXTitle");
      if (!name) name = found->url.lastPathComponent();
      rows.push_back(FinderRow{found->url.standardized().path(), std::move(*name), *rowFrame,
                               *columnFrame, columnClip, std::nullopt});
    }
  }
  return ColumnsResult::done;
}

std::optional<NamedURL> nameElement(Accessibility& ax, const AXElement& row) {
  std::vector<AXElement> candidates;
  if (role(ax, row) == "AXTextField") {
    candidates.push_back(row);
  } else {
    const auto children = elementsAttribute(ax, row, "AXChildren");
    // The limit counts children of every role: with 8 children, a text field at index 6 is not
    // examined.
    const std::size_t taken = std::min(children.size(), kNameElementChildren);
    for (std::size_t i = 0; i < taken; ++i) {
      const auto childRole = role(ax, children[i]);
      if (childRole == "AXTextField" || childRole == "AXStaticText") {
        candidates.push_back(children[i]);
      }
    }
  }
  for (const AXElement& candidate : candidates) {
    if (auto url = fileURL(ax, candidate)) return NamedURL{candidate, std::move(*url)};
  }
  return std::nullopt;
}

}  // namespace dapplin
