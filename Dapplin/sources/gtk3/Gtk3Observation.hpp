#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/StormQuietSubscription.hpp"

namespace dapplin {

// The AT-SPI events a GTK3 file manager's reading follows, as the controller's two kinds of
// change. The observed elements stand in the reading's order (kObservedFrame and the others,
// Gtk3ListReader.hpp).
//  - invalid: another frame became active or the frame lost its activation
//    (window:activate, window:deactivate), the frame's name changed (a new folder; a name
//    announced again unchanged is no change), the list's model was replaced
//    (object:model-changed), a frame came or went (children of the application);
//  - stale: a scroll bar's value changed, the list's visible data changed, rows were
//    inserted or deleted, the list's or the sidebar's selection changed
//    (object:selection-changed), or an observed element changed bounds or children. The
//    frame's bounds change each time the toolkit lays the window out again; real moves and
//    resizes come from the window system (Gtk3ListViewSource watches the window).
// Storms are folded: after a change is reported, later ones of the same or a weaker kind
// are not reported one by one but once, when the next reading is applied (observe), so a
// folder of 5,000 items entered costs two reports, not 5,000. Once a change of the storm
// kinds (children, rows, visible data: StormQuietSubscription) is folded, their news is
// known until the next reading is applied: they are not listened for meanwhile, so the file
// manager does not send the rest of the storm.
// Events of other applications and elements are ignored. A reading of a window that shows
// no list observes the frame and the application only: then children changed, focus moved,
// rows or a model changed anywhere in the application are reported as stale, since a list
// may have come; and such a reading that answered an event is followed up twice. Before a reading
// is applied, or after an absent one, a window activated or a window or application come is
// reported as stale each time, since the file manager may be readable now. Main thread.
class Gtk3Observation final : public FileManagerObservation {
 public:
  // A list added to a window may become readable only a moment after the events that tell
  // of it: a reading without a list that answered an event is followed by this many more,
  // this long apart, before the window is left to its events again.
  static constexpr int kListlessFollowUps = 2;
  static constexpr double kListlessFollowUpDelay = 0.5;

  // The event types subscribed.
  static const std::vector<std::string>& eventTypes();

  Gtk3Observation(AtspiClient& client, MainQueue& mainQueue,
                  FileManagerSource::ChangeHandler onChange);
  ~Gtk3Observation() override;

  void observe(const std::optional<FinderSnapshot>& reading) override;

 private:
  static bool mayNowBeReadable(const AtspiEvent& event);
  static bool mayBeAListComing(const std::string& type);
  void handle(const AtspiEvent& event);
  void report(ReadingChange change);
  // After an event's change is reported or folded.
  void quietenStormsIfFolded(const AtspiEvent& event);

  MainQueue& mainQueue;
  FileManagerSource::ChangeHandler onChange;
  std::vector<ElementHandle> observed;
  std::optional<ReadingChange> reported;  // since the last observe
  std::optional<ReadingChange> missed;    // folded since that report
  std::optional<std::string> frameName;   // as the last name change announced it
  bool eventReported = false;             // an event was reported since the last observe
  int followUpsLeft = 0;                  // readings without a list still to follow
  std::optional<WorkItem> followUp;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::unique_ptr<StormQuietSubscription> subscription;
};

}  // namespace dapplin
