#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/WindowList.hpp"

namespace dapplin {

// The toolkit's events, and the window's moves and resizes from the window system: GTK
// tells of neither, and labels left where the window was are wrong at once. The window
// watched is the one the applied reading was read from.
class WatchedWindowObservation final : public FileManagerObservation {
 public:
  WatchedWindowObservation(WindowList& windowList, std::unique_ptr<FileManagerObservation> events,
                           FileManagerSource::ChangeHandler onChange)
      : windowList(windowList), events(std::move(events)), onChange(std::move(onChange)) {}

  void observe(const std::optional<FinderSnapshot>& reading) override {
    events->observe(reading);
    const auto window = reading ? std::optional<std::int64_t>(reading->windowNumber) : std::nullopt;
    if (window == watchedWindow) return;
    watchedWindow = window;
    watch.reset();
    if (window) {
      watch = windowList.watchBounds(*window, [this] { onChange(ReadingChange::invalid); });
    }
  }

 private:
  WindowList& windowList;
  std::unique_ptr<FileManagerObservation> events;
  FileManagerSource::ChangeHandler onChange;
  std::optional<std::int64_t> watchedWindow;
  std::unique_ptr<WindowWatch> watch;
};

}  // namespace dapplin
