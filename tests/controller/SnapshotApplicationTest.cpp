#include <filesystem>

#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/controller/ControllerFixture.hpp"

namespace dapplin::testing {
namespace {

constexpr const char* kScans = "local.dapplin.sizes";

class SnapshotApplication : public ControllerTest {
 protected:
  void applyReading(std::vector<FinderRow> rows) {
    nextReading = reading(std::move(rows));
    source.reportChange(ReadingChange::stale);
    dispatch.advanceBy(0.035);
  }
  // Puts sizes in the cache file before the controller exists, as a previous run would.
  void cacheBeforehand(const std::vector<std::pair<std::string, FolderSize>>& sizes) {
    FolderSizeCache cache;
    for (const auto& [relative, size] : sizes) cache.store(size, path(relative), dispatch.now());
    RecordingLog ignored;
    ASSERT_TRUE(cachefile::save(cacheFolders, cache, tree.path("cache/sizes-v1.plist"),
                                {{}, dispatch.now()}, ignored));
  }
};

TEST_F(SnapshotApplication, NeededFoldersRunRightColumnFirstTopToBottomWithoutRepeats) {
  dispatch.hold(kScans);
  startWatching();
  // The favourite's own row has no room: it is still a favourite, needed through its row in
  // the right column.
  FinderRow favorite = favoriteRow("fav", 0);
  favorite.name = std::string(60, 'n');
  applyReading({favorite, columnRow("left/a", 0, 1), columnRow("left/b", 0, 0),
                columnRow("right/c", 1, 3), columnRow("right/d", 1, 2),
                crampedRow("left/cramped", 0, 4), columnRow("fav", 1, 5)});
  EXPECT_EQ(controller->needed(),
            (std::vector<std::string>{path("right/d"), path("right/c"), path("fav"), path("left/b"),
                                      path("left/a")}));
  EXPECT_EQ(controller->favorites(), (std::unordered_set<std::string>{path("fav")}));
}

TEST_F(SnapshotApplication, WatchRoots) {
  struct Case {
    const char* name;
    std::unordered_set<std::string> needed, favorites;
    std::set<std::string> roots;
  };
  const Case cases[] = {
      {"siblings are watched through their folder", {"/a/x", "/a/y"}, {}, {"/a"}},
      {"a folder inside a watched one adds nothing", {"/a/x", "/a/y", "/a/x/z"}, {}, {"/a"}},
      {"a favourite is watched as itself",
       {"/f/Documents", "/a/x"},
       {"/f/Documents"},
       {"/a", "/f/Documents"}},
      {"the root as a favourite collapses everything", {"/", "/a/x"}, {"/"}, {"/"}},
      {"the root as a row collapses everything", {"/", "/a/x"}, {}, {"/"}},
      {"a top-level folder is watched through the root", {"/Users", "/a/b/c"}, {}, {"/"}},
      {"a shared prefix is not nesting", {"/a/b/x", "/a/bc/y"}, {}, {"/a/b", "/a/bc"}},
      {"nothing needed", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FinderController::watchRoots(c.needed, c.favorites), c.roots);
  }
}

TEST_F(SnapshotApplication, TheWatcherFollowsTheNeededFolders) {
  startWatching();
  applyReading({columnRow("w/a", 0, 0), columnRow("w/b", 0, 1), favoriteRow("docs", 0)});
  const auto streams = fileEvents.streams();
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams.back().settings.paths, (std::vector<std::string>{path("docs"), path("w")}));
  applyReading({});
  EXPECT_EQ(fileEvents.runningStreams(), 0u);
}

TEST_F(SnapshotApplication, LabelTexts) {
  cacheBeforehand({{"complete", FolderSize{12345678, false}},
                   {"partial", FolderSize{4096, true}},
                   {"empty", FolderSize{0, false}},
                   {"marked", FolderSize{5000000, false}}});
  dispatch.hold(kScans);  // keep the cached sizes from being confirmed meanwhile
  startWatching();
  // Labels come in the reader's order, bottom to top here, not in the measuring order.
  applyReading({columnRow("unknown", 0, 3), columnRow("empty", 0, 2), columnRow("partial", 0, 1),
                columnRow("complete", 0, 0)});
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"0 bytes", "\u2265 4 KB", "12.3 MB"}));

  // A cached folder that now reads nothing at all loses its size and shows as unreadable.
  // (Storing that result removes the entry, so a mark and a size never meet here.)
  const FinderRow marked = columnRow("marked", 0, 0);
  std::filesystem::remove(path("marked"));
  dispatch.release(kScans);
  applyReading({marked});
  dispatch.runUntilIdle();
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"\u2014"}));
  // The row says so too: a dash is no size.
  const auto outcomes = controller->rowOutcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].kind, FinderController::RowOutcome::Kind::unreadable);
  EXPECT_EQ(outcomes[0].text, "\u2014");
}

