/*
 * Drives a controller through simulated application switches, permission changes and session
 * changes, and checks when it watches Finder, when it stops, and what it reads and measures again
 * afterwards. Queued work and the clock move only when a test moves them through `dispatch`. A
 * check made straight after a notification therefore sees just what its handler did at once, while
 * one made after `runUntilIdle` or `advanceBy` also sees the deferred evaluation, the reading and
 * the window it leads to.
 */
#include <filesystem>

#include "tests/controller/ControllerFixture.hpp"

namespace dapplin::testing {
namespace {

// The queue the scans run on. Holding it keeps started scans unfinished, so that a test can
// inspect them and let a chosen number run.
constexpr const char* kScans = "local.dapplin.sizes";

class Activation : public ControllerTest {
 protected:
  // One folder row is enough for a reading to show something; tests that need more rows replace
  // this before `startWatching`, so that the first reading already has them.
  void SetUp() override { nextReading = reading({columnRow("a", 0, 0)}); }
  bool watching() const { return controller->watchedProcess().has_value(); }
};

// Each case starts from a controller proven to be watching and then changes one condition, so a
// stop can only come from that condition. The first case changes nothing and shows that the steps
// themselves stop nothing.
TEST_F(Activation, WatchesOnlyWhileEveryConditionHolds) {
  struct Case {
    const char* name;
    std::function<void(Activation&)> arrange;
    bool watching;
  };
  const Case cases[] = {
      {"Finder frontmost and trusted", [](Activation&) {}, true},
      {"paused", [](Activation& t) { t.controller->setPaused(true); }, false},
      {"without the permission", [](Activation& t) { t.accessibility.setTrusted(false); }, false},
      {"another application in front", [](Activation& t) { t.workspace.activate(kOther); }, false},
      {"no frontmost application", [](Activation& t) { t.workspace.activate(std::nullopt); },
       false},
      {"an application without a bundle identifier",
       [](Activation& t) {
         // Finder's own process identifier without the bundle identifier: a match on the process
         // alone must not count as Finder.
         t.workspace.activate(RunningApplication{std::nullopt, kFinderPID});
       },
       false},
      {"the session inactive",
       [](Activation& t) { t.workspace.post(WorkspaceNotification::sessionDidResignActive); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.reset();
    // Trust outlasts the controller, so the case that withdraws it would otherwise spoil the ones
    // after it.
    accessibility.setTrusted(true);
    startWatching();
    dispatch.advanceBy(0.035);
    ASSERT_TRUE(watching());
    ASSERT_EQ(fileEvents.runningStreams(), 1u);
    c.arrange(*this);
    dispatch.runUntilIdle();
    // Decides once more from the arranged state, which must give the same answer again; the time
    // that follows would let a wrongly restarted watch show its window.
    controller->evaluate();
    dispatch.advanceBy(0.035);
    EXPECT_EQ(watching(), c.watching);
    EXPECT_EQ(window.isVisible(), c.watching);
    EXPECT_EQ(countingMonitor.monitorCount(), c.watching ? 1u : 0u);
    // Stopped, nothing of the watching is left running: no observer, no change stream.
    EXPECT_EQ(accessibility.registrations().empty(), !c.watching);
    EXPECT_EQ(fileEvents.runningStreams(), c.watching ? 1u : 0u);
    controller->prepareForTermination();
  }
}

TEST_F(Activation, PausedStoredAtConstructionKeepsEverythingStopped) {
  defaults.setBool("paused", true);
  startWatching();
  EXPECT_TRUE(controller->paused());
  controller->evaluate();
  // Far longer than the 0.035 that suffices for a reading elsewhere, so zero reads means stopped,
  // not merely early.
  dispatch.advanceBy(1.0);
  EXPECT_FALSE(watching());
  EXPECT_EQ(reads, 0);
  controller->setPaused(false);
  controller->evaluate();
  dispatch.advanceBy(0.035);
  EXPECT_EQ(reads, 1);
}

TEST_F(Activation, SwitchingAwayStopsAtOnceAndSwitchingBackReadsAgain) {
  // Each notification of a switch stops by itself, before the deferred evaluate runs.
  struct Case {
    const char* name;
    WorkspaceNotification notification;
    RunningApplication application;
  };
  const Case cases[] = {
      {"the other application's activation", WorkspaceNotification::didActivateApplication, kOther},
      {"Finder's deactivation", WorkspaceNotification::didDeactivateApplication, kFinder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startWatching();
    dispatch.advanceBy(1.0);
    ASSERT_TRUE(window.isVisible());
    // Changes the frontmost application without a notification, so that the next line delivers
    // exactly one of the two a real switch brings.
    workspace.bringForward(kOther);
    workspace.post(c.notification, c.application);
    EXPECT_FALSE(watching());
    EXPECT_FALSE(window.isVisible());
    // Counts from here, so the single read expected below belongs to the return alone.
    reads = 0;
    workspace.activate(kFinder);
    EXPECT_FALSE(watching());  // the deferred evaluate has not run yet
    dispatch.runUntilIdle();
    EXPECT_TRUE(watching());
    dispatch.advanceBy(0.035);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(window.isVisible());
  }
  // Another application's deactivation leaves Finder watched.
  workspace.post(WorkspaceNotification::didDeactivateApplication, kOther);
  EXPECT_TRUE(watching());
}

TEST_F(Activation, ARelaunchedFinderIsObservedAfresh) {
  startWatching();
  const auto firstRegistrations = accessibility.registrations().size();
  ASSERT_GT(firstRegistrations, 0u);
  const auto relaunched = simulation.addApplication(kFinderPID + 1, "finder2");
  // The old process quit: only the new one's activation arrives, no deactivation.
  const RunningApplication newFinder{"com.apple.finder", kFinderPID + 1};
  workspace.bringForward(newFinder);
  workspace.post(WorkspaceNotification::didActivateApplication, newFinder);
  dispatch.runUntilIdle();
  EXPECT_EQ(controller->watchedProcess(), kFinderPID + 1);
  // The old process's monitor and observer went with it.
  EXPECT_EQ(countingMonitor.monitorCount(), 1u);
  // Four registrations on the new process and four in total together prove that none is left on
  // the old one.
  std::size_t onNew = 0;
  for (const auto& r : accessibility.registrations()) {
    onNew += r.element == simulation.element(relaunched) ? 1 : 0;
  }
  EXPECT_EQ(onNew, 4u);
  EXPECT_EQ(accessibility.registrations().size(), 4u);
  dispatch.advanceBy(0.035);
  EXPECT_EQ(readPIDs.back(), kFinderPID + 1);
}

TEST_F(Activation, SpaceAndScreenChangesHideAtOnceAndReadAgain) {
  for (const auto notification : {WorkspaceNotification::activeSpaceDidChange,
                                  WorkspaceNotification::screenParametersDidChange}) {
    SCOPED_TRACE(static_cast<int>(notification));
    startWatching();
    dispatch.advanceBy(1.0);
    ASSERT_TRUE(window.isVisible());
    workspace.post(notification);
    EXPECT_FALSE(window.isVisible());
    dispatch.advanceBy(0.035);
    EXPECT_TRUE(window.isVisible());
  }
}

TEST_F(Activation, AnInactiveSessionStaysStoppedUntilItIsActiveAgain) {
  startWatching();
  workspace.post(WorkspaceNotification::sessionDidResignActive);
  EXPECT_FALSE(watching());
  // Neither repeated evaluation nor Finder coming to the front again may override the inactive
  // session.
  for (int i = 0; i < 3; ++i) controller->evaluate();
  workspace.activate(kOther);
  workspace.activate(kFinder);
  dispatch.advanceBy(1.0);
  EXPECT_FALSE(watching());
  workspace.post(WorkspaceNotification::sessionDidBecomeActive);
  // Watching resumes within the notification itself, with no queue run in between, unlike after an
  // application's activation.
  EXPECT_TRUE(watching());
}

TEST_F(Activation, RefreshMeasuresEveryVisibleFolderAgain) {
  dispatch.hold(kScans);
  // Three folders for two scan slots: a and b are being scanned while c waits.
  nextReading = reading({columnRow("a", 0, 0), columnRow("b", 0, 1), columnRow("c", 0, 2)});
  startWatching();
  dispatch.advanceBy(0.035);
  ASSERT_EQ(controller->runningScans().size(), 2u);
  controller->refreshSizes();
  dispatch.advanceBy(0.035);
  // Both cancelled scans keep their slots until they report back.
  EXPECT_EQ(controller->runningScans().size(), 2u);
  // Lets the two cancelled scans finish; once their reports arrive, the freed slots go to a and b
  // again, and c still waits.
  dispatch.runQueue(kScans, 2);
  dispatch.runUntilIdle();
  auto running = controller->runningScans();
  std::sort(running.begin(), running.end());
  EXPECT_EQ(running, (std::vector<std::string>{path("a"), path("b")}));
}

TEST_F(Activation, AControllerGoneBeforeItsJobsRunIsLeftAlone) {
  dispatch.hold(kScans);
  startWatching();
  dispatch.advanceBy(0.035);
  ASSERT_EQ(pendingScans(), 1u);
  dispatch.runQueue(kScans, 1);  // the result is on its way to the main thread
  // No termination: nothing waiting on a queue keeps the controller, and the result and the
  // later notification find nobody to report to.
  const std::weak_ptr<FinderController> gone = controller;
  controller.reset();
  // An expired pointer proves that the result still queued holds no owning reference; one would
  // keep the controller alive here.
  EXPECT_TRUE(gone.expired());
  dispatch.advanceBy(1.0);
  workspace.post(WorkspaceNotification::sessionDidBecomeActive);
  dispatch.advanceBy(1.0);
  EXPECT_FALSE(std::filesystem::exists(tree.path("cache/sizes-v1.plist")));
  EXPECT_EQ(reads, 1);
}

TEST_F(Activation, ComingBackConfirmsWhatWasMeasuredBefore) {
  // Changes are not watched while the user is away, so every size is measured again.
  nextReading = reading({columnRow("a", 0, 0), columnRow("gone", 0, 1)});
  // With its folder missing, this row's scan fails and shows the dash instead of a size.
  std::filesystem::remove(path("gone"));
  startWatching();
  dispatch.advanceBy(0.035);
  dispatch.runUntilIdle();
  ASSERT_EQ(shownTexts(), (std::vector<std::string>{"0 bytes", "\u2014"}));
  workspace.activate(kOther);
  dispatch.runUntilIdle();
  tree.folder("gone");  // readable again
  // Held before Finder returns, so that the new scans stay running and the texts below are those
  // shown before any new result.
  dispatch.hold(kScans);
  workspace.activate(kFinder);
  dispatch.runUntilIdle();
  dispatch.advanceBy(0.035);
  auto running = controller->runningScans();
  std::sort(running.begin(), running.end());
  EXPECT_EQ(running, (std::vector<std::string>{path("a"), path("gone")}));
  // The old mark is not shown over a folder that may have become readable meanwhile.
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"0 bytes"}));
}

}  // namespace
}  // namespace dapplin::testing
