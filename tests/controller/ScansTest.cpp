#include <filesystem>
#include <map>

#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/controller/ControllerFixture.hpp"

namespace dapplin::testing {
namespace {

constexpr const char* kScans = "local.dapplin.sizes";
constexpr const char* kDisk = "local.dapplin.cache";

class Scans : public ControllerTest {
 protected:
  void SetUp() override {
    dispatch.hold(kScans);
    startWatching();
  }
  void applyReading(std::vector<FinderRow> rows) {
    nextReading = reading(std::move(rows));
    source.reportChange(ReadingChange::stale);
    dispatch.advanceBy(0.035);
  }
  std::vector<std::string> running() const {
    auto paths = controller->runningScans();
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Lets one scan job run and its result reach the main thread.
  void finishOneScan() {
    dispatch.runQueue(kScans, 1);
    dispatch.runUntilIdle();
  }
  std::size_t savedEntries() {
    return cachefile::load(cacheFolders, tree.path("cache/sizes-v1.plist"), dispatch.now()).size();
  }
};

TEST_F(Scans, TwoAtOnceAndTheThirdWhenOneFinishes) {
  applyReading({columnRow("a", 0, 0), columnRow("b", 0, 1), columnRow("c", 0, 2)});
  EXPECT_EQ(running(), (std::vector<std::string>{path("a"), path("b")}));
  EXPECT_EQ(pendingScans(), 2u);
  finishOneScan();
  EXPECT_EQ(running(), (std::vector<std::string>{path("b"), path("c")}));
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"0 bytes"}));
}

TEST_F(Scans, EachRowSaysWhatItShowsAndTheWindowSettlesWhenAllAreMeasured) {
  using Kind = FinderController::RowOutcome::Kind;
  tree.file("a/one", 1);
  applyReading({columnRow("a", 0, 0), crampedRow("c", 0, 1), columnRow("b.app", 0, 2)});
  const auto kinds = [&] {
    std::vector<Kind> result;
    for (const auto& outcome : controller->rowOutcomes()) result.push_back(outcome.kind);
    return result;
  };
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::measuring, Kind::noRoom, Kind::measuring}));
  EXPECT_FALSE(controller->settled());
  finishOneScan();
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::label, Kind::noRoom, Kind::measuring}));
  EXPECT_FALSE(controller->settled());  // the bundle is still being looked at
  finishOneScan();
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::label, Kind::noRoom, Kind::noSize}));
  const auto outcomes = controller->rowOutcomes();
  EXPECT_EQ(outcomes[0].text, shownTexts().at(0));
  EXPECT_TRUE(outcomes[0].confirmed);
  EXPECT_EQ(outcomes[0].measured, dispatch.now());
  EXPECT_TRUE(controller->settled());

  // Back in view after a refresh: the size still shows but is not confirmed, so the window
  // has not settled until it is measured again.
  controller->refreshSizes();
  dispatch.advanceBy(0.035);
  EXPECT_EQ(controller->rowOutcomes()[0].kind, Kind::label);
  EXPECT_FALSE(controller->rowOutcomes()[0].confirmed);
  EXPECT_FALSE(controller->settled());
}

TEST_F(Scans, TheWindowHasNotSettledWithoutAReadingOrWhileAWalkRuns) {
  // No reading at all: nothing is shown, so nothing is settled.
  nextReading.reset();
  source.reportChange(ReadingChange::stale);
  dispatch.advanceBy(0.035);
  ASSERT_FALSE(controller->currentSnapshot());
  ASSERT_TRUE(controller->runningScans().empty());
  EXPECT_FALSE(controller->settled());

  // A folder that left the view is still being walked: the walk is still busy on the disk.
  applyReading({columnRow("a", 0, 0)});
  applyReading({});
  ASSERT_EQ(running(), (std::vector<std::string>{path("a")}));
  EXPECT_FALSE(controller->settled());
  finishOneScan();
  EXPECT_TRUE(controller->settled());
}

TEST_F(Scans, ACancelledScanKeepsItsSlotUntilItReportsBack) {
  applyReading({columnRow("a", 0, 0), columnRow("b", 0, 1)});
  applyReading({columnRow("b", 0, 1), columnRow("c", 0, 2)});  // "a" is no longer needed
  EXPECT_EQ(running(), (std::vector<std::string>{path("a"), path("b")}));
  finishOneScan();  // "a" reports back, cancelled
  EXPECT_EQ(running(), (std::vector<std::string>{path("b"), path("c")}));
  EXPECT_FALSE(controller->sizeCache().entry(path("a")));
}

