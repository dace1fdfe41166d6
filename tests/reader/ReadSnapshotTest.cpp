/*
 * Checks a whole reading of the recorded Finder window: favourites first, then the columns from
 * left to right, together with the elements to be observed. The fixture loads a tree, a test
 * changes it or makes requests fail, and readSnapshot returns a snapshot or nothing. A missing
 * sidebar or browser only shortens the snapshot, while an unusable window gives none. Recorded
 * requests show the cost of a reading, and request hooks cancel it at a chosen point.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Dapplin/platform/simulated/RecordedFinder.hpp"
#include "Dapplin/reader/FinderReader.hpp"
#include "tests/support/FinderFixture.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FinderFixture;
using Sim = SimulatedAccessibility;
using Instrumented = testing::InstrumentedAccessibility;

const std::vector<std::string> kFavoriteRows = {
    R"(/Applications "Applications" f(100 180 180 24) c(100 102 180 548) k(100 102 180 548) t(128 184 90 16))",
    R"(/Users/me/Desktop "Desktop" f(100 204 180 24) c(100 102 180 548) k(100 102 180 548) t(128 208 90 16))",
    R"(/Users/me/Documents "Documents" f(100 228 180 24) c(100 102 180 548) k(100 102 180 548) t(128 232 90 16))",
    R"(/Users/me/Downloads "Downloads" f(100 252 180 24) c(100 102 180 548) k(100 102 180 548) t(128 256 90 16))",
    R"(/Users/me/Projects "Projects" f(100 276 180 24) c(100 102 180 548) k(100 102 180 548) t(128 280 90 16))",
};

// Rows of the three columns at x 281, 541 and 801. Beta ends at 150 but Gamma starts at 174,
// because the slot between them gives no row. In the columns that have a scroll bar, the first and
// the third, the rows are 10 points narrower than the column.
const std::vector<std::string> kColumnRows = {
    R"(/Users/me/Desktop "Desktop" f(281 102 250 24) c(281 102 260 548) k(281 102 260 548))",
    R"(/Users/me/Documents "Documents" f(281 126 250 24) c(281 102 260 548) k(281 102 260 548))",
    R"(/Users/me/Projects "Projects" f(281 150 250 24) c(281 102 260 548) k(281 102 260 548))",
    R"(/Users/me/Projects/Alpha "Alpha" f(541 102 260 24) c(541 102 260 548) k(541 102 260 548))",
    R"(/Users/me/Projects/Beta "Beta" f(541 126 260 24) c(541 102 260 548) k(541 102 260 548))",
    R"(/Users/me/Projects/Gamma "Gamma" f(541 174 260 24) c(541 102 260 548) k(541 102 260 548))",
    R"(/Users/me/Projects/Alpha/docs "docs" f(801 102 289 24) c(801 102 299 548) k(801 102 299 548))",
    R"(/Users/me/Projects/Alpha/src "src" f(801 126 289 24) c(801 102 299 548) k(801 102 299 548))",
};

const std::vector<std::string> kSidebarObserved = {"outline", "sidebar", "sidebarBar"};
// Each column gives its list, its scroll area and, if it has one, its bar; the second has none.
const std::vector<std::string> kColumnObserved = {"browser",    "list1",   "column1",
                                                  "column1Bar", "list2",   "column2",
                                                  "list3",      "column3", "column3Bar"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ReadSnapshot, ReadsFavouritesThenColumnsOfTheFinderWindow) {
  FinderFixture finder;
  const auto snapshot = finder.read();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->windowNumber, FinderFixture::kWindowNumber);
  // A folder that is both a favourite and a column row (Documents) gives two rows.
  EXPECT_THAT(FinderFixture::describe(snapshot->rows),
              ElementsAreArray(concat({kFavoriteRows, kColumnRows})));
  EXPECT_THAT(finder.labels(snapshot->observedElements),
              ElementsAreArray(concat({{"window"}, kSidebarObserved, kColumnObserved})));
  EXPECT_EQ(finder.ax.messagingTimeout(finder.element("finder")), 0.25f);
  EXPECT_EQ(finder.windows.readCount(), 1);
}

// Equal requests in equal order show that a reading leaves nothing behind that shortens or
// lengthens the next one.
TEST(ReadSnapshot, ReadingAnUnchangedTreeAgainMakesTheSameRequests) {
  FinderFixture finder;
  finder.ax.setRecording(true);
  ASSERT_TRUE(finder.read());
  const auto first = finder.ax.requests();
  // Clears the recorded requests, or the second list would hold both readings. The window list
  // keeps its own count, which therefore goes on to 2.
  finder.ax.resetCounters();
  ASSERT_TRUE(finder.read());
  EXPECT_EQ(finder.ax.requests(), first);
  EXPECT_EQ(finder.windows.readCount(), 2);
}

TEST(ReadSnapshot, ALongColumnScrolledToItsMiddleCostsALogarithmicSearch) {
  FinderFixture finder;
  // 10,000 folders of 24 points; row 5,000 has its top edge 10 points above the column's.
  finder.fillList(finder.node("list3"), 10000, 92 - 5000 * 24);
  finder.ax.setRecording(true);
  const auto snapshot = finder.read();
  ASSERT_TRUE(snapshot);
  std::vector<std::string> names;
  for (const auto& row : snapshot->rows) {
    if (row.column.x == 801) names.push_back(row.name);
  }
  // Rows 5,000 to 5,022 have their centres inside the column (y 102 to 650).
  ASSERT_EQ(names.size(), 23u);
  // Row 5,000 starts at 92 and has its centre at 104, just inside the top edge at 102; row 4,999
  // has it at 80. Row 5,022 starts at 92 + 22 * 24 = 620 with its centre at 632, and the next
  // centre, 656, lies beyond 650.
  EXPECT_EQ(names.front(), "Folder 5000");
  EXPECT_EQ(names.back(), "Folder 5022");

  std::uint64_t counts = 0, singles = 0, slices = 0;
  // A fetch of one value is a probe of the search, a larger one is the slice that brings the rows.
  // They are counted apart because the probes may grow with the logarithm of the length while the
  // slice must stay a single request.
  for (const auto& r : finder.ax.requests()) {
    if (r.element != "list3") continue;
    counts += r.operation == Instrumented::Operation::attributeValueCount ? 1 : 0;
    if (r.operation == Instrumented::Operation::copyAttributeValues) {
      (r.maxValues == 1 ? singles : slices) += 1;
      if (r.maxValues > 1) {
        EXPECT_LE(r.maxValues, 180);
      }
    }
  }
  EXPECT_LE(counts, 2u);
  EXPECT_LE(singles, 15u);  // ceil(log2 10,000) + 1
  EXPECT_EQ(slices, 1u);
}

// Each case changes the realistic tree and names what the reading then holds.
struct TreeCase {
  const char* name;
  std::function<void(FinderFixture&)> change;
  std::vector<std::string> rows;
  std::vector<std::string> observed;
};

TEST(ReadSnapshot, SidebarAndBrowserVariants) {
  const std::vector<TreeCase> cases = {
      {"no sidebar", [](FinderFixture& f) { f.sim.destroy(f.node("sidebar")); }, kColumnRows,
       concat({{"window"}, kColumnObserved})},
      {"sidebar scrolled out of the window: the content stays the whole window",
       [](FinderFixture& f) {
         // The sidebar now spans x -300 to -120 and the window starts at 100, so they do not
         // overlap and the sidebar takes nothing from the columns. It is not observed either.
         f.sim.setFrame(f.node("sidebar"), Rect{-300, 102, 180, 548});
       },
       kColumnRows, concat({{"window"}, kColumnObserved})},
      {"sidebar rectangle unreadable",
       [](FinderFixture& f) {
         f.ax.inject(f.element("sidebar"), "AXSize", Instrumented::Failure::timeout());
       },
       kColumnRows, concat({{"window"}, kColumnObserved})},
      {"sidebar without a scroll bar",
       [](FinderFixture& f) { f.sim.removeAttribute(f.node("sidebar"), "AXVerticalScrollBar"); },
       concat({kFavoriteRows, kColumnRows}),
       concat({{"window", "outline", "sidebar"}, kColumnObserved})},
      {"sidebar as wide as the window leaves no room for columns",
       [](FinderFixture& f) {
         // The sidebar now reaches from 100 to 1100, where the third column also ends (801 + 299).
         // The browser is still found and observed, but none of its lists is.
         f.sim.setFrame(f.node("sidebar"), Rect{100, 102, 1000, 548});
       },
       {
           R"(/Applications "Applications" f(100 180 180 24) c(100 102 1000 548) k(100 102 1000 548) t(128 184 90 16))",
           R"(/Users/me/Desktop "Desktop" f(100 204 180 24) c(100 102 1000 548) k(100 102 1000 548) t(128 208 90 16))",
           R"(/Users/me/Documents "Documents" f(100 228 180 24) c(100 102 1000 548) k(100 102 1000 548) t(128 232 90 16))",
           R"(/Users/me/Downloads "Downloads" f(100 252 180 24) c(100 102 1000 548) k(100 102 1000 548) t(128 256 90 16))",
           R"(/Users/me/Projects "Projects" f(100 276 180 24) c(100 102 1000 548) k(100 102 1000 548) t(128 280 90 16))",
       },
       concat({{"window"}, kSidebarObserved, {"browser"}})},
      {"no browser: still a snapshot", [](FinderFixture& f) { f.sim.destroy(f.node("browser")); },
       kFavoriteRows, concat({{"window"}, kSidebarObserved})},
      {"browser rectangle unreadable: the browser is not observed",
       [](FinderFixture& f) {
         f.ax.inject(f.element("browser"), "AXPosition",
                     Instrumented::Failure::of(AXError::noValue));
       },
       kFavoriteRows, concat({{"window"}, kSidebarObserved})},
      {"neither sidebar nor browser",
       [](FinderFixture& f) {
         f.sim.destroy(f.node("sidebar"));
         f.sim.destroy(f.node("browser"));
       },
       {},
       {"window"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FinderFixture finder;
    c.change(finder);
    const auto snapshot = finder.read();
    // ASSERT, since the lines below dereference the snapshot; a failure here also ends the
    // remaining cases.
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->windowNumber, FinderFixture::kWindowNumber);
    EXPECT_THAT(FinderFixture::describe(snapshot->rows), ElementsAreArray(c.rows));
    EXPECT_THAT(finder.labels(snapshot->observedElements), ElementsAreArray(c.observed));
  }
}

TEST(ReadSnapshot, NoSnapshotWithoutAUsableWindow) {
  const std::vector<std::pair<const char*, std::function<void(FinderFixture&)>>> cases = {
      {"Finder is not running",
       [](FinderFixture& f) {
         f.ax.inject(f.element("finder"), "*", Instrumented::Failure::of(AXError::cannotComplete));
       }},
      {"no focused or main window",
       [](FinderFixture& f) {
         // Both must go, because the reading also tries the main window when the focused one is of
         // no use.
         f.sim.removeAttribute(f.node("finder"), "AXFocusedWindow");
         f.sim.removeAttribute(f.node("finder"), "AXMainWindow");
       }},
      {"window rectangle unreadable",
       [](FinderFixture& f) {
         f.ax.inject(f.element("window"), "AXPosition", Instrumented::Failure::timeout());
       }},
      {"window gone", [](FinderFixture& f) { f.sim.destroy(f.node("window")); }},
      {"no window-list entry matches",
       [](FinderFixture& f) { f.simWindows.setEntries(std::vector<WindowListEntry>{}); }},
      {"window list unavailable", [](FinderFixture& f) { f.simWindows.setEntries(std::nullopt); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    FinderFixture finder;
    change(finder);
    EXPECT_FALSE(finder.read());
  }
}

TEST(ReadSnapshot, AHungWindowDelaysTheReadingByAtMostTheTimeoutPerRequest) {
  std::vector<double> waits;
  // Declared before the simulation that is given its queue, so that it is destroyed after it.
  testing::ManualDispatch dispatch;
  SimulatedAccessibility sim(dispatch.mainQueue());
  // The function receives the seconds of a wait and merely notes them, so a delay of 60 seconds
  // costs the test no real time.
  Instrumented ax(sim, [&](double s) { waits.push_back(s); });
  SimulatedWindowList windows;
  SimulatedFavorites favorites;
  const std::string path = std::string(DAPPLIN_FIXTURES_DIR) + "/finder-window.json";
  ASSERT_TRUE(loadRecordedFinder(path, sim, windows, favorites));
  ax.inject(sim.element("window"), "*", Instrumented::Failure::delay(60));
  Cancellation request;
  EXPECT_FALSE(readSnapshot(ReaderServices{ax, windows, favorites}, FinderFixture::kPid, request));
  ASSERT_FALSE(waits.empty());
  // Each wait is cut to the 0.25 second timeout and does not last the injected 60, so the hung
  // window holds up the reading for 2 * 0.25 = 0.5 seconds in all.
  for (const double w : waits) EXPECT_EQ(w, 0.25);
  // Subrole and identifier of the focused window, then of the main window (the same one).
  EXPECT_EQ(waits.size(), 2u);
}

TEST(ReadSnapshot, AnotherProcessHasNoFinderWindow) {
  FinderFixture finder;
  Cancellation request;
  EXPECT_FALSE(readSnapshot(finder.services, 999, request));
}

// --- Cancellation ------------------------------------------------------------------------

// Cancels the reading when the simulation sees the n-th request (counted from 1).
void cancelAtRequest(FinderFixture& finder, Cancellation& request, std::size_t n) {
  // The count is shared because the hook lives on after this function returns, and a copy of the
  // hook must go on counting in the same place. The request is captured by reference and so has to
  // outlive the reading.
  auto seen = std::make_shared<std::size_t>(0);
  finder.ax.setRequestHook([&request, seen, n](const Instrumented::Request&) {
    if (++*seen == n) request.cancel();
  });
}

// Learns the full list of requests from an undisturbed reading, then repeats the reading once for
// each request and cancels there. This relies on equal trees making equal requests.
TEST(ReadSnapshot, CancellationBeforeTheLastPollYieldsNoSnapshot) {
  FinderFixture probe;
  probe.ax.setRecording(true);
  ASSERT_TRUE(probe.read());
  const auto requests = probe.ax.requests();
  // The last poll comes just before the last row of the last column ("alpha3", a file):
  // the requests from its role read on come after it.
  std::size_t lastRowStart = 0;
  // The index counts from 0 and the requests from 1. If alpha3's role were read at index 200, it
  // would be request 201, and request 200 the last one before it; so n <= lastRowStart means
  // cancelled before that row began.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].element == "alpha3" && requests[i].attribute == "AXRole") lastRowStart = i;
  }
  // If alpha3 were never read, the index would stay 0 and the loop would expect a snapshot for
  // each n.
  ASSERT_GT(lastRowStart, 0u);

  for (std::size_t n = 1; n <= requests.size(); ++n) {
    SCOPED_TRACE("cancelled at request " + std::to_string(n) + " of " +
                 std::to_string(requests.size()) + ": " + toString(requests[n - 1].operation) +
                 " " + requests[n - 1].element + " " + requests[n - 1].attribute);
    FinderFixture finder;
    Cancellation request;
    cancelAtRequest(finder, request, n);
    const auto snapshot = finder.read(request);
    if (n <= lastRowStart) {
      EXPECT_FALSE(snapshot);
    } else {
      ASSERT_TRUE(snapshot);
      // A cancel after the last poll goes unnoticed, and the snapshot must then be whole: 5
      // favourites and 8 column rows.
      EXPECT_EQ(snapshot->rows.size(), kFavoriteRows.size() + kColumnRows.size());
    }
  }
}

// Two requests are still made, as the cancellation takes effect only after the timeout has been
// set.
TEST(ReadSnapshot, CancelledBeforeItStartsAsksFinderNothingButTheTimeout) {
  FinderFixture finder;
  Cancellation request;
  request.cancel();
  EXPECT_FALSE(finder.read(request));
  EXPECT_EQ(finder.ax.totalRequests(), 2u);  // the application element and its timeout
  EXPECT_EQ(finder.windows.readCount(), 0);
}

TEST(ReadSnapshot, CancelledWhileTheSidebarIsReadYieldsNoSnapshotNotOneWithoutFavourites) {
  FinderFixture finder;
  Cancellation request;
  // Cancel as the last favourite is read; the favourites are then dropped and the reading
  // notices at its next check.
  finder.ax.setRequestHook([&request](const Instrumented::Request& r) {
    if (r.element == "favProjectsTitle") request.cancel();
  });
  EXPECT_FALSE(finder.read(request));
  // Projects has no URL and would need the shared list, but after the cancel the list is no longer
  // opened.
  EXPECT_EQ(finder.favorites.listReadCount(), 0);
}

TEST(ReadSnapshot, CancelledDuringTheThirdColumnYieldsNoSnapshotNotTwoColumns) {
  FinderFixture finder;
  finder.ax.setRecording(true);
  Cancellation request;
  finder.ax.setRequestHook([&request](const Instrumented::Request& r) {
    // By then the sidebar and two columns have been read, and that part must not be handed out as
    // if it were the whole window.
    if (r.element == "list3" && r.attribute == "AXVisibleRows") request.cancel();
  });
  EXPECT_FALSE(finder.read(request));
  // Stopped before the first row of the third column.
  for (const auto& r : finder.ax.requests()) EXPECT_NE(r.element.rfind("alpha", 0), 0u);
}

}  // namespace
}  // namespace dapplin
