// The simulated Finder window, read by the real reader: what it shows of a folder on disk,
// and how its tree, its window-list entry and its notifications follow each change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Dapplin/platform/simulated/SimulatedFinder.hpp"
#include "Dapplin/reader/FinderReader.hpp"
#include "tests/support/CountingServices.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// Checks a simulated Finder window by comparing what readSnapshot returns with the window's own
// columns and frames. open() hands the window the fixture's accessibility tree, window list and
// favourites, and read() gives the reader the same objects, so a select, scroll or moveTo shows in
// the next reading. Notifications wait on the manual dispatch queue, so a test runs it until idle
// before it looks at heard. open() has to come before read(), places() and observe(), which use
// the optional finder without checking it.
class SimulatedFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.folder("home/Documents");
    tree.folder("home/Music");
    tree.file("home/work/A/inside/x", 10);
    // "0 Tool.app" sorts ahead of "A", so the package is the folder's first item and the initial
    // selection has something to pass over.
    tree.file("home/work/0 Tool.app/Contents/binary", 10);
    tree.folder("home/work/b");
    tree.folder("home/work/item 10");
    tree.folder("home/work/item 9");
    tree.folder("home/work/.hidden");
    tree.file("home/work/file.txt", 10);
    // The link leads to a folder, so a listing that followed links would show it as one more
    // subfolder.
    std::filesystem::create_directory_symlink(tree.path("home/work/b"),
                                              tree.path("home/work/link"));
  }

  SimulatedFinder& open(const std::string& relative) {
    SimulatedFinder::Settings settings;
    settings.folder = tree.path(relative);
    settings.favorites = {{"home", tree.path("home")},
                          {"Documents", tree.path("home/Documents")},
                          {"Music", tree.path("home/Music")}};
    settings.locations = {{"File System", "/"}};
    // A package is told by its name alone: a folder ending in .app is listed like the others but
    // opens no column.
    settings.isPackage = [](const std::string& path) { return path.ends_with(".app"); };
    // emplace destroys the window of an earlier open(), so a reference returned by that call no
    // longer holds.
    finder.emplace(ax, windows, favorites, settings);
    return *finder;
  }

  FinderSnapshot read() {
    const Cancellation never;
    // The reader goes through the counting wrapper while the window was given the plain
    // favourites, so listReadCount() counts the reader's accesses alone. A failed reading marks
    // the test as failed and gives an empty snapshot, so the code after it still runs.
    auto reading =
        readSnapshot(ReaderServices{ax, windows, countedFavorites}, finder->pid(), never);
    EXPECT_TRUE(reading);
    return reading ? *reading : FinderSnapshot{};
  }

  // Where each row is ("sidebar", or the index of its column in the model) and its path
  // relative to the tree.
  std::vector<std::string> places(const FinderSnapshot& snapshot) const {
    std::vector<std::string> lines;
    for (const auto& row : snapshot.rows) {
      std::string where = "sidebar";
      if (!row.favoriteTitle) {
        for (std::size_t i = 0; i < finder->columns().size(); ++i) {
          // A row carries its column's frame, not an index, so the index is found by exact
          // comparison with the frames the window reports.
          if (finder->columnFrame(i) == row.column) where = std::to_string(i);
        }
      }
      // With the root /t, the path /t/home becomes "home": the 1 added to the root's length drops
      // the slash. A path that does not start with the root stays whole.
      const std::string root = tree.root().string();
      lines.push_back(where + " " +
                      (row.path.rfind(root, 0) == 0 ? row.path.substr(root.size() + 1) : row.path));
    }
    return lines;
  }

  // Registers `name` on every element the reading observes; returns the observer.
  std::unique_ptr<AXObserver> observe(const FinderSnapshot& snapshot, const char* name) {
    auto created =
        ax.createObserver(finder->pid(), [this](const AXElement&, const std::string& notification,
                                                void*) { heard.push_back(notification); });
    auto observer = std::move(created).value();
    // All observed elements get the registration, so a test that expects one entry in heard also
    // checks that a change is not reported once per element. The caller keeps the returned
    // observer until it has checked heard.
    for (const auto& element : snapshot.observedElements) {
      observer->addNotification(element, name, this);
    }
    return observer;
  }

  testing::TempTree tree;
  testing::ManualDispatch dispatch;
  // Members are built in this order and destroyed in reverse: the queue has to exist before ax,
  // favorites before its counting wrapper, and all that the window is given before the window.
  SimulatedAccessibility ax{dispatch.mainQueue()};
  SimulatedWindowList windows;
  SimulatedFavorites favorites;
  testing::CountingFavorites countedFavorites{favorites};
  std::optional<SimulatedFinder> finder;
  std::vector<std::string> heard;
};

