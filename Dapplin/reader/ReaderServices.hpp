#pragma once

#include "Dapplin/platform/Accessibility.hpp"
#include "Dapplin/platform/Favorites.hpp"
#include "Dapplin/platform/WindowList.hpp"

namespace dapplin {

// The platform services a reading of Finder uses. They outlive every reading.
struct ReaderServices {
  Accessibility& accessibility;
  WindowList& windowList;
  Favorites& favorites;
};

}  // namespace dapplin
