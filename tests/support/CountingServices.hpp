#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Favorites.hpp"
#include "Dapplin/platform/WindowList.hpp"

namespace dapplin::testing {

// The reader's other two services, passed through to an inner one and counted, so a test
// can tell how often a reading asked for the window list or the favourites. Any thread.

class CountingWindowList final : public WindowList {
 public:
  explicit CountingWindowList(WindowList& inner) : inner(inner) {}

  std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
    ++reads;
    return inner.onScreenWindows();
  }

  int readCount() const { return reads; }

 private:
  WindowList& inner;
  std::atomic<int> reads{0};
};

class CountingFavorites final : public Favorites {
 public:
  explicit CountingFavorites(Favorites& inner) : inner(inner) {}

  std::optional<std::vector<FavoriteItem>> favoriteItems() override {
    ++listReads;
    return inner.favoriteItems();
  }
  std::optional<std::string> finderLocalizedString(std::string_view key, std::string_view value,
                                                   std::string_view table) override {
    ++lookups;
    return inner.finderLocalizedString(key, value, table);
  }

  int listReadCount() const { return listReads; }
  int stringLookupCount() const { return lookups; }

 private:
  Favorites& inner;
  std::atomic<int> listReads{0};
  std::atomic<int> lookups{0};
};

}  // namespace dapplin::testing