TEST_F(SimulatedFinderTest, TheReaderSeesTheFolderAsFinderShowsIt) {
  open("home/work");
  const FinderSnapshot snapshot = read();
  EXPECT_EQ(snapshot.windowNumber, finder->windowNumber());
  // Favourites (the second through the shared list), no Locations; the parent with the
  // folder, the folder's subfolders in Finder's order (a package too, but no hidden item,
  // no file, no link), and the first subfolder's items.
  EXPECT_THAT(places(snapshot),
              ElementsAre("sidebar home", "sidebar home/Documents", "sidebar home/Music",
                          "0 home/Documents", "0 home/Music", "0 home/work",
                          "1 home/work/0 Tool.app", "1 home/work/A", "1 home/work/b",
                          "1 home/work/item 9", "1 home/work/item 10", "2 home/work/A/inside"));
  EXPECT_EQ(countedFavorites.listReadCount(), 1);
  // The parent lists Documents, Music, work, so work has index 2.
  EXPECT_EQ(finder->columns()[0].selected, 2u) << "the folder is selected in its parent";
  EXPECT_EQ(finder->columns()[1].selected, 1u)
      << "and its first subfolder in it, passing over the package";
  for (const auto& row : snapshot.rows) {
    SCOPED_TRACE(row.path);
    if (row.favoriteTitle) {
      EXPECT_EQ(row.column, row.clip);
      EXPECT_EQ(row.favoriteTitle->x, row.frame.x + SimulatedFinder::kSidebarTitleInset);
    } else {
      EXPECT_EQ(row.frame.height, SimulatedFinder::kRowHeight);
      EXPECT_EQ(row.column.width, SimulatedFinder::kColumnWidth);
    }
  }
  EXPECT_THAT(windows.onScreenWindows()->size(), 1u);

  // The column of A's items closes and none replaces it, so three columns become two: the parent
  // and the folder.
  ASSERT_TRUE(finder->select(1, "0 Tool.app"));
  EXPECT_EQ(finder->columns().size(), 2u) << "a package opens no column";
}

TEST_F(SimulatedFinderTest, FinderOrderIsCaseInsensitiveWithNumbersByValue) {
  // Digit runs compare as numbers: 9 comes before 10 in "v2.9" and "v2.10", though the character 9
  // sorts after 1. A name that is the start of another comes first. "File" and "file" differ only
  // in case and still have a fixed order, so neither counts as equal to the other.
  const struct {
    const char* a;
    const char* b;
  } ordered[] = {{"apple", "Banana"},     {"Banana", "cherry"}, {"item 9", "item 10"},
                 {"item 10", "item 10a"}, {"v2.9", "v2.10"},    {"x", "x1"},
                 {"File", "file"}};
  for (const auto& pair : ordered) {
    SCOPED_TRACE(std::string(pair.a) + " < " + pair.b);
    EXPECT_TRUE(SimulatedFinder::finderOrder(pair.a, pair.b));
    // The reverse has to be false as well, or a comparison that is true both ways would pass and
    // could not be used for sorting.
    EXPECT_FALSE(SimulatedFinder::finderOrder(pair.b, pair.a));
  }
}