TEST_F(SnapshotApplication, ARowWithoutRoomIsNotMeasuredAndItsScanIsCancelled) {
  dispatch.hold(kScans);
  startWatching();
  applyReading({columnRow("a", 0, 0)});
  ASSERT_EQ(controller->runningScans(), (std::vector<std::string>{path("a")}));
  applyReading({crampedRow("a", 0, 0)});
  EXPECT_TRUE(controller->needed().empty());
  // The cancelled scan keeps its slot until it reports back, and its result is dropped.
  EXPECT_EQ(controller->runningScans().size(), 1u);
  dispatch.release(kScans);
  dispatch.runUntilIdle();
  EXPECT_TRUE(controller->runningScans().empty());
  EXPECT_FALSE(controller->sizeCache().entry(path("a")));
}

TEST_F(SnapshotApplication, AFolderThatLeavesTheViewIsMeasuredAgainWhenItReturns) {
  startWatching();
  applyReading({columnRow("a", 0, 0)});
  dispatch.runUntilIdle();
  ASSERT_EQ(controller->sizeCache().checked.count(path("a")), 1u);
  applyReading({columnRow("b", 0, 0)});
  dispatch.runUntilIdle();
  EXPECT_EQ(controller->sizeCache().checked, (std::unordered_set<std::string>{path("b")}));
  // An unreadable mark goes the same way.
  const FinderRow gone = columnRow("gone", 0, 1);
  std::filesystem::remove(path("gone"));
  applyReading({columnRow("b", 0, 0), gone});
  dispatch.runUntilIdle();
  ASSERT_EQ(controller->sizeCache().unreadable.count(path("gone")), 1u);
  applyReading({columnRow("b", 0, 0)});
  EXPECT_TRUE(controller->sizeCache().unreadable.empty());
  dispatch.hold(kScans);
  applyReading({columnRow("a", 0, 0)});
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"0 bytes"}));  // shown from the cache
  EXPECT_EQ(controller->runningScans(), (std::vector<std::string>{path("a")}));
}

TEST_F(SnapshotApplication, LabelsStayHiddenWhileScrollingOrWhenFinderIsNotInFront) {
  startWatching();
  applyReading({columnRow("a", 0, 0)});
  dispatch.runUntilIdle();
  ASSERT_TRUE(window.isVisible());
  // A size measured during the hold updates the labels, which stay hidden.
  dispatch.hold(kScans);
  controller->refreshSizes();
  dispatch.advanceBy(0.035);
  ASSERT_EQ(controller->runningScans().size(), 1u);
  eventMonitor.post(kScrollWheel);
  dispatch.release(kScans);
  dispatch.runUntilIdle();
  EXPECT_FALSE(window.isVisible());
  dispatch.advanceBy(0.099);
  EXPECT_FALSE(window.isVisible());
  // The reading at the end of the hold brings them back, at the latest one refresh later.
  dispatch.advanceBy(0.001 + 0.035);  // the shortest refresh delay
  EXPECT_TRUE(window.isVisible());

  // A result arriving after another application came to the front does not bring the
  // labels back, even before the switch's notifications have stopped the watching.
  dispatch.hold(kScans);
  controller->refreshSizes();
  dispatch.advanceBy(0.035);
  ASSERT_EQ(controller->runningScans().size(), 1u);
  workspace.bringForward(kOther);
  dispatch.release(kScans);
  dispatch.runUntilIdle();
  EXPECT_FALSE(window.isVisible());
}

// The shell is told when the window in front shows rows none of which has room for a label,
// so that it can say why nothing shows; and told again when that ends, whether by a reading
// with room, a reading with no rows, or the file manager leaving the front. A hold hides the
// labels without changing what the rows have room for.
TEST_F(SnapshotApplication, TheShellHearsWhenNoRowHasRoom) {
  std::vector<bool> told;
  makeController();
  controller->setNoRoomHandler([&](bool noRoom) { told.push_back(noRoom); });
  startWatching();
  applyReading({crampedRow("a", 0, 0), crampedRow("b", 0, 1)});
  EXPECT_EQ(told, (std::vector<bool>{true}));
  applyReading({crampedRow("a", 0, 0), columnRow("b", 0, 1)});
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  // A scan given up when its row lost its room reports back during a hold.
  dispatch.hold(kScans);
  applyReading({columnRow("c", 0, 0)});
  ASSERT_EQ(controller->runningScans(), (std::vector<std::string>{path("c")}));
  applyReading({crampedRow("c", 0, 0)});
  eventMonitor.post(kScrollWheel);
  dispatch.release(kScans);
  dispatch.advanceBy(0.05);
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(controller->runningScans().empty());
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
  dispatch.advanceBy(0.1);
  applyReading({});
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
  applyReading({crampedRow("a", 0, 0)});
  workspace.activate(kOther);
  dispatch.runUntilIdle();
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(SnapshotApplication, ASecondRunShowsCachedSizesAtTheFirstReading) {
  cacheBeforehand({{"a", FolderSize{2000000, false}}});
  dispatch.hold(kScans);
  nextReading = reading({columnRow("a", 0, 0)});
  startWatching();
  dispatch.advanceBy(0.035);
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"2 MB"}));
}

}  // namespace
}  // namespace dapplin::testing
