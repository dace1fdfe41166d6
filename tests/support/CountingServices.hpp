#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dapplin/platform/EventMonitor.hpp"
#include "Dapplin/platform/Favorites.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/Workspace.hpp"

namespace dapplin::testing {

// The reader's other two services, passed through to an inner one and counted, so a test
// can tell how often a reading asked for the window list or the favourites. Any thread,
// but for the window watches.

class CountingWindowList final : public WindowList {
 public:
  explicit CountingWindowList(WindowList& inner) : inner(inner) {}

  std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
    ++reads;
    return inner.onScreenWindows();
  }

  int readCount() const { return reads; }

  // Watches are kept here, not passed on: moved(number) tells the watches of that window, as
  // the window system would when it moved. Main thread.
  std::unique_ptr<WindowWatch> watchBounds(std::int64_t number,
                                           std::function<void()> onChange) override {
    auto watch = std::make_unique<Watch>(*this, number, std::move(onChange));
    watches.push_back(watch.get());
    return watch;
  }
  // The windows of the watches not yet destroyed, in the order they were made.
  std::vector<std::int64_t> watchedWindows() const {
    std::vector<std::int64_t> numbers;
    for (const Watch* watch : watches) numbers.push_back(watch->number);
    return numbers;
  }
  void moved(std::int64_t number) {
    const std::vector<Watch*> told = watches;
    for (Watch* watch : told) {
      if (watch->number == number) watch->onChange();
    }
  }

 private:
  struct Watch final : WindowWatch {
    Watch(CountingWindowList& list, std::int64_t number, std::function<void()> onChange)
        : list(list), number(number), onChange(std::move(onChange)) {}
    ~Watch() override { std::erase(list.watches, this); }
    CountingWindowList& list;
    std::int64_t number;
    std::function<void()> onChange;
  };

  WindowList& inner;
  std::atomic<int> reads{0};
  std::vector<Watch*> watches;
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

// The workspace and the event monitor passed through to inner ones, keeping which observers
// and monitors are installed now, so a test can tell that a watcher cleaned up after itself.
// Main thread only, like the services they stand in front of.

class CountingWorkspace final : public Workspace {
 public:
  explicit CountingWorkspace(Workspace& inner) : inner(inner) {}

  std::optional<RunningApplication> frontmostApplication() const override {
    return inner.frontmostApplication();
  }
  Token addObserver(WorkspaceNotification name, Handler handler) override {
    const Token token = inner.addObserver(name, std::move(handler));
    installed.insert(token);
    return token;
  }
  void removeObserver(Token token) override {
    inner.removeObserver(token);
    installed.erase(token);
  }

  std::size_t observerCount() const { return installed.size(); }

 private:
  Workspace& inner;
  std::set<Token> installed;
};

class CountingEventMonitor final : public EventMonitor {
 public:
  explicit CountingEventMonitor(EventMonitor& inner) : inner(inner) {}

  std::optional<Handle> addGlobalMonitor(std::uint64_t mask, Handler handler) override {
    const auto handle = inner.addGlobalMonitor(mask, std::move(handler));
    if (handle) installed.emplace_back(*handle, mask);
    return handle;
  }
  void removeMonitor(Handle handle) override {
    inner.removeMonitor(handle);
    std::erase_if(installed, [&](const auto& entry) { return entry.first == handle; });
  }

  std::size_t monitorCount() const { return installed.size(); }
  // The masks of the monitors installed now, in order of installation.
  std::vector<std::uint64_t> masks() const {
    std::vector<std::uint64_t> result;
    for (const auto& [handle, mask] : installed) result.push_back(mask);
    return result;
  }

 private:
  EventMonitor& inner;
  std::vector<std::pair<Handle, std::uint64_t>> installed;
};

}  // namespace dapplin::testing
