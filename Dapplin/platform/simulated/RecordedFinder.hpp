#pragma once

#include <string>

#include "Dapplin/platform/Result.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "Dapplin/platform/simulated/SimulatedFavorites.hpp"
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"

namespace dapplin {

// Loads one recorded Finder (a JSON document as described in SimulatedAccessibility.hpp,
// SimulatedWindowList.hpp and SimulatedFavorites.hpp) into the three simulations: its
// element tree, its window list and its favourites. A failure is a message naming the file
// and the fault (the simulations may then hold part of the document).
Result<void, std::string> loadRecordedFinder(const std::string& path,
                                             SimulatedAccessibility& accessibility,
                                             SimulatedWindowList& windowList,
                                             SimulatedFavorites& favorites);

}  // namespace dapplin