TEST_F(SimulatedFinderTest, OpeningAFolderInTheLastColumnScrollsTheBrowserSideways) {
  open("home/work");
  const auto observer = observe(read(), "AXSelectedRowsChanged");
  const auto before = finder->generation();
  ASSERT_TRUE(finder->select(2, "inside"));
  EXPECT_GT(finder->generation(), before);
  dispatch.runUntilIdle();
  EXPECT_THAT(heard, ElementsAre("AXSelectedRowsChanged"));

  // Four columns no longer fit: the first is cut off at the browser's left edge.
  const FinderSnapshot snapshot = read();
  const Rect browser = finder->browserFrame();
  ASSERT_EQ(finder->columns().size(), 4u);
  EXPECT_LT(finder->columnFrame(0).x, browser.x);
  // The newest column ends flush with the browser's right edge, which is what pushes the first one
  // out on the left.
  EXPECT_EQ(finder->columnFrame(3).maxX(), browser.maxX());
  for (const auto& row : snapshot.rows) {
    if (row.favoriteTitle) continue;
    // The column's frame may begin left of the browser, but a row's clip may not: it is the part
    // that can be seen.
    EXPECT_GE(row.clip.x, browser.x) << row.path;
  }
  // The fourth column is open but has no rows, since files are not listed, so the last row still
  // belongs to column 2.
  EXPECT_THAT(places(snapshot).back(), "2 home/work/A/inside") << "inside holds only a file";

  // Another folder in the middle column closes the columns right of it and opens its own.
  ASSERT_TRUE(finder->select(1, "b"));
  EXPECT_EQ(finder->columns().size(), 3u);
  EXPECT_EQ(finder->columns()[2].folder, tree.path("home/work/b"));
  // An unknown name and a column that does not exist are both answered with false.
  EXPECT_FALSE(finder->select(2, "b")) << "b is empty";
  EXPECT_FALSE(finder->select(1, "no such item"));
  EXPECT_FALSE(finder->select(9, "A"));
}

TEST_F(SimulatedFinderTest, ScrollingAColumnMovesItsRowsAsFarAsTheyGo) {
  for (int i = 0; i < 200; ++i) tree.folder("home/long/f" + std::to_string(i));
  open("home/long");
  const std::size_t column = finder->folderColumn();
  auto rowsOf = [&](const FinderSnapshot& snapshot) {
    std::vector<std::string> names;
    for (const auto& row : snapshot.rows) {
      if (!row.favoriteTitle && row.column == finder->columnFrame(column)) {
        names.push_back(row.name);
      }
    }
    return names;
  };
  // 584 / 18 is 32.4, and the row that fits only in part is not counted.
  const std::size_t visible = 32;  // (588 - 4) / 18 rows fit
  EXPECT_EQ(rowsOf(read()).size(), visible);
  const auto observer = observe(read(), "AXValueChanged");

  // With 200 folders and 32 visible, the first row can be at most 200 - 32 = 168. So 10 + 1000
  // stops at f168, a further 5 moves nothing, and -1000 stops at f0. scroll() returns whether the
  // column moved, not whether it went the full distance.
  const struct {
    long by;
    bool moves;
    std::string first;
  } steps[] = {{10, true, "f10"},   {1000, true, "f168"}, {5, false, "f168"},
               {-1000, true, "f0"}, {-1, false, "f0"},    {0, false, "f0"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.by);
    EXPECT_EQ(finder->scroll(column, step.by), step.moves);
    const auto names = rowsOf(read());
    ASSERT_EQ(names.size(), visible);
    EXPECT_EQ(names.front(), step.first);
  }
  dispatch.runUntilIdle();
  // Three of the six steps move the column, and the ones that do not must stay silent.
  EXPECT_THAT(heard, ElementsAre("AXValueChanged", "AXValueChanged", "AXValueChanged"));
}

