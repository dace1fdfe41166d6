/*
 * Builds folder rows for the sidebar's Favorites section in two passes. The first pass picks the
 * section's rows by their header and collects title, frames and, where there is one, a file URL.
 * Titles left without a URL are then looked up together in the shared favourites list, and the
 * second pass joins both sources in sidebar order.
 */
#include "Dapplin/reader/FavoritesReader.hpp"

#include <algorithm>
#include <optional>

#include "Dapplin/reader/Attributes.hpp"
#include "Dapplin/reader/ViewSearch.hpp"

namespace dapplin {
namespace {

// One accepted sidebar row, kept only while the rows are built.
struct FavoriteEntry {
  std::string title;  // never empty
  Rect rowFrame;
  Rect titleFrame;
  // Absent when neither the title element nor the row gave a file URL; the lookup by title then
  // decides.
  std::optional<FileURL> url;
};

}  // namespace

std::vector<FinderRow> favoriteRows(const ReaderServices& services,
                                    const std::vector<AXElement>& sidebarRows,
                                    const Cancellation& request, const Rect& sidebarClip) {
  Accessibility& ax = services.accessibility;
  std::vector<FavoriteEntry> entries;
  // The header of the latest row that had one. Together with inFavorites it remembers the verdict,
  // so a run of rows under one header reads the header's title once.
  std::optional<AXElement> previousHeader;
  bool inFavorites = false;
  for (const AXElement& row : sidebarRows) {
    if (request.isCancelled()) return {};
    const auto header = elementAttribute(ax, row, "AXDisclosedByRow");
    if (!header) continue;
    if (previousHeader && *previousHeader == *header) {
      if (!inFavorites) continue;
    } else {
      previousHeader = header;
      const auto headerTitle = titleElement(ax, *header);
      const auto text = headerTitle ? stringAttribute(ax, *headerTitle, "AXValue") : std::nullopt;
      // An unreadable header title compares unequal too, so its rows count as outside the section.
      if (text != favoritesTitle(services.favorites)) {
        inFavorites = false;
        continue;
      }
    }
    // The row belongs to the Favorites section, and so do the next rows under this header.
    inFavorites = true;
    const auto rowFrame = elementFrame(ax, row);
    if (!rowFrame) continue;
    if (!rowCentreInside(*rowFrame, sidebarClip)) continue;
    const auto title = titleElement(ax, row);
    if (!title) continue;
    const auto titleFrame = elementFrame(ax, *title);
    if (!titleFrame) continue;
    auto text = stringAttribute(ax, *title, "AXValue");
    if (!text || text->empty()) continue;
    auto url = fileURL(ax, *title);
    if (!url) url = fileURL(ax, row);
    entries.push_back({std::move(*text), *rowFrame, *titleFrame, std::move(url)});
  }

  // A set, so two rows with the same title ask for it once. When every entry has its URL the set
  // is empty and the shared list is not opened.
  std::set<std::string> unresolved;
  for (const auto& entry : entries) {
    if (!entry.url) unresolved.insert(entry.title);
  }
  const auto lookup = resolveFavorites(services.favorites, unresolved, request);

  std::vector<FinderRow> rows;
  for (const auto& entry : entries) {
    std::optional<FileURL> url = entry.url;
    if (!url) {
      const auto found = lookup.find(entry.title);
      if (found == lookup.end()) continue;
      url = found->second;
    }
    // Covers the entries with their own URL; those from the lookup were already limited to
    // directories.
    if (!url->hasDirectoryPath()) continue;
    rows.push_back(FinderRow{url->standardized().path(), entry.title, entry.rowFrame, sidebarClip,
                             sidebarClip, entry.titleFrame});
  }
  return rows;
}

std::map<std::string, FileURL> resolveFavorites(Favorites& favorites,
                                                const std::set<std::string>& titles,
                                                const Cancellation& request) {
  if (titles.empty() || request.isCancelled()) return {};
  const auto items = favorites.favoriteItems();
  if (!items) return {};
  std::map<std::string, std::vector<FileURL>> candidates;
  for (const FavoriteItem& item : *items) {
    if (request.isCancelled()) return {};
    if (!titles.contains(item.displayName)) continue;
    if (!item.resolvedURL) continue;
    if (!item.resolvedURL->isFileURL() || !item.resolvedURL->hasDirectoryPath()) continue;
    auto& urls = candidates[item.displayName];
    FileURL standardized = item.resolvedURL->standardized();
    // URLs are compared in standardised form, so the same folder listed twice stays one candidate
    // and its title remains unambiguous.
    if (std::find(urls.begin(), urls.end(), standardized) == urls.end()) {
      urls.push_back(std::move(standardized));
    }
  }
  std::map<std::string, FileURL> result;
  for (auto& [name, urls] : candidates) {
    // A title with two different folders is dropped rather than guessed: one candidate gives a
    // result, two give none.
    if (urls.size() == 1) result.emplace(name, std::move(urls.front()));
  }
  return result;
}

}  // namespace dapplin
