/*
 * Passes each reading on to the wrapped observation, then keeps a bounds watch on the window it
 * came from, whose changes are reported as invalid.
 */
#include "Dapplin/sources/gtk3/WatchedWindowObservation.hpp"

namespace dapplin {

WatchedWindowObservation::WatchedWindowObservation(WindowList& windowList,
                                                   std::unique_ptr<FileManagerObservation> events,
                                                   FileManagerSource::ChangeHandler onChange)
    : windowList(windowList), events(std::move(events)), onChange(std::move(onChange)) {}

void WatchedWindowObservation::observe(const std::optional<FinderSnapshot>& reading) {
  events->observe(reading);
  const auto window = reading ? std::optional<std::int64_t>(reading->windowNumber) : std::nullopt;
  // Readings of one window keep its watch; an absent reading after one ends it.
  if (window == watchedWindow) return;
  watchedWindow = window;
  watch.reset();
  if (window) {
    watch = windowList.watchBounds(*window, [this] { onChange(ReadingChange::invalid); });
  }
}

}  // namespace dapplin
