#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Dapplin/platform/Accessibility.hpp"
#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FileURL.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/reader/ReaderServices.hpp"

namespace dapplin {

// Turning the visible rows of the sidebar's Favorites section into rows marked by their
// title rectangle. Reader queue only.

// The folder rows of the Favorites section among `sidebarRows` (top to bottom) whose
// vertical centre lies inside `sidebarClip`, in sidebar order. A favourite's folder comes
// from the "AXURL" of its title element or row, or else from the shared favourites list by
// its title. Polls `request` before each row; empty when cancelled.
std::vector<FinderRow> favoriteRows(const ReaderServices& services,
                                    const std::vector<AXElement>& sidebarRows,
                                    const Cancellation& request, const Rect& sidebarClip);

// The folder each title names in the shared favourites list, standardised; a title that
// names no folder, or two or more different ones, is left out. Opens the list only for a
// non-empty set; polls `request` before opening it and before each item; empty when
// cancelled.
std::map<std::string, FileURL> resolveFavorites(Favorites& favorites,
                                                const std::set<std::string>& titles,
                                                const Cancellation& request);

}  // namespace dapplin
