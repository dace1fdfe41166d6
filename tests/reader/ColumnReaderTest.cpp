/*
 * Checks which folder rows are read from the columns of a simulated Finder browser, and which
 * elements are reported for observation. The two table-driven tests give each case a fresh
 * FinderFixture, apply its change, read the tree and compare the result in order. Changes go
 * through two layers: f.sim alters the tree itself, while f.ax makes the reading of one attribute
 * of one element fail. The last test calls readColumns directly, because it has to hold the
 * cancellation and look at the output left behind by a cancelled run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Dapplin/reader/ColumnReader.hpp"
#include "tests/support/FinderFixture.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAreArray;
using testing::FinderFixture;
using Sim = SimulatedAccessibility;
using Instrumented = testing::InstrumentedAccessibility;

// The rows read from the third column (x = 801) after a change to the realistic tree.
std::vector<std::string> thirdColumn(FinderFixture& finder) {
  const auto snapshot = finder.read();
  // A fatal assertion cannot be used in a function that returns a value, so a failed read is
  // recorded here and gives an empty list. A case that expects no rows therefore still fails when
  // the read itself fails.
  EXPECT_TRUE(snapshot);
  std::vector<FinderRow> rows;
  if (snapshot) {
    for (const auto& row : snapshot->rows) {
      // Exact comparison with the column's left edge, not the row's: a row whose own frame is
      // moved sideways would still be found here if the reader kept it.
      if (!row.favoriteTitle && row.column.x == 801) rows.push_back(row);
    }
  }
  return FinderFixture::describe(rows);
}

// Format of a described row: path, quoted name, then f for the row's frame, c for the column and k
// for the visible clip, each as x, y, width and height. Column and clip are equal while the column
// lies wholly inside the browser.
const char* const kDocs =
    R"(/Users/me/Projects/Alpha/docs "docs" f(801 102 289 24) c(801 102 299 548) k(801 102 299 548))";
// One row height below the first: 102 + 24 = 126.
const char* const kSrc =
    R"(/Users/me/Projects/Alpha/src "src" f(801 126 289 24) c(801 102 299 548) k(801 102 299 548))";

// The rows are the complete expected content of the third column, in order, so a case also proves
// that its change leaves the other rows alone.
struct RowCase {
  const char* name;
  std::function<void(FinderFixture&)> change;
  std::vector<std::string> rows;
};

TEST(ReadColumns, RowsOfAColumn) {
  // Builds a value of URL type, as opposed to the plain strings some cases set. The parse result
  // is dereferenced unchecked, so every text passed in must parse.
  const auto url = [](const char* text) { return Sim::Value(*FileURL::parse(text)); };
  const std::vector<RowCase> cases = {
      {"as recorded: the file build.sh is not a row", [](FinderFixture&) {}, {kDocs, kSrc}},
      {"a file URL given as a string",
       [](FinderFixture& f) {
         f.sim.set(f.node("alpha1Name"), "AXURL", "file:///Users/me/Projects/Alpha/docs/");
       },
       {kDocs, kSrc}},
      {"a URL string of another scheme",
       [](FinderFixture& f) { f.sim.set(f.node("alpha1Name"), "AXURL", "smb://server/docs/"); },
       {kSrc}},
      {"a URL of another scheme",
       [&](FinderFixture& f) {
         f.sim.set(f.node("alpha1Name"), "AXURL", url("https://x.org/docs/"));
       },
       {kSrc}},
      {"a string that is no URL",
       [](FinderFixture& f) { f.sim.set(f.node("alpha1Name"), "AXURL", "docs"); },
       {kSrc}},
      {"a file URL of another host",
       [&](FinderFixture& f) { f.sim.set(f.node("alpha1Name"), "AXURL", url("file://nas/docs/")); },
       {kSrc}},
      {"URL unreadable",
       [](FinderFixture& f) {
         // The attribute is still in the tree, only reading it times out. The row is dropped and
         // the rest of the column is read on.
         f.ax.inject(f.element("alpha1Name"), "AXURL", Instrumented::Failure::timeout());
       },
       {kSrc}},
      {"a file turned folder is a row",
       [&](FinderFixture& f) {
         // The trailing slash is what marks the URL as a folder; the path in the result has none.
         // As third row it sits at 126 + 24 = 150.
         f.sim.set(f.node("alpha3Name"), "AXURL", url("file:///Users/me/Projects/Alpha/build.sh/"));
       },
       {kDocs, kSrc,
        R"(/Users/me/Projects/Alpha/build.sh "build.sh" f(801 150 289 24) c(801 102 299 548) k(801 102 299 548))"}},
      {"the row itself a text field with a URL",
       [&](FinderFixture& f) {
         // The row's own role, URL and value win over its child alpha1Name, which still carries
         // docs.
         f.sim.set(f.node("alpha1"), "AXRole", "AXTextField");
         f.sim.set(f.node("alpha1"), "AXURL", url("file:///Users/me/Projects/Alpha/own/"));
         f.sim.set(f.node("alpha1"), "AXValue", "own");
       },
       {R"(/Users/me/Projects/Alpha/own "own" f(801 102 289 24) c(801 102 299 548) k(801 102 299 548))",
        kSrc}},
      {"the name text as seventh child",
       [](FinderFixture& f) {
         const auto row = f.node("alpha1");
         const auto text = f.node("alpha1Name");
         Sim::Value::Array children;
         // Six images put the text at index 6, beyond the six children that are searched, so the
         // row finds no URL.
         for (int i = 0; i < 6; ++i)
           children.emplace_back(Sim::Ref{f.sim.addChild(row, "AXImage")});
         children.emplace_back(Sim::Ref{text});
         f.sim.set(row, "AXChildren", children);
       },
       {kSrc}},
      {"the name text as sixth child",
       [](FinderFixture& f) {
         const auto row = f.node("alpha1");
         const auto text = f.node("alpha1Name");
         Sim::Value::Array children;
         // Five images put the text at index 5, the last place that is still searched. Together
         // with the case before, this pins the limit from both sides.
         for (int i = 0; i < 5; ++i)
           children.emplace_back(Sim::Ref{f.sim.addChild(row, "AXImage")});
         children.emplace_back(Sim::Ref{text});
         f.sim.set(row, "AXChildren", children);
       },
       {kDocs, kSrc}},
      {"the first text child has no URL: the second gives URL and name",
       [&](FinderFixture& f) {
         const auto row = f.node("alpha1");
         const auto kind = f.sim.addChild(row, "AXStaticText");
         f.sim.set(kind, "AXValue", "Folder");
         const auto second = f.sim.addChild(row, "AXStaticText");
         f.sim.set(second, "AXValue", "Documentation");
         f.sim.set(second, "AXURL", url("file:///Users/me/Projects/Alpha/docs/"));
         // Replaces the child list, so the recorded name element is out of play. The name comes
         // from the element that supplied the URL, hence Documentation and not Folder.
         f.sim.set(row, "AXChildren", Sim::Value::Array{Sim::Ref{kind}, Sim::Ref{second}});
       },
       {R"(/Users/me/Projects/Alpha/docs "Documentation" f(801 102 289 24) c(801 102 299 548) k(801 102 299 548))",
        kSrc}},
      {"a child whose role cannot be read is no candidate",
       [](FinderFixture& f) {
         f.ax.inject(f.element("alpha1Name"), "AXRole", Instrumented::Failure::timeout());
       },
       {kSrc}},
      {"row rectangle unreadable: the name element's",
       [](FinderFixture& f) {
         // A frame needs both position and size, so one failed read discards the row's rectangle
         // entirely instead of mixing it with the name element's.
         f.ax.inject(f.element("alpha1"), "AXSize", Instrumented::Failure::timeout());
       },
       {R"(/Users/me/Projects/Alpha/docs "docs" f(827 106 120 16) c(801 102 299 548) k(801 102 299 548))",
        kSrc}},
      {"no rectangle at all",
       [](FinderFixture& f) {
         f.ax.inject(f.element("alpha1"), "AXSize", Instrumented::Failure::timeout());
         // With the row's size unreadable and the name element's position gone, neither source
         // gives a full rectangle.
         f.sim.removeAttribute(f.node("alpha1Name"), "AXPosition");
       },
       {kSrc}},
      {"name from AXTitle when there is no AXValue",
       [](FinderFixture& f) {
         f.sim.removeAttribute(f.node("alpha1Name"), "AXValue");
         f.sim.set(f.node("alpha1Name"), "AXTitle", "Docs");
       },
       {R"(/Users/me/Projects/Alpha/docs "Docs" f(801 102 289 24) c(801 102 299 548) k(801 102 299 548))",
        kSrc}},
      {"name from the URL when there is no text",
       [&](FinderFixture& f) {
         // Without any text the last path component, Data, becomes the name. An empty AXValue does
         // count as text, as the next case shows.
         f.sim.removeAttribute(f.node("alpha1Name"), "AXValue");
         f.sim.set(f.node("alpha1Name"), "AXURL", url("file:///Volumes/Data/"));
       },
       {R"(/Volumes/Data "Data" f(801 102 289 24) c(801 102 299 548) k(801 102 299 548))", kSrc}},
      {"an empty name is kept",
       [](FinderFixture& f) { f.sim.set(f.node("alpha1Name"), "AXValue", ""); },
       {R"(/Users/me/Projects/Alpha/docs "" f(801 102 289 24) c(801 102 299 548) k(801 102 299 548))",
        kSrc}},
      {"the path is standardised",
       [&](FinderFixture& f) {
         // Alpha and the .. after it cancel out, the single dot vanishes and %20 becomes a space.
         // The name stays docs because it comes from AXValue.
         f.sim.set(f.node("alpha1Name"), "AXURL",
                   url("file:///Users/me/Projects/Alpha/../Beta/./x%20y/"));
       },
       {R"(/Users/me/Projects/Beta/x y "docs" f(801 102 289 24) c(801 102 299 548) k(801 102 299 548))",
        kSrc}},
      {"centre on the clip's top edge is kept",
       [](FinderFixture& f) {
         // Centre 90 + 24 / 2 = 102, exactly the clip's top, which belongs to the clip.
         f.sim.setFrame(f.node("alpha1"), Rect{801, 90, 289, 24});
       },
       {R"(/Users/me/Projects/Alpha/docs "docs" f(801 90 289 24) c(801 102 299 548) k(801 102 299 548))",
        kSrc}},
      {"centre above the clip's top edge is dropped",
       [](FinderFixture& f) {
         // Centre 89.5 + 12 = 101.5, half a point above the clip.
         f.sim.setFrame(f.node("alpha1"), Rect{801, 89.5, 289, 24});
       },
       {kSrc}},
      {"centre on the clip's bottom edge is dropped",
       [](FinderFixture& f) {
         // Centre 638 + 12 = 650 equals the bottom edge 102 + 548. The bottom is exclusive while
         // the top is inclusive, so a centre on the border of two adjoining clips belongs to one
         // of them only.
         f.sim.setFrame(f.node("alpha2"), Rect{801, 638, 289, 24});
       },
       {kDocs}},
      {"centre inside, but the row lies beside the clip",
       [](FinderFixture& f) {
         // The vertical centre 138 is inside, but the row starts at 1200 and the clip ends at 801
         // + 299 = 1100, so the horizontal position counts too.
         f.sim.setFrame(f.node("alpha2"), Rect{1200, 126, 289, 24});
       },
       {kDocs}},
      {"the same folder in two columns gives two rows",
       [&](FinderFixture& f) {
         // Rows are not merged by path across columns; the helper shows only the third column's
         // copy.
         f.sim.set(f.node("alpha2Name"), "AXURL", url("file:///Users/me/Projects/Beta/"));
         f.sim.set(f.node("alpha2Name"), "AXValue", "Beta");
       },
       {kDocs,
        R"(/Users/me/Projects/Beta "Beta" f(801 126 289 24) c(801 102 299 548) k(801 102 299 548))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because changes to the tree and injected failures would otherwise
    // carry over into the next one.
    FinderFixture finder;
    c.change(finder);
    EXPECT_THAT(thirdColumn(finder), ElementsAreArray(c.rows));
  }
}

TEST(ReadColumns, ColumnClipsAndObservedElements) {
  struct Case {
    const char* name;
    std::function<void(FinderFixture&)> change;
    std::vector<std::string> rows;      // of the third column
    std::vector<std::string> observed;  // after the browser
  };
  const std::vector<Case> cases = {
      {"as recorded",
       [](FinderFixture&) {},
       {kDocs, kSrc},
       {"list1", "column1", "column1Bar", "list2", "column2", "list3", "column3", "column3Bar"}},
      {"scroll area unreadable: the list's rectangle",
       [](FinderFixture& f) {
         // The list is 289 wide against the scroll area's 299, which shows in c and k whose
         // rectangle was used. The scroll area is observed all the same.
         f.ax.inject(f.element("column3"), "AXPosition", Instrumented::Failure::timeout());
       },
       {R"(/Users/me/Projects/Alpha/docs "docs" f(801 102 289 24) c(801 102 289 548) k(801 102 289 548))",
        R"(/Users/me/Projects/Alpha/src "src" f(801 126 289 24) c(801 102 289 548) k(801 102 289 548))"},
       {"list1", "column1", "column1Bar", "list2", "column2", "list3", "column3", "column3Bar"}},
      {"no rectangle at all: neither rows nor observed",
       [](FinderFixture& f) {
         f.ax.inject(f.element("column3"), "AXPosition", Instrumented::Failure::timeout());
         f.ax.inject(f.element("list3"), "AXPosition", Instrumented::Failure::timeout());
       },
       {},
       {"list1", "column1", "column1Bar", "list2", "column2"}},
      {"column right of the window: neither rows nor observed",
       [](FinderFixture& f) {
         // The browser ends at 281 + 819 = 1100, so a column starting there touches it without
         // overlapping. It is left out before its list or scroll bar is observed.
         f.sim.setFrame(f.node("column3"), Rect{1100, 102, 299, 548});
       },
       {},
       {"list1", "column1", "column1Bar", "list2", "column2"}},
      {"a list outside any scroll area is observed once",
       [](FinderFixture& f) {
         // The list now stands among the columns itself and column3 no longer has the scroll
         // area's role, so the list's rectangle serves as column and clip. Being both column and
         // list, it must not be reported twice.
         f.sim.set(f.node("column3"), "AXRole", "AXList");
         f.sim.set(f.node("browser"), "AXColumns",
                   Sim::Value::Array{Sim::Ref{f.node("column1")}, Sim::Ref{f.node("column2")},
                                     Sim::Ref{f.node("list3")}});
       },
       {R"(/Users/me/Projects/Alpha/docs "docs" f(801 102 289 24) c(801 102 289 548) k(801 102 289 548))",
        R"(/Users/me/Projects/Alpha/src "src" f(801 126 289 24) c(801 102 289 548) k(801 102 289 548))"},
       {"list1", "column1", "column1Bar", "list2", "column2", "list3"}},
      {"column scrolled so that only its lower half lies inside the browser clip",
       [](FinderFixture& f) {
         // The column's top half lies above the browser (y 102): rows 0..11 above, the
         // rest inside.
         f.sim.setFrame(f.node("column3"), Rect{801, -172, 299, 548});
         // Row n starts at -172 + 24n. Row 11 starts at 92, above the clip, but its centre 104
         // keeps it; row 10 with centre 80 is dropped. The column ends at -172 + 548 = 376, so the
         // clip is 376 - 102 = 274 high and row 19, ending at 308, still fits.
         f.fillList(f.node("list3"), 20, -172, 24, "/Users/me/Projects/Alpha/");
       },
       {
           R"(/Users/me/Projects/Alpha/Folder 11 "Folder 11" f(801 92 289 24) c(801 -172 299 548) k(801 102 299 274))",
           R"(/Users/me/Projects/Alpha/Folder 12 "Folder 12" f(801 116 289 24) c(801 -172 299 548) k(801 102 299 274))",
           R"(/Users/me/Projects/Alpha/Folder 13 "Folder 13" f(801 140 289 24) c(801 -172 299 548) k(801 102 299 274))",
           R"(/Users/me/Projects/Alpha/Folder 14 "Folder 14" f(801 164 289 24) c(801 -172 299 548) k(801 102 299 274))",
           R"(/Users/me/Projects/Alpha/Folder 15 "Folder 15" f(801 188 289 24) c(801 -172 299 548) k(801 102 299 274))",
           R"(/Users/me/Projects/Alpha/Folder 16 "Folder 16" f(801 212 289 24) c(801 -172 299 548) k(801 102 299 274))",
           R"(/Users/me/Projects/Alpha/Folder 17 "Folder 17" f(801 236 289 24) c(801 -172 299 548) k(801 102 299 274))",
           R"(/Users/me/Projects/Alpha/Folder 18 "Folder 18" f(801 260 289 24) c(801 -172 299 548) k(801 102 299 274))",
           R"(/Users/me/Projects/Alpha/Folder 19 "Folder 19" f(801 284 289 24) c(801 -172 299 548) k(801 102 299 274))",
       },
       {"list1", "column1", "column1Bar", "list2", "column2", "list3", "column3", "column3Bar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FinderFixture finder;
    c.change(finder);
    EXPECT_THAT(thirdColumn(finder), ElementsAreArray(c.rows));
    // A second read, since the helper returns only the described rows. The change has to hold for
    // both reads.
    const auto snapshot = finder.read();
    ASSERT_TRUE(snapshot);
    auto observed = finder.labels(snapshot->observedElements);
    const auto browser = std::find(observed.begin(), observed.end(), "browser");
    // Fatal, because browser + 1 below would step past the end if the browser were missing.
    // Whatever comes before the browser is not compared.
    ASSERT_NE(browser, observed.end());
    EXPECT_THAT(std::vector<std::string>(browser + 1, observed.end()),
                ElementsAreArray(c.observed));
  }
}

TEST(ReadColumns, ReportsCancellationBeforeEachColumnAndRow) {
  FinderFixture finder;
  for (const bool beforeFirstRow : {false, true}) {
    SCOPED_TRACE(beforeFirstRow ? "cancelled before the first row" : "cancelled at once");
    Cancellation request;
    std::vector<FinderRow> rows;
    std::vector<AXElement> observed;
    // The hook refers to this pass's request, so each pass sets its own before reading. Cancelling
    // on the request for list1's AXRows hits the point where the first column is already observed
    // but no row has been read.
    finder.ax.setRequestHook([&](const Instrumented::Request& r) {
      if (beforeFirstRow && r.element == "list1" && r.attribute == "AXRows") request.cancel();
    });
    // Cancelled before the call, so the check ahead of the first column has to catch it.
    if (!beforeFirstRow) request.cancel();
    EXPECT_EQ(readColumns(finder.ax, finder.sim.element("browser"), Rect{281, 102, 819, 548},
                          request, rows, observed),
              ColumnsResult::cancelled);
    EXPECT_TRUE(rows.empty());
    // The three are list1, column1 and column1Bar: a cancelled run keeps what it had already
    // collected, so callers must go by the result and not by empty output.
    EXPECT_EQ(observed.size(), beforeFirstRow ? 3u : 0u);
  }
}

}  // namespace
}  // namespace dapplin
