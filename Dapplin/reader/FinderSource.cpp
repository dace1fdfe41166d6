/*
 * Connects Finder to the file manager interface: readings go straight to readSnapshot, while
 * changes arrive through an accessibility observer. After a reading, its observed elements are
 * handed to the observation, which adds and removes registrations to match. A notification travels
 * from the observer's callback through the reference pointer to handleNotification, which reports
 * the last reading as invalid or merely stale.
 */
#include "Dapplin/reader/FinderSource.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "Dapplin/reader/FinderReader.hpp"

namespace dapplin {
namespace {

// Registered once on the application element. These are not recorded in the observed entries, so
// observe leaves them in place whatever the reading holds.
constexpr std::array<std::string_view, 4> kApplicationNotifications = {
    "AXFocusedWindowChanged", "AXMainWindowChanged", "AXFocusedUIElementChanged",
    "AXWindowCreated"};
// For the first element of a reading, the window. AXLayoutChanged also stands in the content list,
// as the two lists go to different elements.
constexpr std::array<std::string_view, 7> kWindowNotifications = {
    "AXUIElementDestroyed",   "AXWindowMoved",  "AXWindowResized", "AXWindowMiniaturized",
    "AXWindowDeminiaturized", "AXTitleChanged", "AXLayoutChanged"};
constexpr std::array<std::string_view, 7> kContentNotifications = {
    "AXSelectedChildrenChanged", "AXSelectedRowsChanged", "AXValueChanged",
    "AXLayoutChanged",           "AXRowExpanded",         "AXRowCollapsed",
    "AXRowCountChanged"};
// Notifications after which the labels would stand where the window no longer is.
constexpr std::array<std::string_view, 6> kInvalidatingNotifications = {
    "AXFocusedWindowChanged", "AXMainWindowChanged", "AXUIElementDestroyed",
    "AXWindowMiniaturized",   "AXWindowMoved",       "AXWindowResized"};

// Implements the observation with one accessibility observer of the process: the
// application's names from the start, then per observed element the window's names for
// the first element and the content's names for the others, following the set difference
// between readings. Registrations that fail are left out and not retried.
class FinderObservation final : public FileManagerObservation {
 public:
  FinderObservation(std::unique_ptr<AXObserver> observer, FileManagerSource::ChangeHandler onChange)
      : observer(std::move(observer)), onChange(std::move(onChange)) {}

  void registerApplication(Accessibility& ax, std::int32_t pid) {
    const AXElement application = ax.applicationElement(pid);
    ax.setMessagingTimeout(application, FinderSource::kApplicationMessagingTimeout);
    for (const auto name : kApplicationNotifications) {
      // The address of this object is the reference the callback gets back, so the object must not
      // move in memory while registered.
      observer->addNotification(application, name, this);
    }
  }

  // Brings the registrations in line with the reading. An absent reading counts as an empty
  // element list, so all window and content registrations are removed.
  void observe(const std::optional<FinderSnapshot>& reading) override {
    const std::vector<AXElement> none;
    const std::vector<AXElement>& elements = reading ? reading->observedElements : none;
    auto listed = [&](const AXElement& element) {
      return std::find(elements.begin(), elements.end(), element) != elements.end();
    };
    // Notifications are removed before the entries are erased, since the entries hold the names
    // needed for it.
    for (const auto& entry : observed) {
      if (listed(entry.element)) continue;
      for (const auto& name : entry.names) observer->removeNotification(entry.element, name);
    }
    std::erase_if(observed, [&](const auto& entry) { return !listed(entry.element); });

    for (std::size_t i = 0; i < elements.size(); ++i) {
      const AXElement& element = elements[i];
      // Entries added earlier in this same loop count as known, so an element that appears twice
      // in the reading is registered once.
      const bool known = std::any_of(observed.begin(), observed.end(),
                                     [&](const auto& e) { return e.element == element; });
      if (known) continue;
      FinderSource::ObservedElement entry{element, {}};
      const auto register_ = [&](const auto& names) {
        for (const auto name : names) {
          // Only names that succeeded are kept, so a later removal does not touch a registration
          // that was never made.
          if (observer->addNotification(element, name, this)) entry.names.emplace_back(name);
        }
      };
      if (i == 0) {
        register_(kWindowNotifications);
      } else {
        register_(kContentNotifications);
      }
      // Stored even when no name succeeded. The element then counts as known and is tried again
      // only after a reading without it.
      observed.push_back(std::move(entry));
    }
  }

  void handleNotification(const std::string& name) {
    onChange(FinderSource::isInvalidating(name) ? ReadingChange::invalid : ReadingChange::stale);
  }

 private:
  std::unique_ptr<AXObserver> observer;
  FileManagerSource::ChangeHandler onChange;
  // Holds each element once, and after observe exactly the elements of the latest reading.
  std::vector<FinderSource::ObservedElement> observed;
};

}  // namespace

// An application without a bundle identifier is not served.
bool FinderSource::serves(const RunningApplication& application) const {
  return application.bundleIdentifier && *application.bundleIdentifier == kFinderBundleIdentifier;
}

std::optional<FinderSnapshot> FinderSource::read(std::int32_t pid, const Cancellation& request) {
  return readSnapshot(services, pid, request);
}

std::unique_ptr<FileManagerObservation> FinderSource::observe(std::int32_t pid,
                                                              ChangeHandler onChange) {
  // The observer calls back with the reference it was registered with: the observation,
  // which outlives its observer, so a callback always finds it.
  auto created = services.accessibility.createObserver(
      pid, [](const AXElement&, const std::string& name, void* reference) {
        if (reference == nullptr) return;
        static_cast<FinderObservation*>(reference)->handleNotification(name);
      });
  if (!created.has_value() || !created.value()) return nullptr;
  // The observation has to exist on the heap before anything is registered, because
  // registerApplication passes its address to the observer.
  auto observation =
      std::make_unique<FinderObservation>(std::move(created).value(), std::move(onChange));
  observation->registerApplication(services.accessibility, pid);
  return observation;
}

bool FinderSource::isInvalidating(const std::string& name) {
  // Names outside the list are reported as stale: AXWindowMoved is invalidating, AXWindowCreated
  // and AXRowExpanded are not.
  return std::find(kInvalidatingNotifications.begin(), kInvalidatingNotifications.end(), name) !=
         kInvalidatingNotifications.end();
}

}  // namespace dapplin
