/*
 * Parses the file once and passes the same JSON document to the three loaders in turn, element
 * tree first. The first failure ends the run, so the simulations after it stay untouched.
 */
#include "Dapplin/platform/simulated/RecordedFinder.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace dapplin {

Result<void, std::string> loadRecordedFinder(const std::string& path,
                                             SimulatedAccessibility& accessibility,
                                             SimulatedWindowList& windowList,
                                             SimulatedFavorites& favorites) {
  std::ifstream in(path);
  if (!in) return path + ": cannot be opened";
  // With exceptions off, malformed text gives a discarded value instead of a throw, so that is
  // tested before the document's type.
  const auto document = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return path + ": not a JSON document";
  if (!document.is_object()) return path + ": the document is not an object";
  if (auto loaded = accessibility.loadJSON(document); !loaded) return path + ": " + loaded.error();
  if (auto loaded = windowList.loadJSON(document); !loaded) return path + ": " + loaded.error();
  if (auto loaded = favorites.loadJSON(document); !loaded) return path + ": " + loaded.error();
  return {};
}

}  // namespace dapplin
