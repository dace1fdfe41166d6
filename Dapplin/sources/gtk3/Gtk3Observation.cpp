#include "Dapplin/sources/gtk3/Gtk3Observation.hpp"

#include <algorithm>

#include "Dapplin/sources/gtk3/Gtk3ListReader.hpp"

namespace dapplin {
namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

ReadingChange stronger(std::optional<ReadingChange> a, ReadingChange b) {
  return a == ReadingChange::invalid ? ReadingChange::invalid : b;
}

}  // namespace

const std::vector<std::string>& Gtk3Observation::eventTypes() {
  static const std::vector<std::string> types{
      "window:activate",
      "window:deactivate",
      "object:property-change:accessible-name",
      "object:property-change:accessible-value",
      "object:visible-data-changed",
      "object:model-changed",
      "object:children-changed",
      "object:bounds-changed",
      "object:row-inserted",
      "object:row-deleted",
      "object:selection-changed",
      "object:state-changed:focused",
  };
  return types;
}

Gtk3Observation::Gtk3Observation(AtspiClient& client, MainQueue& mainQueue,
                                 FileManagerSource::ChangeHandler onChange)
    : mainQueue(mainQueue), onChange(std::move(onChange)) {
  subscription = std::make_unique<StormQuietSubscription>(
      client, eventTypes(), [this](const AtspiEvent& event) { handle(event); });
}

Gtk3Observation::~Gtk3Observation() {
  *alive = false;
  if (followUp) followUp->cancel();
  subscription.reset();
}

void Gtk3Observation::observe(const std::optional<FinderSnapshot>& reading) {
  const bool answered = eventReported;
  eventReported = false;
  observed = reading ? reading->observedElements : std::vector<ElementHandle>{};
  reported.reset();
  subscription->hearStorms();
  if (followUp) {
    followUp->cancel();
    followUp.reset();
  }
  // The frame and the application only.
  const bool listless = observed.size() == kObservedFirstList;
  if (!listless) {
    followUpsLeft = 0;
  } else if (answered) {
    followUpsLeft = kListlessFollowUps;
  }
  if (listless && followUpsLeft > 0 && !missed) {
    --followUpsLeft;
    WorkItem work([this, alive = alive] {
      if (!*alive) return;
      followUp.reset();
      report(ReadingChange::stale);
    });
    followUp = work;
    mainQueue.asyncAfter(kListlessFollowUpDelay, work);
  }
  if (const auto change = missed) {
    missed.reset();
    reported = change;
    // Not from inside observe: the controller is applying a reading when it calls it.
    mainQueue.async([this, alive = alive, change = *change] {
      if (*alive) onChange(change);
    });
  }
}

void Gtk3Observation::handle(const AtspiEvent& event) {
  if (observed.size() <= kObservedApplication) {
    if (mayNowBeReadable(event)) onChange(ReadingChange::stale);
    return;
  }
  if (!(event.application == observed[kObservedApplication])) return;
  const bool listObserved = observed.size() > kObservedFirstList;
  const auto at = std::find(observed.begin(), observed.end(), event.source);
  const std::size_t index =
      at == observed.end() ? observed.size() : static_cast<std::size_t>(at - observed.begin());
  const std::string& type = event.type;

  std::optional<ReadingChange> change;
  if (startsWith(type, "window:activate") || startsWith(type, "window:deactivate")) {
    change = ReadingChange::invalid;  // any frame of the application
  } else if (!listObserved && startsWith(type, "object:children-changed") &&
             index == kObservedApplication) {
    change = ReadingChange::invalid;  // a window came or went
  } else if (!listObserved && mayBeAListComing(type)) {
    // A window without a list gets one (a view switched, a folder shown) by adding it
    // somewhere below its frame, and fills it, perhaps while the reading that answers the
    // first of these events is under way: that reading is then followed by another.
    change = ReadingChange::stale;
  } else if (index == observed.size()) {
    return;
  } else if (startsWith(type, "object:property-change:accessible-name")) {
    // The title names the folder; file managers also set it again unchanged when they lay
    // the window out anew (a file growing in the folder shown), which changes nothing.
    if (index == kObservedFrame) {
      const bool same = event.text && frameName == event.text;
      if (event.text) frameName = event.text;
      if (!same) change = ReadingChange::invalid;
    }
  } else if (startsWith(type, "object:property-change:accessible-value")) {
    if (index > kObservedFirstList) change = ReadingChange::stale;
  } else if (startsWith(type, "object:visible-data-changed") ||
             startsWith(type, "object:row-inserted") || startsWith(type, "object:row-deleted")) {
    if (index >= kObservedFirstList) change = ReadingChange::stale;  // a split view's second too
  } else if (startsWith(type, "object:selection-changed")) {
    // Selected rows are drawn in another colour. GTK3 also sends a selected-state change
    // for every cell of each row, but one event on the table says as much.
    if (index >= kObservedFirstList) change = ReadingChange::stale;
  } else if (startsWith(type, "object:model-changed")) {
    if (index >= kObservedFirstList) change = ReadingChange::invalid;
  } else if (startsWith(type, "object:children-changed")) {
    // A frame came or went; elsewhere (rows, path-bar buttons) the frame's name or the
    // model tells of a new folder.
    change = index == kObservedApplication ? ReadingChange::invalid : ReadingChange::stale;
  } else if (startsWith(type, "object:bounds-changed")) {
    // The window system tells when the window really moved or changed size (the source
    // watches it); the toolkit also says so each time it lays the window out again, as
    // while a file in the folder shown grows, and the window stays where it was.
    change = ReadingChange::stale;
  }
  if (change) {
    eventReported = true;
    report(*change);
    quietenStormsIfFolded(event);
  }
}

// What is folded is reported when the next reading is applied, whatever came after it: the
// rest of a storm would tell nothing more.
void Gtk3Observation::quietenStormsIfFolded(const AtspiEvent& event) {
  if (missed && StormQuietSubscription::isStormKind(event.type)) subscription->quietenStorms();
}

bool Gtk3Observation::mayBeAListComing(const std::string& type) {
  return startsWith(type, "object:children-changed") ||
         startsWith(type, "object:state-changed:focused") ||
         startsWith(type, "object:row-inserted") || startsWith(type, "object:row-deleted") ||
         startsWith(type, "object:visible-data-changed") ||
         startsWith(type, "object:model-changed");
}

// With no reading, the file manager may have been read before it joined the accessibility
// bus, or before its window was there or active. An application joining (a child of the
// desktop, whose root is its own application), a window coming (a child of an application's
// root) or a window activated may make the next reading succeed. Whose they are would cost
// a request per event; they are rare, so each is reported, none folded.
bool Gtk3Observation::mayNowBeReadable(const AtspiEvent& event) {
  return startsWith(event.type, "window:activate") ||
         (startsWith(event.type, "object:children-changed") && event.source == event.application);
}

void Gtk3Observation::report(ReadingChange change) {
  if (reported == change || reported == ReadingChange::invalid) {
    missed = stronger(missed, change);
    return;
  }
  reported = change;
  onChange(change);
}

}  // namespace dapplin
