/*
 * Answers favourites and localised-string queries from two optional values in memory, which the
 * setters replace whole. An absent value stands for a source that cannot be read, unlike one that
 * is present but empty. One lock guards both, and queries return copies, so a result outlives
 * later changes. Loading from JSON parses into locals and then goes through the same setters.
 */
#include "Dapplin/platform/simulated/SimulatedFavorites.hpp"

#include <nlohmann/json.hpp>

namespace dapplin {

std::optional<std::vector<FavoriteItem>> SimulatedFavorites::favoriteItems() {
  MutexLock guard(lock);
  return items;
}

// Gives nothing only when there are no tables at all; an unknown table or key yields value
// instead. With SD8.1 as the sole key, asking for SD8.2 with value X gives X.
std::optional<std::string> SimulatedFavorites::finderLocalizedString(std::string_view key,
                                                                     std::string_view value,
                                                                     std::string_view table) {
  MutexLock guard(lock);
  if (!strings) return std::nullopt;
  const auto found = strings->find(std::string(table));
  if (found != strings->end()) {
    const auto entry = found->second.find(std::string(key));
    if (entry != found->second.end()) return entry->second;
  }
  return std::string(value);
}

void SimulatedFavorites::setItems(std::optional<std::vector<FavoriteItem>> newItems) {
  MutexLock guard(lock);
  items = std::move(newItems);
}

void SimulatedFavorites::setFinderStrings(std::optional<StringTables> tables) {
  MutexLock guard(lock);
  strings = std::move(tables);
}

Result<void, std::string> SimulatedFavorites::loadJSON(const nlohmann::json& document) {
  using json = nlohmann::json;
  const auto favorites = document.find("favorites");
  if (favorites == document.end()) return {};
  if (!favorites->is_object()) return "\"favorites\" is not an object";
  std::optional<std::vector<FavoriteItem>> loaded;
  // A missing or null list leaves loaded absent, while [] makes it present and empty.
  if (const auto list = favorites->find("items"); list != favorites->end() && !list->is_null()) {
    if (!list->is_array()) return "\"favorites.items\" is not an array";
    loaded.emplace();
    for (const json& item : *list) {
      if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
        return "a favourite needs a string \"name\"";
      }
      FavoriteItem favorite{item["name"].get<std::string>(), std::nullopt};
      if (const auto url = item.find("url"); url != item.end()) {
        if (!url->is_string()) return "a favourite's \"url\" is not a string";
        favorite.resolvedURL = FileURL::parse(url->get<std::string>());
        if (!favorite.resolvedURL) return "a favourite's \"url\" is not a URL";
      }
      loaded->push_back(std::move(favorite));
    }
  }
  std::optional<StringTables> tables;
  // Unlike items, a null here is an error.
  if (const auto found = favorites->find("finderStrings"); found != favorites->end()) {
    if (!found->is_object()) return "\"favorites.finderStrings\" is not an object";
    tables.emplace();
    for (const auto& [table, entries] : found->items()) {
      if (!entries.is_object()) return "a string table is not an object";
      for (const auto& [key, text] : entries.items()) {
        if (!text.is_string()) return "a localised string is not a string";
        (*tables)[table][key] = text.get<std::string>();
      }
    }
  }
  // Reached only once everything has parsed, so a failure above keeps the former state. The
  // setters take the lock themselves, so it is not held here.
  setItems(std::move(loaded));
  setFinderStrings(std::move(tables));
  return {};
}

}  // namespace dapplin
