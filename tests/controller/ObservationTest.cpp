/*
 * Checks which accessibility notifications are registered on which element, and how that changes
 * as readings name other elements. SetUp waits until a first reading of the window and browser is
 * in place; applyReading then scripts another and lets it through. The application has a set of
 * its own, the window at the front of the first reading gets the window set, and the elements
 * after it get the content set. Later tests cover failed registrations, notifications that hide
 * the labels, and a missing observer.
 */
#include "tests/controller/ControllerFixture.hpp"

namespace dapplin::testing {
namespace {

// These sets are compared with namesOn as ordered lists, so the order of the names matters as well
// as their presence.
const std::vector<std::string> kApplicationSet = {"AXFocusedWindowChanged", "AXMainWindowChanged",
                                                  "AXFocusedUIElementChanged", "AXWindowCreated"};
const std::vector<std::string> kWindowSet = {
    "AXUIElementDestroyed",   "AXWindowMoved",  "AXWindowResized", "AXWindowMiniaturized",
    "AXWindowDeminiaturized", "AXTitleChanged", "AXLayoutChanged"};
const std::vector<std::string> kContentSet = {
    "AXSelectedChildrenChanged", "AXSelectedRowsChanged", "AXValueChanged",
    "AXLayoutChanged",           "AXRowExpanded",         "AXRowCollapsed",
    "AXRowCountChanged"};

class Observation : public ControllerTest {
 protected:
  void SetUp() override {
    browser = simulation.addChild(windowNode, "AXBrowser", "browser");
    // The list is left out of the first reading, so later tests can bring it in as a new element.
    list = simulation.addChild(browser, "AXList", "list");
    nextReading = reading({columnRow("a", 0, 0)}, elements({windowNode, browser}));
    startWatching();
    dispatch.advanceBy(1.0);
  }
  std::vector<AXElement> elements(const std::vector<SimulatedAccessibility::NodeId>& nodes) {
    std::vector<AXElement> result;
    for (const auto node : nodes) result.push_back(simulation.element(node));
    return result;
  }
  std::vector<std::string> namesOn(SimulatedAccessibility::NodeId node) const {
    std::vector<std::string> names;
    for (const auto& r : accessibility.registrations()) {
      if (r.element == simulation.element(node)) names.push_back(r.name);
    }
    return names;
  }
  void applyReading(const std::vector<SimulatedAccessibility::NodeId>& nodes) {
    nextReading = reading({columnRow("a", 0, 0)}, elements(nodes));
    source.reportChange(ReadingChange::stale);
    // A reading starts 0.035 s after the last trigger; a shorter advance would leave the previous
    // registrations in place.
    dispatch.advanceBy(0.035);
  }
  SimulatedAccessibility::NodeId browser = 0;
  SimulatedAccessibility::NodeId list = 0;
};

TEST_F(Observation, RegistersTheApplicationWindowAndContentSets) {
  EXPECT_EQ(namesOn(finderApp), kApplicationSet);
  EXPECT_EQ(namesOn(windowNode), kWindowSet);
  EXPECT_EQ(namesOn(browser), kContentSet);
  EXPECT_EQ(accessibility.messagingTimeout(simulation.element(finderApp)), 0.15f);
  // Left button down and up, scroll wheel, other button up.
  EXPECT_EQ(countingMonitor.masks(), (std::vector<std::uint64_t>{0x4400006}));
}

TEST_F(Observation, AReadingWithTheSameElementsCostsNoRegistrationAndNoRedraw) {
  // Clears what SetUp caused, so that only the repeated reading is counted.
  accessibility.resetCounters();
  window.takeCalls();
  applyReading({windowNode, browser});
  using Op = InstrumentedAccessibility::Operation;
  EXPECT_EQ(accessibility.requestCount(Op::addNotification), 0u);
  EXPECT_EQ(accessibility.requestCount(Op::removeNotification), 0u);
  // Other calls to the window are allowed; only a redraw would show that an unchanged reading was
  // treated as new.
  for (const auto& call : window.takeCalls())
    EXPECT_EQ(call.find("setNeedsDisplay"), std::string::npos) << call;
}

TEST_F(Observation, OnlyTheDifferenceIsRegisteredAndAnElementKeepsItsFirstSet) {
  applyReading({windowNode, browser, list});
  EXPECT_EQ(namesOn(list), kContentSet);
  // The browser moves to the front: it keeps its content registrations.
  applyReading({browser, list});
  // The window is no longer in the reading, so its registrations go, while the browser is not
  // given the window set for taking its place.
  EXPECT_TRUE(namesOn(windowNode).empty());
  EXPECT_EQ(namesOn(browser), kContentSet);
  // An absent reading unregisters every element; the application set stays.
  nextReading.reset();
  source.reportChange(ReadingChange::stale);
  dispatch.advanceBy(0.035);
  // Counting all registrations, not those of one node, shows that no other element kept any: just
  // the application's four remain.
  EXPECT_EQ(accessibility.registrations().size(), kApplicationSet.size());
}

TEST_F(Observation, AFailedRegistrationIsLeftOutAndNotRetried) {
  // Must be set before the list first appears in a reading, since that is when its names are
  // registered.
  accessibility.failNotification(simulation.element(list), "AXValueChanged", AXError::failure);
  applyReading({windowNode, browser, list});
  auto expected = kContentSet;
  // The names after the failed one, such as AXLayoutChanged, are still expected: one failure does
  // not end the set.
  std::erase(expected, "AXValueChanged");
  EXPECT_EQ(namesOn(list), expected);
  // The same elements again: nothing is registered anew.
  accessibility.resetCounters();
  applyReading({windowNode, browser, list});
  EXPECT_EQ(accessibility.requestCount(InstrumentedAccessibility::Operation::addNotification), 0u);
}

TEST_F(Observation, InvalidatingNotificationsWithdrawTheLabelsAtOnce) {
  ASSERT_TRUE(window.isVisible());
  struct Case {
    std::string name;
    bool hides;
  };
  const Case cases[] = {{"AXWindowMoved", true},          {"AXWindowResized", true},
                        {"AXUIElementDestroyed", true},   {"AXWindowMiniaturized", true},
                        {"AXFocusedWindowChanged", true}, {"AXMainWindowChanged", true},
                        {"AXValueChanged", false},        {"AXTitleChanged", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Posted on both nodes because their sets differ: AXWindowMoved is registered on the window,
    // AXFocusedWindowChanged on the application.
    simulation.postNotification(windowNode, c.name);
    simulation.postNotification(finderApp, c.name);
    // Delivers the notification without advancing the clock, so labels missing here were withdrawn
    // by the notification itself and not by a later reading.
    dispatch.runUntilIdle();
    EXPECT_EQ(window.isVisible(), !c.hides);
    EXPECT_EQ(controller->currentSnapshot().has_value(), !c.hides);
    dispatch.advanceBy(0.035);  // the new reading brings them back
    EXPECT_TRUE(window.isVisible());
  }
}

TEST_F(Observation, WithoutAnObserverFinderIsStillWatched) {
  // The controller from SetUp already has its observer, so it is replaced by one made after the
  // creation error is set.
  controller->prepareForTermination();
  controller.reset();
  accessibility.setObserverCreationError(AXError::cannotComplete);
  // Finder was in front; moving away first makes startWatching a real switch to it.
  workspace.activate(kOther);
  reads = 0;
  startWatching();
  dispatch.advanceBy(0.035);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(accessibility.registrations().empty());
  // With no notifications registered, the event monitor is still in place to report clicks and
  // scrolling.
  EXPECT_EQ(countingMonitor.monitorCount(), 1u);
}

}  // namespace
}  // namespace dapplin::testing