TEST_F(Scans, FoldersWithoutASizeComeBeforeConfirmations) {
  dispatch.release(kScans);
  applyReading({columnRow("a", 0, 0), columnRow("b", 0, 1), columnRow("e", 0, 2)});
  dispatch.runUntilIdle();
  dispatch.hold(kScans);
  controller->refreshSizes();  // a, b and e have sizes; c and d have none
  applyReading({columnRow("e", 0, 0), columnRow("b", 0, 1), columnRow("a", 0, 2),
                columnRow("c", 0, 3), columnRow("d", 0, 4)});
  EXPECT_EQ(running(), (std::vector<std::string>{path("c"), path("d")}));
  finishOneScan();
  finishOneScan();
  // With every candidate cached, they are confirmed in the needed order: e and b, then a.
  EXPECT_EQ(running(), (std::vector<std::string>{path("b"), path("e")}));
}

TEST_F(Scans, TheSecondSlotBalancesWindowFoldersAndFavourites) {
  struct Case {
    const char* name;
    std::vector<FinderRow> rows;
    std::vector<std::string> first;  // the two scans started, sorted
    std::vector<std::string> next;   // once the first started has finished, sorted
  };
  const Case cases[] = {
      {"a window folder and a favourite",
       {favoriteRow("F1", 0), favoriteRow("F2", 1), columnRow("W1", 0, 0), columnRow("W2", 0, 1)},
       {path("F1"), path("W1")},
       {path("F1"), path("W2")}},  // a favourite is running: the slot goes to a window folder
      {"only favourites",
       {favoriteRow("G1", 0), favoriteRow("G2", 1), favoriteRow("G3", 2)},
       {path("G1"), path("G2")},
       {path("G2"), path("G3")}},
      {"only window folders",
       {columnRow("V1", 0, 0), columnRow("V2", 0, 1)},
       {path("V1"), path("V2")},
       {path("V2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    applyReading(c.rows);
    EXPECT_EQ(running(), c.first);
    finishOneScan();
    EXPECT_EQ(running(), c.next);
    applyReading({});
    while (!controller->runningScans().empty()) finishOneScan();
  }
}

TEST_F(Scans, AChangeDuringAScanMeasuresTheFolderOnceMore) {
  applyReading({columnRow("a", 0, 0)});
  ASSERT_EQ(running(), (std::vector<std::string>{path("a")}));
  fileEvents.deliver({{path("a/new-file"), FileEventFlag::ItemCreated}});
  dispatch.runUntilIdle();
  tree.file("a/new-file", 5000);
  finishOneScan();
  // The result is stored and shown, and the folder is measured again at the next reading.
  EXPECT_EQ(shownTexts().size(), 1u);
  dispatch.advanceBy(0.035);
  EXPECT_EQ(running(), (std::vector<std::string>{path("a")}));
  finishOneScan();
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"8 KB"}));
  EXPECT_TRUE(controller->runningScans().empty());
}

