#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Favorites.hpp"
#include "Dapplin/platform/Result.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin {

// A shared favourites list and Finder's string tables held in memory. Starts like a system
// without Finder: no bundle, no list. Any thread.
//
// Recorded form (loadJSON reads the key "favorites" of a document; absent: no change):
//   "favorites": {
//     "items": [{"name": "Documents", "url": "file:///Users/me/Documents/"},
//               {"name": "Gone"}],                     an item without "url" does not resolve
//     "finderStrings": {"LocalizableMerged": {"SD8.1": "Favorites"}}
//   }
//   Without "items" (or with null) the list cannot be read; without "finderStrings" Finder's
//   bundle cannot be opened.
class SimulatedFavorites final : public Favorites {
 public:
  std::optional<std::vector<FavoriteItem>> favoriteItems() override;
  std::optional<std::string> finderLocalizedString(std::string_view key, std::string_view value,
                                                   std::string_view table) override;

  void setItems(std::optional<std::vector<FavoriteItem>> items);
  // Makes Finder's bundle openable, with these tables (table -> key -> string); absent
  // makes it unopenable again.
  using StringTables = std::map<std::string, std::map<std::string, std::string>>;
  void setFinderStrings(std::optional<StringTables> tables);

  // A failure is a message.
  Result<void, std::string> loadJSON(const nlohmann::json& document);

 private:
  mutable Mutex lock;
  std::optional<std::vector<FavoriteItem>> items GUARDED_BY(lock);
  std::optional<StringTables> strings GUARDED_BY(lock);
};

}  // namespace dapplin
