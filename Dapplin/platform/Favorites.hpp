#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/FileURL.hpp"

namespace dapplin {

// One item of the user's shared list of favourite folders.
struct FavoriteItem {
  std::string displayName;             // the name under which the item is shown
  std::optional<FileURL> resolvedURL;  // resolved without asking the user or mounting a
                                       // volume; absent when it does not resolve
};

// The user's shared favourites list and Finder's own localised strings, which the reader
// uses to recognise and resolve the sidebar's Favorites section. SimulatedFavorites
// (platform/simulated) holds both in memory; NoFinderFavorites below is the default on a
// system without Finder. Any thread.
class Favorites {
 public:
  Favorites() = default;
  Favorites(const Favorites&) = delete;
  Favorites& operator=(const Favorites&) = delete;
  virtual ~Favorites() = default;

  // The items in list order, read anew on every call; absent when the list cannot be
  // opened or read.
  virtual std::optional<std::vector<FavoriteItem>> favoriteItems() = 0;

  // Finder's localised string for `key` in string table `table`; `value` when the key is
  // missing; absent when Finder's application bundle cannot be opened.
  virtual std::optional<std::string> finderLocalizedString(std::string_view key,
                                                           std::string_view value,
                                                           std::string_view table) = 0;
};

// There is no Finder bundle and no shared favourites list here: no strings and no items.
class NoFinderFavorites final : public Favorites {
 public:
  std::optional<std::vector<FavoriteItem>> favoriteItems() override { return std::nullopt; }
  std::optional<std::string> finderLocalizedString(std::string_view, std::string_view,
                                                   std::string_view) override {
    return std::nullopt;
  }
};

}  // namespace dapplin
