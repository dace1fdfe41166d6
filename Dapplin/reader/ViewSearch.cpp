/*
 * Finds the parts of a Finder window that the row readers need, by searching its accessibility
 * tree within fixed limits. findViews locates the column browser and the sidebar, findLists breaks
 * the browser into lists with their scroll areas, and visibleRows fetches the rows near a clip
 * rectangle. titleElement and favoritesTitle serve both the sidebar test here and the reading of
 * favourites. Failed requests act like empty answers, so a search goes on with what it has.
 */
#include "Dapplin/reader/ViewSearch.hpp"

#include <algorithm>

#include "Dapplin/reader/Attributes.hpp"

namespace dapplin {
namespace {

// An unreadable role matches none of the listed roles.
bool hasRole(const std::optional<std::string>& role,
             std::initializer_list<std::string_view> roles) {
  return role && std::find(roles.begin(), roles.end(), *role) != roles.end();
}

// The scroll area E holds the sidebar when its first outline child passes isSidebar and
// E is the leading pane of a split group.
std::optional<AXElement> sidebarOutlineIn(const ReaderServices& services,
                                          const AXElement& scrollArea,
                                          const std::vector<AXElement>& children) {
  Accessibility& ax = services.accessibility;
  std::optional<AXElement> outline;
  // Only the first outline child is considered; a later one is not tried if the first fails.
  for (const AXElement& child : children) {
    if (role(ax, child) == "AXOutline") {
      outline = child;
      break;
    }
  }
  if (!outline) return std::nullopt;
  const auto parent = elementAttribute(ax, scrollArea, "AXParent");
  if (!parent || role(ax, *parent) != "AXSplitGroup") return std::nullopt;
  const auto panes = elementsAttribute(ax, *parent, "AXChildren");
  // Position in the split group decides: the scroll area has to be the group's first child.
  if (panes.empty() || !(panes.front() == scrollArea)) return std::nullopt;
  // Checked last because it fetches rows and asks about their titles, far more requests than the
  // tests above.
  if (!isSidebar(services, *outline)) return std::nullopt;
  return outline;
}

}  // namespace

// Searches breadth first, so elements near the window are examined before deeper ones. The vector
// serves as queue, with position as its read end; entries are not removed.
FinderViews findViews(const ReaderServices& services, const AXElement& window) {
  Accessibility& ax = services.accessibility;
  struct Entry {
    AXElement element;
    int depth;
  };
  std::vector<Entry> queue{{window, 0}};
  FinderViews views;
  for (std::size_t position = 0; position < queue.size(); ++position) {
    // Copied: appending to the queue may move its entries.
    const Entry entry = queue[position];
    const auto entryRole = role(ax, entry.element);
    // Filled early when the sidebar test needs the children, so that expanding the same scroll
    // area does not request them again.
    std::optional<std::vector<AXElement>> children;
    bool expand = false;
    if (entryRole == "AXBrowser") {
      views.browser = entry.element;
    } else if (entryRole == "AXScrollArea") {
      expand = true;
      if (!views.sidebarOutline) {
        children = elementsAttribute(ax, entry.element, "AXChildren");
        if (auto outline = sidebarOutlineIn(services, entry.element, *children)) {
          views.sidebarOutline = std::move(outline);
          views.sidebarScrollArea = entry.element;
          // The accepted sidebar is not searched further, which keeps its contents from using up
          // the element limit.
          expand = false;
        }
      }
    } else if (hasRole(entryRole,
                       {"AXWindow", "AXSplitGroup", "AXGroup", "AXTabGroup", "AXLayoutArea"})) {
      expand = true;
    }
    // An element at exactly kMaxExpandedDepth is still expanded; its children, one level deeper,
    // are examined but not expanded.
    if (expand && entry.depth <= kMaxExpandedDepth) {
      if (!children) children = elementsAttribute(ax, entry.element, "AXChildren");
      const std::size_t taken = std::min(children->size(), kMaxChildrenPerElement);
      for (std::size_t i = 0; i < taken; ++i) queue.push_back({(*children)[i], entry.depth + 1});
    }
    if (views.browser && views.sidebarOutline) break;
    // Positions start at 0, so position kMaxExaminedElements - 1 is the last one allowed and the
    // limit is met exactly.
    if (position >= kMaxExaminedElements - 1) break;
  }
  return views;
}

// Either sign is enough: the header identifier, which does not depend on the language, or the
// localised section title. Only the first kSidebarRowsExamined rows are asked.
bool isSidebar(const ReaderServices& services, const AXElement& outline) {
  Accessibility& ax = services.accessibility;
  const auto rows = copyRange(ax, outline, "AXRows", 0, kSidebarRowsExamined);
  for (const AXElement& row : rows) {
    const auto title = titleElement(ax, row);
    if (!title) continue;
    if (stringAttribute(ax, *title, "AXIdentifier") == "xSidebarHeader") return true;
    if (stringAttribute(ax, *title, "AXValue") == favoritesTitle(services.favorites)) return true;
  }
  return false;
}

// Looks in the row's first child only. The title element that cell names wins over its own text
// children, of which the first is taken.
std::optional<AXElement> titleElement(Accessibility& ax, const AXElement& row) {
  const auto cells = elementsAttribute(ax, row, "AXChildren");
  if (cells.empty()) return std::nullopt;
  const AXElement& cell = cells.front();
  if (auto title = elementAttribute(ax, cell, "AXTitleUIElement")) return title;
  for (const AXElement& child : elementsAttribute(ax, cell, "AXChildren")) {
    if (hasRole(role(ax, child), {"AXStaticText", "AXTextField"})) return child;
  }
  return std::nullopt;
}

std::string computeFavoritesTitle(Favorites& favorites) {
  return favorites.finderLocalizedString("SD8.1", "Favorites", "LocalizableMerged")
      .value_or("Favorites");
}

// The first call fixes the text for the life of the process; later calls do not use their
// argument.
const std::string& favoritesTitle(Favorites& favorites) {
  // A function-local static is initialised exactly once, other threads waiting for it.
  static const std::string title = computeFavoritesTitle(favorites);
  return title;
}

// Each column starts with no enclosing scroll area, so only one found at or below the column is
// paired with its lists.
std::vector<ColumnList> findLists(Accessibility& ax, const AXElement& browser) {
  auto columns = elementsAttribute(ax, browser, "AXColumns");
  if (columns.empty()) columns = elementsAttribute(ax, browser, "AXChildren");
  if (columns.size() > kMaxColumns) columns.resize(kMaxColumns);
  std::vector<ColumnList> collected;
  for (const AXElement& column : columns) collectLists(ax, column, std::nullopt, 0, collected);
  return collected;
}

// Descends depth first and adds to collected in child order. The depth and count limits are tested
// on entry, which also stops the remaining siblings once enough lists are found.
void collectLists(Accessibility& ax, const AXElement& element,
                  const std::optional<AXElement>& scrollArea, int depth,
                  std::vector<ColumnList>& collected) {
  if (depth > kMaxContainerDepth || collected.size() >= kMaxLists) return;
  const auto elementRole = role(ax, element);
  if (hasRole(elementRole, {"AXList", "AXTable", "AXOutline", "AXColumn"})) {
    // A list is a leaf, so lists nested in it are not collected. A list inside a scroll area gives
    // that pair; a bare list is paired with itself.
    collected.push_back({element, scrollArea.value_or(element)});
    return;
  }
  if (!hasRole(elementRole, {"AXScrollArea", "AXGroup", "AXSplitGroup", "AXBrowser"})) return;
  // The innermost scroll area wins: one nested in another replaces it for everything below.
  const std::optional<AXElement> enclosing =
      elementRole == "AXScrollArea" ? std::optional<AXElement>(element) : scrollArea;
  auto children = elementsAttribute(ax, element, "AXChildren");
  if (children.size() > kMaxChildrenPerContainer) children.resize(kMaxChildrenPerContainer);
  for (const AXElement& child : children) collectLists(ax, child, enclosing, depth + 1, collected);
}

// Prefers the rows the list itself calls visible and otherwise works out a range from row
// positions. The result can include rows outside the clip, so callers still test each row's frame.
std::vector<AXElement> visibleRows(Accessibility& ax, const AXElement& list, const Rect& clip) {
  auto rows = elementsAttribute(ax, list, "AXVisibleRows");
  if (rows.empty()) rows = elementsAttribute(ax, list, "AXVisibleChildren");
  if (!rows.empty()) {
    if (rows.size() > static_cast<std::size_t>(kMaxRowsPerList)) rows.resize(kMaxRowsPerList);
    return rows;
  }
  std::string_view attribute = "AXRows";
  const auto rowCount = ax.attributeValueCount(list, attribute);
  std::int64_t n = rowCount.has_value() ? rowCount.value() : 0;
  if (n < 1) {
    attribute = "AXChildren";
    const auto childCount = ax.attributeValueCount(list, attribute);
    n = childCount.has_value() ? childCount.value() : 0;
    if (n < 1) return {};
  }
  // A short list is fetched whole, which saves the several requests per step of the search below.
  if (n <= kWholeListRowCount) return copyRange(ax, list, attribute, 0, n);
  // The first row whose bottom edge is at or below the clip's top edge; rows run top to
  // bottom. A failed fetch ends the search where it is.
  std::int64_t lo = 0;
  // For 10 rows of height 20 from y 0 and a clip starting at 100, mid runs 5, 2, 4, 3: bottom 120
  // sets hi to 5, 60 sets lo to 3, 100 sets hi to 4 and 80 sets lo to 4. Row 4, whose bottom
  // touches the clip, is the first one fetched.
  std::int64_t hi = n;
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    const auto item = copyRange(ax, list, attribute, mid, 1);
    if (item.empty()) break;
    const auto frame = elementFrame(ax, item.front());
    if (!frame) break;
    if (clip.minY() > frame->maxY()) {
      // lo moves only past rows measured as above the clip, so a search that breaks off early
      // starts too high rather than too low.
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // When every row lies above the clip, lo equals n and the count of 0 makes copyRange return
  // nothing without a request.
  return copyRange(ax, list, attribute, lo, std::min(n - lo, kMaxRowsPerList));
}

// Like elementsAttribute for part of an attribute: one wrong or null item empties the result.
// Fewer items than maxCount are accepted.
std::vector<AXElement> copyRange(Accessibility& ax, const AXElement& element,
                                 std::string_view attribute, std::int64_t start,
                                 std::int64_t maxCount) {
  if (maxCount <= 0) return {};
  const auto result = ax.copyAttributeValues(element, attribute, start, maxCount);
  if (!result.has_value()) return {};
  std::vector<AXElement> elements;
  elements.reserve(result.value().size());
  for (const AXValue& value : result.value()) {
    const auto* item = value.as<AXElement>();
    if (!item || item->isNull()) return {};
    elements.push_back(*item);
  }
  return elements;
}

}  // namespace dapplin
