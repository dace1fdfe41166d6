/*
 * Matches Nautilus by its identifier, reads its window with the layout the last reading left, and
 * tells when a reading went stale. Events go to the GTK 3 observation; scrolling is found by a
 * chain of single delayed work items, each scheduling the next until the range's value differs or
 * is not given.
 */
#include "Dapplin/sources/gtk4/NautilusSource.hpp"

#include <utility>

#include "Dapplin/sources/gtk3/Gtk3Observation.hpp"
#include "Dapplin/sources/gtk3/WatchedWindowObservation.hpp"

namespace dapplin {

NautilusSource::NautilusSource(AtspiClient& client, WindowList& windowList, FileManagerFiles& files,
                               MainQueue& mainQueue)
    : client(client), windowList(windowList), files(files), mainQueue(mainQueue) {}

bool NautilusSource::serves(const RunningApplication& application) const {
  if (!application.bundleIdentifier) return false;
  const std::string& identifier = *application.bundleIdentifier;
  return identifier == kNautilusApplicationName ||
         identifier == std::string(kNautilusApplicationName) + ".desktop";
}

std::optional<FinderSnapshot> NautilusSource::read(std::int32_t pid, const Cancellation& request) {
  std::optional<FinderSnapshot> snapshot;
  client.batch([&] {
    snapshot = readNautilus(AtspiReaderServices{client, windowList, files}, pid, request, &layout);
  });
  return snapshot;
}

std::unique_ptr<FileManagerObservation> NautilusSource::observe(std::int32_t /*pid*/,
                                                                ChangeHandler onChange) {
  auto events = std::make_unique<NautilusObservation>(client, mainQueue, onChange);
  return std::make_unique<WatchedWindowObservation>(windowList, std::move(events),
                                                    std::move(onChange));
}

NautilusObservation::NautilusObservation(AtspiClient& client, MainQueue& mainQueue,
                                         FileManagerSource::ChangeHandler onChange)
    : client(client),
      mainQueue(mainQueue),
      onChange(onChange),
      events(std::make_unique<Gtk3Observation>(client, mainQueue, std::move(onChange))) {}

NautilusObservation::~NautilusObservation() {
  *alive = false;
  if (pending) pending->cancel();
}

void NautilusObservation::observe(const std::optional<FinderSnapshot>& reading) {
  events->observe(reading);
  if (pending) {
    pending->cancel();
    pending.reset();
  }
  range = ElementHandle();
  value.reset();
  // Index 3 is the range, so a reading with three or fewer observed elements has none to poll.
  if (!reading || reading->observedElements.size() <= kNautilusObservedRange) return;
  range = reading->observedElements[kNautilusObservedRange];
  if (range.isNull()) return;
  value = client.currentValue(range);
  if (value) schedulePoll();
}

void NautilusObservation::schedulePoll() {
  WorkItem work([this, alive = alive] {
    if (!*alive) return;
    // Cleared first, since poll() may put the next item here.
    pending.reset();
    poll();
  });
  pending = work;
  mainQueue.asyncAfter(kScrollPollInterval, work);
}

void NautilusObservation::poll() {
  const auto now = client.currentValue(range);
  if (!now) return;  // not answering: wait for the next reading
  // A poll is scheduled only once value is set, and observe() cancels it before resetting value,
  // so both optionals hold here.
  if (*now != *value) {
    onChange(ReadingChange::stale);  // once: the reading it causes observes anew
    return;
  }
  schedulePoll();
}

}  // namespace dapplin
