/*
 * Checks the searches that lead from a window to its rows: findViews finds the browser and the
 * sidebar, isSidebar tells the sidebar's outline by a section header, findLists pairs the
 * browser's lists with their scroll areas, and visibleRows and copyRange fetch rows. The searches
 * have limits, and several tests place elements just inside and just outside them. They work on
 * the recorded window or on small trees built by hand. Costs are judged from the requests seen by
 * the instrumented layer, so a test that inspects single requests must turn recording on before
 * the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Dapplin/reader/ViewSearch.hpp"
#include "tests/support/FinderFixture.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAreArray;
using testing::FinderFixture;
using Sim = SimulatedAccessibility;
using Instrumented = testing::InstrumentedAccessibility;

// Stands for the number of elements examined, as findViews reads the role once for each. Recording
// must be on for the requests to be there.
std::uint64_t roleReads(const Instrumented& ax) {
  std::uint64_t n = 0;
  for (const auto& r : ax.requests()) n += r.attribute == "AXRole" ? 1 : 0;
  return n;
}

// A window with 35 groups, each with 35 static texts: breadth first, the window is at
// position 0, the groups at 1 to 35, and text i of group j at 36 + 35 j + i. One text is
// replaced by a browser.
struct WideWindow {
  // Members are built in this order: the simulation needs the queue, and the instrumented layer
  // needs the simulation.
  testing::ManualDispatch dispatch;
  Sim sim{dispatch.mainQueue()};
  Instrumented ax{sim};
  Sim::NodeId window;
  explicit WideWindow(int browserPosition) {
    window = sim.addChild(sim.addApplication(1), "AXWindow");
    std::vector<Sim::NodeId> groups;
    for (int j = 0; j < 35; ++j) groups.push_back(sim.addChild(window, "AXGroup"));
    for (int j = 0; j < 35; ++j) {
      for (int i = 0; i < 40; ++i) {  // only the first 35 are queued
        // The check on i keeps the position unique. Text 35 of group 0 would also compute to 36 +
        // 35 = 71, which is text 0 of group 1, and a second browser would then appear among the
        // texts that are not queued.
        const bool browser = 36 + 35 * j + i == browserPosition && i < 35;
        sim.addChild(groups[j], browser ? "AXBrowser" : "AXStaticText", browser ? "browser" : "");
      }
    }
    ax.setRecording(true);
  }
};

TEST(FindViews, ExaminesAtMostOneHundredElementsBreadthFirst) {
  NoFinderFavorites favorites;
  // Position 36 is the first text, 99 the last of the hundred elements examined (36 + 35 + 28:
  // text 28 of group 1), and 100 the first one past the limit.
  for (const int position : {36, 99, 100}) {
    SCOPED_TRACE("browser at queue position " + std::to_string(position));
    WideWindow tree(position);
    SimulatedWindowList windows;
    const ReaderServices services{tree.ax, windows, favorites};
    const auto views = findViews(services, tree.sim.element(tree.window));
    EXPECT_EQ(views.browser.has_value(), position <= 99);
    EXPECT_FALSE(views.sidebarOutline);
    EXPECT_FALSE(views.sidebarScrollArea);
    // Without a sidebar the search runs to position 99: one role read per element.
    EXPECT_EQ(roleReads(tree.ax), 100u);
  }
}

TEST(FindViews, ExpandsDownToDepthFiveAndExaminesDepthSix) {
  NoFinderFavorites favorites;
  SimulatedWindowList windows;
  for (const int depth : {6, 7}) {
    SCOPED_TRACE("browser at depth " + std::to_string(depth));
    testing::ManualDispatch dispatch;
    Sim sim(dispatch.mainQueue());
    const auto window = sim.addChild(sim.addApplication(1), "AXWindow");
    auto parent = window;
    // Puts depth - 1 groups below the window, which is at depth 0. For 6 there are five groups,
    // the last at depth 5 and still expanded; for 7 the sixth group is examined but not expanded,
    // so the browser under it stays unseen.
    for (int d = 1; d < depth; ++d) parent = sim.addChild(parent, "AXGroup");
    sim.addChild(parent, "AXBrowser");
    const ReaderServices services{sim, windows, favorites};
    EXPECT_EQ(findViews(services, sim.element(window)).browser.has_value(), depth == 6);
  }
}

TEST(FindViews, StopsOnceBrowserAndSidebarAreFound) {
  FinderFixture finder;
  finder.ax.setRecording(true);
  const auto views = findViews(finder.services, finder.sim.element("window"));
  EXPECT_EQ(views.browser, finder.sim.element("browser"));
  EXPECT_EQ(views.sidebarOutline, finder.sim.element("outline"));
  EXPECT_EQ(views.sidebarScrollArea, finder.sim.element("sidebar"));
  // Neither the browser nor the sidebar is expanded: the browser's children are never
  // read, the sidebar's only once (to find its outline), and nothing below them is
  // examined apart from the sidebar test's header rows.
  int sidebarChildrenReads = 0;
  for (const auto& r : finder.ax.requests()) {
    SCOPED_TRACE(r.element + " " + r.attribute);
    EXPECT_FALSE(r.element == "browser" && r.attribute == "AXChildren");
    // The labels of the lists, the columns and their bars contain these words, so a search that
    // went below the browser would show here.
    EXPECT_EQ(r.element.find("column"), std::string::npos);
    EXPECT_EQ(r.element.find("list"), std::string::npos);
    if (r.element == "sidebar" && r.attribute == "AXChildren") ++sidebarChildrenReads;
  }
  EXPECT_EQ(sidebarChildrenReads, 1);
}

TEST(FindViews, RecognisesTheSidebarOnlyAsTheLeadingPaneOfASplitGroup) {
  struct Case {
    const char* name;
    std::function<void(FinderFixture&)> change;
    bool sidebar;
  };
  const std::vector<Case> cases = {
      {"as recorded", [](FinderFixture&) {}, true},
      {"second pane of its split group",
       [](FinderFixture& f) {
         // The sidebar keeps its outline and headers and only changes places with the pane, so its
         // position alone rules it out.
         f.sim.set(f.node("split"), "AXChildren",
                   Sim::Value::Array{Sim::Ref{f.node("pane")}, Sim::Ref{f.node("sidebar")}});
       },
       false},
      {"parent is a group",
       [](FinderFixture& f) { f.sim.set(f.node("split"), "AXRole", "AXGroup"); }, false},
      {"parent unreadable",
       [](FinderFixture& f) {
         // Without the parent the position in a split group cannot be checked, and the scroll area
         // then does not count as the sidebar.
         f.ax.inject(f.element("sidebar"), "AXParent", Instrumented::Failure::timeout());
       },
       false},
      {"no outline child",
       [](FinderFixture& f) { f.sim.set(f.node("outline"), "AXRole", "AXTable"); }, false},
      {"outline without section headers",
       [](FinderFixture& f) {
         // A section header is known by its identifier or by the Favorites text, so both marks are
         // taken from the two headers.
         for (const char* header : {"sharedHeaderTitle", "favoritesHeaderTitle"}) {
           f.sim.removeAttribute(f.node(header), "AXIdentifier");
           f.sim.set(f.node(header), "AXValue", "Something");
         }
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FinderFixture finder;
    c.change(finder);
    const auto views = findViews(finder.services, finder.sim.element("window"));
    EXPECT_EQ(views.sidebarOutline.has_value(), c.sidebar);
    EXPECT_EQ(views.sidebarScrollArea.has_value(), c.sidebar);
    // A scroll area that is not the sidebar is searched like any other container.
    EXPECT_EQ(views.browser, finder.sim.element("browser"));
  }
}

// An outline of `rows` rows whose row `marked` (0-based) carries the mark.
enum class Mark { identifier, favoritesText, titleUIElement, textField };
struct Outline {
  testing::ManualDispatch dispatch;
  Sim sim{dispatch.mainQueue()};
  Instrumented ax{sim};
  Sim::NodeId outline;
  Outline(int rows, int marked, Mark mark) {
    outline = sim.addChild(sim.addApplication(1), "AXOutline");
    Sim::Value::Array refs;
    for (int i = 0; i < rows; ++i) {
      const auto row = sim.addChild(outline, "AXRow");
      // Collected in row order and stored as AXRows at the end, so the index in that list is the
      // row number.
      refs.emplace_back(Sim::Ref{row});
      const auto cell = sim.addChild(row, "AXCell");
      sim.addChild(cell, "AXImage");
      // With marked = -1 this is true for no row, which gives an outline without a mark.
      const bool isMarked = i == marked;
      const auto text =
          sim.addChild(cell, isMarked && mark == Mark::textField ? "AXTextField" : "AXStaticText");
      sim.set(text, "AXValue", "Row " + std::to_string(i));
      if (!isMarked) continue;
      switch (mark) {
        case Mark::identifier:
          // The text keeps its "Row n" value, so the identifier alone must be recognised.
          sim.set(text, "AXIdentifier", "xSidebarHeader");
          break;
        case Mark::favoritesText:
        case Mark::textField:
          sim.set(text, "AXValue", "Favorites");
          break;
        case Mark::titleUIElement: {
          // The cell names a title element that is not among its children.
          const auto title = sim.addChild(row, "AXStaticText");
          sim.set(title, "AXValue", "Favorites");
          // The cell's own text still reads "Row n", so the mark is found only by following this
          // reference.
          sim.set(cell, "AXTitleUIElement", Sim::Ref{title});
          break;
        }
      }
    }
    sim.set(outline, "AXRows", refs);
  }
};

TEST(IsSidebar, LooksForASectionHeaderAmongTheFirstEightRows) {
  NoFinderFavorites favorites;  // the Favorites title is "Favorites"
  SimulatedWindowList windows;
  struct Case {
    const char* name;
    int marked;
    Mark mark;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"identifier on the first row", 0, Mark::identifier, true},
      {"identifier on the eighth row", 7, Mark::identifier, true},
      {"identifier on the ninth row is never looked at", 8, Mark::identifier, false},
      {"Favorites title text", 3, Mark::favoritesText, true},
      {"title in a text field", 3, Mark::textField, true},
      {"title through the cell's title element", 5, Mark::titleUIElement, true},
      {"no mark", -1, Mark::identifier, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Twelve rows leave some beyond the eighth, so a mark at index 8 exists in the tree and is
    // missed only because of the limit.
    Outline tree(12, c.marked, c.mark);
    const ReaderServices services{tree.ax, windows, favorites};
    tree.ax.setRecording(true);
    EXPECT_EQ(isSidebar(services, tree.sim.element(tree.outline)), c.expected);
    // The rows come in one request of at most 8.
    const auto requests = tree.ax.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().operation, Instrumented::Operation::copyAttributeValues);
    EXPECT_EQ(requests.front().maxValues, 8);
    // One fetch even when no header is found: the search does not go on with a second batch.
    EXPECT_EQ(tree.ax.requestCount(Instrumented::Operation::copyAttributeValues), 1u);
  }
}

TEST(IsSidebar, RowsThatAreNotElementsGiveFalse) {
  NoFinderFavorites favorites;
  SimulatedWindowList windows;
  Outline tree(3, 0, Mark::identifier);
  // The attribute is still an array, but its values are strings that cannot be looked into; the
  // answer is then false.
  tree.sim.set(tree.outline, "AXRows", Sim::Value::Array{"row", "row"});
  EXPECT_FALSE(
      isSidebar(ReaderServices{tree.sim, windows, favorites}, tree.sim.element(tree.outline)));
}

// --- Column lists ------------------------------------------------------------------------

std::vector<std::string> pairLabels(const Sim& sim, const std::vector<ColumnList>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) {
    // A list that serves as its own scroll area gives the same label twice, as in "bare/bare".
    out.push_back(sim.label(*sim.nodeOf(p.list)) + "/" + sim.label(*sim.nodeOf(p.scrollArea)));
  }
  return out;
}

TEST(FindLists, PairsEachListWithItsNearestScrollArea) {
  FinderFixture finder;
  EXPECT_THAT(pairLabels(finder.sim, findLists(finder.ax, finder.sim.element("browser"))),
              ElementsAreArray({"list1/column1", "list2/column2", "list3/column3"}));

  // Without "AXColumns" the browser's children are the columns; a list outside any scroll
  // area is its own scroll area; a list nested deeper than five containers is ignored.
  finder.sim.removeAttribute(finder.node("browser"), "AXColumns");
  const auto bare = finder.sim.addChild(finder.node("browser"), "AXList", "bare");
  auto container = finder.sim.addChild(finder.node("browser"), "AXGroup");
  // The first group is at depth 1 under the browser and four more follow, so container ends at
  // depth 5. A list in it is still found; one in a sixth group is not.
  for (int d = 1; d < 5; ++d) container = finder.sim.addChild(container, "AXGroup");
  finder.sim.addChild(container, "AXList", "depth5");
  finder.sim.addChild(finder.sim.addChild(container, "AXGroup"), "AXList", "depth6");
  finder.sim.addChild(finder.node("browser"), "AXButton", "button");
  (void)bare;
  EXPECT_THAT(pairLabels(finder.sim, findLists(finder.ax, finder.sim.element("browser"))),
              ElementsAreArray({"list1/column1", "list2/column2", "list3/column3", "bare/bare",
                                "depth5/depth5"}));
}

TEST(FindLists, CollectsAtMostTwentyFourLists) {
  testing::ManualDispatch dispatch;
  Sim sim(dispatch.mainQueue());
  Instrumented ax(sim);
  const auto browser = sim.addChild(sim.addApplication(1), "AXBrowser");
  // Six columns more than the limit. The lists are numbered from 0, so the 24th and last one
  // collected is list23.
  for (int i = 0; i < 30; ++i) {
    const auto column = sim.addChild(browser, "AXScrollArea");
    sim.addChild(column, "AXList", "list" + std::to_string(i));
  }
  ax.setRecording(true);
  const auto pairs = findLists(ax, sim.element(browser));
  ASSERT_EQ(pairs.size(), 24u);
  EXPECT_EQ(sim.label(*sim.nodeOf(pairs.back().list)), "list23");
  // Columns after the 24th list are not even looked at.
  for (const auto& r : ax.requests()) EXPECT_NE(r.element, "list24");
}

// --- Visible rows ------------------------------------------------------------------------

struct RowCounts {
  std::uint64_t counts = 0;         // attributeValueCount
  std::uint64_t singleFetches = 0;  // copyAttributeValues of one value
  std::uint64_t slices = 0;         // copyAttributeValues of more than one
  // The size asked for in the latest slice, not the number of values that came back.
  std::int64_t sliceSize = 0;
  std::uint64_t frames = 0;  // copyMultipleAttributeValues
  std::uint64_t total = 0;
};

// Sorts the recorded requests by kind. Fetches are told apart by the size asked for: one value is
// a probe of the search, any other size is a slice. Other operations count only in the total.
RowCounts countRequests(const Instrumented& ax) {
  RowCounts c;
  for (const auto& r : ax.requests()) {
    ++c.total;
    switch (r.operation) {
      case Instrumented::Operation::attributeValueCount:
        ++c.counts;
        break;
      case Instrumented::Operation::copyAttributeValues:
        if (r.maxValues == 1) {
          ++c.singleFetches;
        } else {
          ++c.slices;
          c.sliceSize = r.maxValues;
        }
        break;
      case Instrumented::Operation::copyMultipleAttributeValues:
        ++c.frames;
        break;
      default:
        break;
    }
  }
  return c;
}

// Turns the first row's stored position back into its index, which works because the list was
// filled from y = 0 with rows 24 high: y = 120,000 gives 5,000. The rows must not be empty, as
// front() is read.
std::int64_t firstRowIndex(const FinderFixture& finder, const std::vector<AXElement>& rows) {
  const auto frame = finder.sim.stored(*finder.sim.nodeOf(rows.front()), "AXPosition");
  return std::lround((std::get<Point>(frame->value).y - 0) / 24);
}

TEST(VisibleRows, LongListsCostALogarithmicSearchAndOneSlice) {
  struct Case {
    std::int64_t rows;
    double scroll;          // the top of row 0 lies this far above the clip's top edge
    std::int64_t firstRow;  // the first row returned
    std::int64_t returned;
  };
  // The clip shows rows 0 to 548/24 of the visible part; rows are 24 high, and the clip's
  // top is at y = scroll.
  const std::vector<Case> cases = {
      {160, 0, 0, 160},                    // fetched whole, no search
      {161, 0, 0, 161},                    // searched
      {10000, 5000 * 24 + 10, 5000, 180},  // scrolled into row 5,000
      {10000, 5000 * 24, 4999, 180},       // row 4,999 ends on the clip's top edge
      {10000, 9990 * 24 + 10, 9990, 10},   // near the end: the rest of the list
      {100000, 77777.0 * 24 + 10, 77777, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows scrolled by " + std::to_string(c.scroll));
    FinderFixture finder;
    const auto list = finder.node("list3");
    // The rows stay where they are and the clip moves down instead. Scrolled by 120,010 the clip
    // starts inside row 5,000 (120,000 to 120,024); scrolled by 120,000 it touches the end of row
    // 4,999, and a row that only touches still counts as the first.
    finder.fillList(list, c.rows, 0);
    finder.ax.setRecording(true);
    const Rect clip{801, c.scroll, 299, 548};
    const auto rows = visibleRows(finder.ax, finder.sim.element(list), clip);
    ASSERT_EQ(static_cast<std::int64_t>(rows.size()), c.returned);
    EXPECT_EQ(firstRowIndex(finder, rows), c.firstRow);
    const auto n = countRequests(finder.ax);
    EXPECT_LE(n.counts, 2u);
    // Halving takes about log2 of the length, rounded up, and one more probe is allowed: for
    // 10,000 rows 14 + 1 = 15, for 100,000 rows 17 + 1 = 18.
    const auto bound = static_cast<std::uint64_t>(std::ceil(std::log2(double(c.rows)))) + 1;
    if (c.rows <= 160) {
      EXPECT_EQ(n.singleFetches, 0u);
    } else {
      EXPECT_GE(n.singleFetches, 1u);
      EXPECT_LE(n.singleFetches, bound);
    }
    EXPECT_EQ(n.frames, n.singleFetches);  // one rectangle read per fetched row
    EXPECT_EQ(n.slices, 1u);
    EXPECT_LE(n.sliceSize, 180);
  }
}

TEST(VisibleRows, VisibleRowsComeFirstAndAreCappedAtOneHundredEighty) {
  FinderFixture finder;
  const auto list = finder.node("list3");
  finder.fillList(list, 250, 102);
  const Sim::Value::Array all =
      std::get<Sim::Value::Array>(finder.sim.stored(list, "AXRows")->value);
  for (const char* attribute : {"AXVisibleRows", "AXVisibleChildren"}) {
    SCOPED_TRACE(attribute);
    // Removed in both rounds, so that in the second only AXVisibleChildren is there and the
    // fallback is really used.
    finder.sim.removeAttribute(list, "AXVisibleRows");
    finder.sim.set(list, attribute, all);
    finder.ax.resetCounters();
    const auto rows = visibleRows(finder.ax, finder.sim.element(list), Rect{801, 102, 299, 548});
    EXPECT_EQ(rows.size(), 180u);
    EXPECT_EQ(rows.front(), finder.sim.element(std::get<Sim::Ref>(all.front().value).node));
    // Leaves room for one request for each of the two attributes, but not for a count and a
    // search.
    EXPECT_LE(finder.ax.totalRequests(), 2u);
  }
}

TEST(VisibleRows, FailuresEndInFewerRows) {
  struct Case {
    const char* name;
    std::function<void(FinderFixture&, Sim::NodeId list)> change;
    std::size_t returned;
    // Failed count requests are included, so 2 means that the rows were tried and then the
    // children.
    std::uint64_t counts;
  };
  const std::vector<Case> cases = {
      {"rows not countable: the children are counted",
       [](FinderFixture& f, Sim::NodeId list) {
         f.ax.inject(f.element(list), "AXRows", Instrumented::Failure::timeout(),
                     Instrumented::Operation::attributeValueCount);
       },
       180, 2},
      {"no rows attribute: the children are counted",
       [](FinderFixture& f, Sim::NodeId list) { f.sim.removeAttribute(list, "AXRows"); }, 180, 2},
      {"nothing countable: no rows",
       [](FinderFixture& f, Sim::NodeId list) {
         f.sim.removeAttribute(list, "AXRows");
         f.ax.inject(f.element(list), "AXChildren", Instrumented::Failure::timeout());
       },
       0, 2},
      {"a row's rectangle unreadable: the slice from where the search stopped",
       [](FinderFixture& f, Sim::NodeId list) {
         // The first probe is row 5,000 (of 10,000), which lies below the clip: the
         // search would go on in the upper half, but the next probe's frame fails.
         f.ax.inject(f.element(f.sim.references(list, "AXRows")[2500]), "AXSize",
                     Instrumented::Failure::timeout());
       },
       180, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FinderFixture finder;
    const auto list = finder.node("list3");
    finder.fillList(list, 10000, 0);
    c.change(finder, list);
    finder.ax.setRecording(true);
    // The clip starts in row 41 (984 to 1008), far above the probes at rows 5,000 and 2,500, so
    // the search has to move towards the start.
    const auto rows = visibleRows(finder.ax, finder.sim.element(list), Rect{801, 1000, 299, 548});
    EXPECT_EQ(rows.size(), c.returned);
    EXPECT_EQ(countRequests(finder.ax).counts, c.counts);
  }
}

TEST(CopyRange, NothingForNoCountOrValuesThatAreNotElements) {
  FinderFixture finder;
  const auto list = finder.sim.element("list1");
  // Counting starts here, so the next checks show that a count of zero or less ends without a
  // request.
  finder.ax.resetCounters();
  EXPECT_TRUE(copyRange(finder.ax, list, "AXRows", 0, 0).empty());
  EXPECT_TRUE(copyRange(finder.ax, list, "AXRows", 0, -3).empty());
  EXPECT_EQ(finder.ax.totalRequests(), 0u);
  // list1 has four rows: from index 1 two are there, from 3 only the last is left of the ten asked
  // for, and from 4 nothing remains.
  EXPECT_EQ(copyRange(finder.ax, list, "AXRows", 1, 2).size(), 2u);
  EXPECT_EQ(copyRange(finder.ax, list, "AXRows", 3, 10).size(), 1u);
  EXPECT_TRUE(copyRange(finder.ax, list, "AXRows", 4, 10).empty());
  // One value that is not an element empties the whole range; the good reference before it is not
  // returned on its own.
  finder.sim.set(finder.node("list1"), "AXRows",
                 Sim::Value::Array{Sim::Ref{finder.node("me1")}, "x"});
  EXPECT_TRUE(copyRange(finder.ax, list, "AXRows", 0, 2).empty());
  EXPECT_TRUE(copyRange(finder.ax, list, "AXRole", 0, 2).empty());
}

}  // namespace
}  // namespace dapplin