TEST_F(SimulatedFinderTest, MovingTheWindowMovesTheTreeAndTheWindowListEntryTogether) {
  open("home/work");
  const FinderSnapshot before = read();
  const auto observer = observe(before, "AXWindowMoved");
  finder->moveTo(Point{200, 100});
  dispatch.runUntilIdle();
  EXPECT_THAT(heard, ElementsAre("AXWindowMoved"));

  const FinderSnapshot after = read();
  EXPECT_EQ(after.windowNumber, before.windowNumber);
  ASSERT_EQ(after.rows.size(), before.rows.size());
  for (std::size_t i = 0; i < after.rows.size(); ++i) {
    // The window began at 80,60, so moving it to 200,100 shifts each row by 120 and 40.
    EXPECT_EQ(after.rows[i].frame.x, before.rows[i].frame.x + 120);
    EXPECT_EQ(after.rows[i].frame.y, before.rows[i].frame.y + 40);
  }
  const auto entries = windows.onScreenWindows();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(std::get<Rect>(*entries->front().bounds), (Rect{200, 100, 1100, 640}));
}

// A reading on another thread sees each change whole: all rows of the scrolled column in
// place, and exactly the one column that the selection opened.
TEST_F(SimulatedFinderTest, AReadingNeverSeesAChangeHalfMade) {
  // Each folder holds exactly one subfolder, so whichever is selected, the opened column has one
  // row.
  for (int i = 0; i < 40; ++i) tree.folder("home/many/f" + std::to_string(i) + "/in");
  open("home/many");
  const std::size_t column = finder->folderColumn();
  // Taken once before the thread starts: the selections replace the third column and never add a
  // fourth, so this column stays where it is.
  const Rect folderColumn = finder->columnFrame(column);
  std::atomic<bool> done{false};
  std::atomic<int> readings{0};
  // Needs no lock: only the reader thread writes it, and the test looks at it after join().
  std::vector<std::string> faults;
  std::thread reader([&] {
    const Cancellation never;
    const ReaderServices services{ax, windows, favorites};
    while (!done.load()) {
      // Held until the end of this pass, so it covers the whole of readSnapshot, which collects
      // its rows piece by piece.
      const auto hold = finder->holdForReading();
      const auto reading = readSnapshot(services, finder->pid(), never);
      if (!reading) {
        faults.push_back("no reading");
        continue;
      }
      std::vector<int> numbers;
      int opened = 0;
      for (const auto& row : reading->rows) {
        if (row.favoriteTitle) continue;
        if (row.column == folderColumn) {
          numbers.push_back(std::stoi(row.name.substr(1)));
        } else if (row.column.x > folderColumn.x) {
          ++opened;
        }
      }
      for (std::size_t i = 1; i < numbers.size(); ++i) {
        // The folders sort by number, so visible rows must count up by one; a half-finished scroll
        // would leave a jump, such as f8 followed by f12.
        if (numbers[i] != numbers[i - 1] + 1) faults.push_back("rows out of place");
      }
      if (numbers.size() != 32) faults.push_back(std::to_string(numbers.size()) + " rows");
      if (opened != 1) faults.push_back(std::to_string(opened) + " rows in the opened column");
      ++readings;
    }
  });
  // Goes on past 100 rounds until 50 readings are done, so that a slow reader still overlaps with
  // the changes.
  for (int i = 0; i < 100 || readings.load() < 50; ++i) {
    // 7 and 40 share no factor, so the selection visits all 40 folders before it repeats. The
    // scrolls alone go from 0 to 8, the furthest first row (40 - 32), then to 3, and on between
    // these two.
    finder->select(column, "f" + std::to_string((i * 7) % 40));
    finder->scroll(column, i % 2 == 0 ? 9 : -5);
  }
  // Has to come before join(), since the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_THAT(faults, IsEmpty());
}

TEST_F(SimulatedFinderTest, TheRootFolderHasNoParentColumn) {
  SimulatedFinder::Settings settings;
  settings.folder = "/";
  SimulatedAccessibility other(dispatch.mainQueue());
  SimulatedWindowList otherWindows;
  SimulatedFavorites otherFavorites;
  SimulatedFinder root(other, otherWindows, otherFavorites, settings);
  EXPECT_EQ(root.folderColumn(), 0u);
  EXPECT_EQ(root.columns().front().folder, "/");
  // This lists the real root of the machine running the test, so its contents can't be named, only
  // that there are some.
  EXPECT_THAT(root.columns().front().items, Not(IsEmpty()));
}

}  // namespace
}  // namespace dapplin
