#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/WindowList.hpp"

namespace dapplin {

// A toolkit's events (`events`), and the window's moves and resizes from the window system:
// neither GTK nor Qt tells of them, and labels left where the window was are wrong at once
// (reported as invalid). The window watched is the one the applied reading was read from.
// Every source over AT-SPI wraps its own events in it. Main thread.
class WatchedWindowObservation final : public FileManagerObservation {
 public:
  WatchedWindowObservation(WindowList& windowList, std::unique_ptr<FileManagerObservation> events,
                           FileManagerSource::ChangeHandler onChange);

  void observe(const std::optional<FinderSnapshot>& reading) override;

 private:
  WindowList& windowList;
  std::unique_ptr<FileManagerObservation> events;
  FileManagerSource::ChangeHandler onChange;
  std::optional<std::int64_t> watchedWindow;
  std::unique_ptr<WindowWatch> watch;
};

}  // namespace dapplin