TEST_F(Scans, ChangesAffectTheFoldersTheyLieIn) {
  dispatch.release(kScans);
  applyReading({columnRow("a/b", 0, 0), columnRow("a/bc", 0, 1), columnRow("x", 0, 2)});
  dispatch.runUntilIdle();
  struct Case {
    const char* name;
    std::optional<std::vector<FolderChanges::Change>> changes;
    std::vector<std::string> unchecked;
  };
  const Case cases[] = {
      {"inside a folder",
       std::vector<FolderChanges::Change>{{path("a/b/deep/f"), false}},
       {path("a/b")}},
      {"the folder itself", std::vector<FolderChanges::Change>{{path("x"), false}}, {path("x")}},
      {"the parent, not recursive", std::vector<FolderChanges::Change>{{path("a"), false}}, {}},
      {"the parent, recursive",
       std::vector<FolderChanges::Change>{{path("a"), true}},
       {path("a/b"), path("a/bc")}},
      {"a sibling with the same beginning",
       std::vector<FolderChanges::Change>{{path("a/bcd"), false}},
       {}},
      {"events were lost", std::nullopt, {path("a/b"), path("a/bc"), path("x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch.hold(kScans);
    reads = 0;
    reportChanges(c.changes);
    dispatch.runUntilIdle();
    std::vector<std::string> unchecked;
    for (const auto& p : controller->needed()) {
      if (!controller->sizeCache().checked.count(p)) unchecked.push_back(p);
    }
    std::sort(unchecked.begin(), unchecked.end());
    EXPECT_EQ(unchecked, c.unchecked);
    dispatch.advanceBy(0.035);
    EXPECT_EQ(reads, c.unchecked.empty() ? 0 : 1);
    dispatch.release(kScans);
    dispatch.runUntilIdle();
  }
}

TEST_F(Scans, ResultsWithinHalfASecondAreSavedOnce) {
  applyReading({columnRow("a", 0, 0), columnRow("b", 0, 1), columnRow("c", 0, 2)});
  dispatch.hold(kDisk);
  finishOneScan();
  dispatch.advanceBy(0.1);
  finishOneScan();
  dispatch.advanceBy(0.1);
  finishOneScan();
  dispatch.advanceBy(0.299);
  EXPECT_EQ(dispatch.pendingJobs(kDisk), 0u);
  dispatch.advanceBy(0.001);  // 0.5 s after the first result
  EXPECT_EQ(dispatch.pendingJobs(kDisk), 1u);
  dispatch.release(kDisk);
  dispatch.advanceBy(2.0);
  EXPECT_EQ(savedEntries(), 3u);

  // A later result is saved too, half a second after it.
  dispatch.hold(kDisk);
  controller->refreshSizes();
  dispatch.advanceBy(0.035);
  finishOneScan();
  dispatch.advanceBy(0.499);
  EXPECT_EQ(dispatch.pendingJobs(kDisk), 0u);
  dispatch.advanceBy(0.001);
  EXPECT_EQ(dispatch.pendingJobs(kDisk), 1u);
}

TEST_F(Scans, ResultsAfterStoppingAreDropped) {
  std::vector<bool> cancelledWhenRun;
  measureFolder = [&](const std::string& folder, const Cancellation& request) {
    cancelledWhenRun.push_back(request.isCancelled());
    return measure(folder, request, folderWalk);
  };
  applyReading({columnRow("a", 0, 0)});
  workspace.activate(kOther);
  dispatch.runUntilIdle();
  finishOneScan();
  // The walk was told to give up, not only its result ignored.
  EXPECT_EQ(cancelledWhenRun, std::vector<bool>{true});
  EXPECT_FALSE(controller->sizeCache().entry(path("a")));
  EXPECT_TRUE(controller->runningScans().empty());
  dispatch.advanceBy(1.0);
  EXPECT_FALSE(std::filesystem::exists(tree.path("cache/sizes-v1.plist")));
}

TEST_F(Scans, AWalkFromBeforeSwitchingAwayAndBackIsNotStored) {
  // The walk had read its last entry when it was told to stop, so it returns a size; it
  // describes the folder as it was before the switch and is dropped all the same.
  int walks = 0;
  measureFolder = [&](const std::string& folder, const Cancellation&) {
    ++walks;
    const Cancellation never;
    return measure(folder, never, folderWalk);
  };
  tree.file("a/one", 5000);
  nextReading = reading({columnRow("a", 0, 0)});
  applyReading({columnRow("a", 0, 0)});
  workspace.activate(kOther);
  dispatch.runUntilIdle();
  workspace.activate(kFinder);
  dispatch.advanceBy(0.035);
  ASSERT_TRUE(controller->currentSnapshot());
  ASSERT_EQ(running(), (std::vector<std::string>{path("a")}));  // the old walk's slot
  finishOneScan();
  EXPECT_EQ(walks, 1);
  EXPECT_FALSE(controller->sizeCache().entry(path("a")));
  // The folder is measured anew.
  EXPECT_EQ(running(), (std::vector<std::string>{path("a")}));
  finishOneScan();
  EXPECT_EQ(walks, 2);
  EXPECT_TRUE(controller->sizeCache().entry(path("a")));
}

TEST_F(Scans, TerminationWritesAPendingSaveAtOnceAndWaitsForIt) {
  applyReading({columnRow("a", 0, 0)});
  finishOneScan();
  ASSERT_FALSE(std::filesystem::exists(tree.path("cache/sizes-v1.plist")));
  dispatch.hold(kDisk);  // even a held disk queue is drained by the wait
  controller->prepareForTermination();
  EXPECT_EQ(savedEntries(), 1u);
  EXPECT_EQ(dispatch.pendingJobs(kDisk), 0u);
  EXPECT_EQ(countingWorkspace.observerCount(), 0u);
}

TEST_F(Scans, QueuesRunWithTheirKindsAndQualities) {
  // Readings one at a time at the user's priority, two walks at once and saves one at a
  // time at low priority.
  const auto queues = dispatch.queues();
  ASSERT_EQ(queues.size(), 3u);
  const std::pair<const char*, std::pair<QueueKind, QualityOfService>> expected[] = {
      {"local.dapplin.finder", {QueueKind::serial, QualityOfService::userInitiated}},
      {"local.dapplin.sizes", {QueueKind::concurrent, QualityOfService::utility}},
      {"local.dapplin.cache", {QueueKind::serial, QualityOfService::utility}},
  };
  for (std::size_t i = 0; i < queues.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(queues[i].label, expected[i].first);
    EXPECT_EQ(queues[i].kind, expected[i].second.first);
    EXPECT_EQ(queues[i].quality, expected[i].second.second);
  }
}

TEST_F(Scans, TerminationWithNothingPendingWritesNothing) {
  controller->prepareForTermination();
  EXPECT_FALSE(std::filesystem::exists(tree.path("cache")));
}

TEST_F(Scans, AChangeBetweenAWithdrawnReadingAndTheNextStillCounts) {
  // The notifications that withdraw a reading, on the window or on the application.
  const auto window = simulation.element(windowNode);
  const char* const names[] = {"AXWindowMoved",          "AXWindowResized",
                               "AXUIElementDestroyed",   "AXWindowMiniaturized",
                               "AXFocusedWindowChanged", "AXMainWindowChanged"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    nextReading = reading({columnRow("a", 0, 0)}, {window});
    source.reportChange(ReadingChange::stale);
    dispatch.advanceBy(0.035);
    while (!controller->runningScans().empty()) finishOneScan();
    ASSERT_TRUE(controller->sizeCache().checked.count(path("a")));

    simulation.postNotification(windowNode, name);
    simulation.postNotification(finderApp, name);
    dispatch.runUntilIdle();
    ASSERT_FALSE(controller->currentSnapshot()) << "the reading was withdrawn";
    // Before the next reading, a file appears in the folder and is reported.
    fileEvents.deliver({{path("a/" + std::string(name)), FileEventFlag::ItemCreated}});
    dispatch.runUntilIdle();
    dispatch.advanceBy(0.035);
    ASSERT_TRUE(controller->currentSnapshot());
    EXPECT_EQ(running(), (std::vector<std::string>{path("a")})) << "measured again";
  }
}

TEST_F(Scans, AScanThatNeverReportsBackGivesUpItsSlotAtTheDeadline) {
  constexpr double kDeadline = 300.0;  // five minutes
  // The walks finish whatever they are told meanwhile, as one stuck in its last read would:
  // only the controller's own bookkeeping keeps a late result out.
  std::map<std::string, bool> cancelledWhenRun;
  measureFolder = [&](const std::string& folder, const Cancellation& request) {
    cancelledWhenRun[folder] = request.isCancelled();
    const Cancellation never;
    return measure(folder, never, folderWalk);
  };
  // The scan queue is held: the two first scans hang as on a mount that does not answer.
  tree.file("hung1/one", 5000);
  tree.file("hung2/one", 5000);
  applyReading({columnRow("hung1", 0, 0), columnRow("hung2", 0, 1), columnRow("c", 0, 2)});
  ASSERT_EQ(running(), (std::vector<std::string>{path("hung1"), path("hung2")}));
  dispatch.advanceBy(kDeadline - 0.001);
  EXPECT_EQ(running(), (std::vector<std::string>{path("hung1"), path("hung2")}));
  dispatch.advanceBy(0.001);
  EXPECT_EQ(running(), (std::vector<std::string>{path("c")}));

  // A new reading does not try them again while they stay in view.
  source.reportChange(ReadingChange::stale);
  dispatch.advanceBy(0.035);
  EXPECT_EQ(running(), (std::vector<std::string>{path("c")}));

  // When the hung walks return at last, their results are dropped; the live scan's counts.
  dispatch.release(kScans);
  dispatch.runUntilIdle();
  EXPECT_FALSE(controller->sizeCache().entry(path("hung1")));
  EXPECT_FALSE(controller->sizeCache().entry(path("hung2")));
  EXPECT_TRUE(controller->sizeCache().entry(path("c")));
  EXPECT_TRUE(controller->runningScans().empty());
  // The given-up walks were told to stop; the one that finished in time was not.
  EXPECT_EQ(cancelledWhenRun,
            (std::map<std::string, bool>{
                {path("c"), false}, {path("hung1"), true}, {path("hung2"), true}}));
  // The finished scan's deadline went with it: nothing is left to wake the main loop.
  dispatch.advanceBy(1.0);  // the save
  EXPECT_EQ(dispatch.pendingMainJobs(), 0u) << dispatch.describePending();
}

}  // namespace
}  // namespace dapplin::testing
