#include "Dapplin/platform/simulated/RecordedFinder.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace dapplin {

std::optional<std::string> loadRecordedFinder(const std::string& path,
                                              SimulatedAccessibility& accessibility,
                                              SimulatedWindowList& windowList,
                                              SimulatedFavorites& favorites) {
  std::ifstream in(path);
  if (!in) return path + ": cannot be opened";
  const auto document = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return path + ": not a JSON document";
  if (!document.is_object()) return path + ": the document is not an object";
  if (auto error = accessibility.loadJSON(document)) return path + ": " + *error;
  if (auto error = windowList.loadJSON(document)) return path + ": " + *error;
  if (auto error = favorites.loadJSON(document)) return path + ": " + *error;
  return std::nullopt;
}

}  // namespace dapplin
