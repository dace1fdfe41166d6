/*
 * Turns accessibility events into calls of the change handler, at most a few per reading. The
 * subscription passes each event to handle, which grades it against the elements of the last
 * reading applied, and report either forwards the grade or folds it into a pending one. The next
 * observe starts a new round and queues the pending change on the main queue.
 */
#include "Dapplin/sources/qt/DolphinObservation.hpp"

#include <algorithm>
#include <string_view>

#include "Dapplin/sources/qt/DolphinReader.hpp"

namespace dapplin {
namespace {

// A text shorter than the prefix compares unequal; compare clamps the length, so nothing is read
// past its end.
bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

const std::vector<std::string>& DolphinObservation::eventTypes() {
  static const std::vector<std::string> types{
      "window:activate",
      "window:deactivate",
      "object:state-changed:active",
      "object:property-change:accessible-name",
      "object:property-change:accessible-value",
      "object:children-changed",
      "object:state-changed:defunct",
      "object:state-changed:focused",
      "object:state-changed:selected",
      "object:state-changed:showing",
      "object:state-changed:checked",
      "object:selection-changed",
  };
  return types;
}

DolphinObservation::DolphinObservation(AtspiClient& client, MainQueue& mainQueue,
                                       FileManagerSource::ChangeHandler onChange)
    : mainQueue(mainQueue), onChange(std::move(onChange)) {
  subscription = std::make_unique<StormQuietSubscription>(
      client, eventTypes(), [this](const AtspiEvent& event) { handle(event); });
}

// Queued tasks hold their own copy of the flag, so they can still read it once this object is gone
// and then leave onChange alone.
DolphinObservation::~DolphinObservation() {
  *alive = false;
  subscription.reset();
}

void DolphinObservation::observe(const std::optional<FinderSnapshot>& reading) {
  observed = reading ? reading->observedElements : std::vector<ElementHandle>{};
  reported.reset();
  subscription->hearStorms();
  if (const auto change = missed) {
    missed.reset();
    reported = change;
    // Not from inside observe: the controller is applying a reading when it calls it.
    mainQueue.async([this, alive = alive, change = *change] {
      // Not through report: reported already holds this kind, so report would fold the change
      // again.
      if (*alive) onChange(change);
    });
  }
}

void DolphinObservation::handle(const AtspiEvent& event) {
  const std::string& type = event.type;
  // Also guards the indexing below, as observed is empty without a reading. This branch bypasses
  // report, so nothing is folded here.
  if (observed.size() <= kDolphinObservedApplication) {
    // The window may be readable now: Dolphin joined the bus, opened a window or came to
    // the front. Rare events, each reported.
    if (startsWith(type, "window:activate") ||
        (startsWith(type, "object:children-changed") && event.source == event.application)) {
      onChange(ReadingChange::stale);
    }
    return;
  }
  if (!(event.application == observed[kDolphinObservedApplication])) return;
  const bool activation = startsWith(type, "window:activate") ||
                          startsWith(type, "window:deactivate") ||
                          (startsWith(type, "object:state-changed:active") &&
                           event.source == observed[kDolphinObservedFrame]);
  const bool windows = startsWith(type, "object:children-changed") &&
                       event.source == observed[kDolphinObservedApplication];
  const bool renamed = startsWith(type, "object:property-change:accessible-name") &&
                       std::find(observed.begin(), observed.end(), event.source) != observed.end();
  report(activation || windows || renamed ? ReadingChange::invalid : ReadingChange::stale);
  // What is folded is reported when the next reading is applied: the rest of a storm would
  // tell nothing more.
  if (missed && StormQuietSubscription::isStormKind(type)) subscription->quietenStorms();
}

void DolphinObservation::report(ReadingChange change) {
  // Only a stale followed by an invalid gets a second call. For invalid, stale, invalid, stale,
  // onChange runs once and missed ends as invalid, since a later stale never weakens it.
  if (reported == change || reported == ReadingChange::invalid) {
    missed = missed == ReadingChange::invalid ? ReadingChange::invalid : change;
    return;
  }
  reported = change;
  onChange(change);
}

}  // namespace dapplin
