#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/StormQuietSubscription.hpp"

namespace dapplin {

// The AT-SPI events of Dolphin (Qt 5) that a reading follows, as the controller's two kinds
// of change. Qt names few of the elements a reading keeps as sources: a scroll is a value
// change of a scroll bar outside the tree, a new folder renames the navigator's path buttons
// (which the reading observes), a selection moves the focus or renames the status bar's
// label. So any event of the observed application counts:
//  - invalid: a frame became active or lost its activation (window:activate,
//    window:deactivate, state-changed:active), a frame came or went (children of the
//    application), an observed element was renamed (another folder: the rows on screen are
//    no longer the reading's);
//  - stale: every other event subscribed: values (scroll bars, the zoom slider), names of
//    elements not observed (the status label on hover or selection, the free space shown),
//    children and defunct elements (a row deleted), focus, selection and showing states
//    (rows, tabs, split views), view-mode check boxes.
// Storms are folded as for GTK3: after a change is reported, later ones of the same or a
// weaker kind are reported once, when the next reading is applied, and once a change of the
// storm kinds (children, defunct elements) is folded they are not listened for until then.
// Before a reading is applied,
// or after an absent one, a window activated or an application or window come is reported as
// stale each time. Events of other applications are ignored. Main thread.
class DolphinObservation final : public FileManagerObservation {
 public:
  static const std::vector<std::string>& eventTypes();

  DolphinObservation(AtspiClient& client, MainQueue& mainQueue,
                     FileManagerSource::ChangeHandler onChange);
  ~DolphinObservation() override;

  void observe(const std::optional<FinderSnapshot>& reading) override;

 private:
  void handle(const AtspiEvent& event);
  void report(ReadingChange change);

  MainQueue& mainQueue;
  FileManagerSource::ChangeHandler onChange;
  std::vector<ElementHandle> observed;
  std::optional<ReadingChange> reported;  // since the last observe
  std::optional<ReadingChange> missed;    // folded since that report
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::unique_ptr<StormQuietSubscription> subscription;
};

}  // namespace dapplin
