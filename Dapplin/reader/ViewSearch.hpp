#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Accessibility.hpp"
#include "Dapplin/platform/Favorites.hpp"
#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/reader/ReaderServices.hpp"

namespace dapplin {

// Finding the column browser, the sidebar and the column lists in a Finder window, and
// the rows of a list that can be visible, each with a bounded number of requests however
// deep the tree or long the list. Reader queue only, except favoritesTitle (any thread).

inline constexpr int kMaxExaminedElements = 100;
inline constexpr int kMaxExpandedDepth = 5;
inline constexpr std::size_t kMaxChildrenPerElement = 35;
inline constexpr std::int64_t kSidebarRowsExamined = 8;
inline constexpr std::size_t kMaxColumns = 60;
inline constexpr std::size_t kMaxChildrenPerContainer = 60;
inline constexpr int kMaxContainerDepth = 5;
inline constexpr std::size_t kMaxLists = 24;
inline constexpr std::int64_t kMaxRowsPerList = 180;
inline constexpr std::int64_t kWholeListRowCount = 160;

struct FinderViews {
  std::optional<AXElement> browser;
  // Both present or both absent.
  std::optional<AXElement> sidebarOutline;
  std::optional<AXElement> sidebarScrollArea;
};

// A column's list element and the scroll area around it (the list itself when none).
struct ColumnList {
  AXElement list;
  AXElement scrollArea;
};

// Breadth-first search of the window for the browser and the sidebar: at most 100
// elements examined, elements down to depth 5 expanded, 35 children each.
FinderViews findViews(const ReaderServices& services, const AXElement& window);

// Whether one of the outline's first 8 rows is a section header of Finder's sidebar.
bool isSidebar(const ReaderServices& services, const AXElement& outline);

// The element showing a row's title text: its first child's title element, or else that
// child's first static-text or text-field child.
std::optional<AXElement> titleElement(Accessibility& ax, const AXElement& row);

// Finder's localised title of the sidebar's Favorites section, "Favorites" when Finder's
// bundle cannot be opened. Computed on the first call, from that call's service, and kept
// for the life of the process; the computation runs once even when several threads ask.
const std::string& favoritesTitle(Favorites& favorites);
// The same computation, done afresh.
std::string computeFavoritesTitle(Favorites& favorites);

// The (list, scroll area) pairs of the browser's first 60 columns, in column order and,
// within a column, depth first; at most 24.
std::vector<ColumnList> findLists(Accessibility& ax, const AXElement& browser);

// Appends the lists found at or below `element` (depth `depth` within its column) to
// `collected`; `scrollArea` is the nearest enclosing scroll area.
void collectLists(Accessibility& ax, const AXElement& element,
                  const std::optional<AXElement>& scrollArea, int depth,
                  std::vector<ColumnList>& collected);

// The rows of `list` that can reach into `clip`, top to bottom, at most 180: the rows the
// list reports as visible, or else a slice found by binary search (rows after the clip's
// bottom edge may be included).
std::vector<AXElement> visibleRows(Accessibility& ax, const AXElement& list, const Rect& clip);

// At most `maxCount` elements of the array attribute from `start`, in one request; empty
// when maxCount ≤ 0, the request fails or the values are not all elements.
std::vector<AXElement> copyRange(Accessibility& ax, const AXElement& element,
                                 std::string_view attribute, std::int64_t start,
                                 std::int64_t maxCount);

}  // namespace dapplin
