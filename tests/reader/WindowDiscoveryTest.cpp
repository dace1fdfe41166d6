/*
 * Checks three lookups against a simulated accessibility tree and window list: which Finder window
 * to use, where an element is on screen, and which window-list number belongs to a given frame.
 * The tests are mostly tables of cases, where a row's function or entries alter a good starting
 * state and the row names the expected result. Set-up goes through the simulation, while the code
 * under test reads through a wrapper over it that can inject failures and count requests. A lookup
 * that finds nothing usable is expected to return an empty optional, so most rows pin down which
 * odd input is refused, skipped or tolerated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "Dapplin/reader/Attributes.hpp"
#include "Dapplin/reader/FinderReader.hpp"
#include "tests/support/FinderFixture.hpp"

namespace dapplin {
namespace {

using testing::FinderFixture;
using Sim = SimulatedAccessibility;
using Instrumented = testing::InstrumentedAccessibility;

// The fixture's application has a second window, "other", so the focused and main window
// can differ.
struct WindowCase {
  const char* name;
  // Runs after the second window has been set up, so a case can overrule anything the loop
  // prepared, such as that window's subrole.
  std::function<void(FinderFixture&, Sim::NodeId other)> change;
  const char* expected;  // the chosen window's node, or nullptr for none
};

// The focused window is tried first and the main window second, and no other window is considered.
// In "both are dialogs" the fixture's window is both focused and main, so making it a dialog
// leaves nothing to choose, although "other" is still a standard window.
TEST(FindFinderWindow, TakesTheFocusedThenTheMainStandardFinderWindow) {
  const std::vector<WindowCase> cases = {
      {"focused standard window", [](FinderFixture&, Sim::NodeId) {}, "window"},
      {"focused and main window both qualify: the focused one",
       [](FinderFixture& f, Sim::NodeId other) {
         f.sim.set(f.node("finder"), "AXFocusedWindow", Sim::Ref{other});
       },
       "other"},
      {"focused window is a dialog: the main window",
       [](FinderFixture& f, Sim::NodeId other) {
         f.sim.set(f.node("finder"), "AXFocusedWindow", Sim::Ref{other});
         f.sim.set(other, "AXSubrole", "AXDialog");
       },
       "window"},
      {"both are dialogs",
       [](FinderFixture& f, Sim::NodeId) { f.sim.set(f.node("window"), "AXSubrole", "AXDialog"); },
       nullptr},
      {"subrole unreadable",
       [](FinderFixture& f, Sim::NodeId) {
         // The subrole must be read and must match: a failed read counts against the window. The
         // same window is also the main one, so the second try fails too.
         f.ax.inject(f.element("window"), "AXSubrole", Instrumented::Failure::timeout());
       },
       nullptr},
      {"subrole of another type",
       [](FinderFixture& f, Sim::NodeId) {
         f.ax.inject(f.element("window"), "AXSubrole", Instrumented::Failure::wrongType());
       },
       nullptr},
      {"identifier unreadable: accepted",
       [](FinderFixture& f, Sim::NodeId) {
         // Unlike the subrole, the identifier rules a window out only when it is read as a string
         // and differs. A timeout, a missing value or a value of another type leaves the window
         // acceptable.
         f.ax.inject(f.element("window"), "AXIdentifier", Instrumented::Failure::timeout());
       },
       "window"},
      {"identifier missing: accepted",
       [](FinderFixture& f, Sim::NodeId) {
         f.sim.removeAttribute(f.node("window"), "AXIdentifier");
       },
       "window"},
      {"identifier not a string: accepted",
       [](FinderFixture& f, Sim::NodeId) {
         f.ax.inject(f.element("window"), "AXIdentifier", Instrumented::Failure::wrongType());
       },
       "window"},
      {"identifier of another window: the main window",
       [](FinderFixture& f, Sim::NodeId other) {
         f.sim.set(f.node("finder"), "AXFocusedWindow", Sim::Ref{other});
         f.sim.set(other, "AXIdentifier", "InfoWindow");
       },
       "window"},
      {"focused window unreadable: the main window",
       [](FinderFixture& f, Sim::NodeId other) {
         // The main window is moved to "other" so that the result shows the fallback was taken;
         // left alone, both choices would be the same window.
         f.sim.set(f.node("finder"), "AXMainWindow", Sim::Ref{other});
         f.ax.inject(f.element("finder"), "AXFocusedWindow",
                     Instrumented::Failure::of(AXError::noValue));
       },
       "other"},
      {"focused window is a string: the main window",
       [](FinderFixture& f, Sim::NodeId other) {
         f.sim.set(f.node("finder"), "AXMainWindow", Sim::Ref{other});
         // The text equals the name of a real node, yet a string must not be taken for a window
         // reference.
         f.sim.set(f.node("finder"), "AXFocusedWindow", "window");
       },
       "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps changed attributes and injected failures from reaching the
    // next one.
    FinderFixture finder;
    const auto other = finder.sim.addChild(finder.node("finder"), "AXWindow", "other");
    finder.sim.set(other, "AXSubrole", "AXStandardWindow");
    c.change(finder, other);
    const auto window = findFinderWindow(finder.ax, finder.sim.element("finder"));
    if (c.expected) {
      // Stops the test before the empty optional would be dereferenced on the next line.
      ASSERT_TRUE(window);
      EXPECT_EQ(*window, finder.sim.element(c.expected));
    } else {
      EXPECT_FALSE(window);
    }
  }
}

// A bare simulated tree and the instrumented view of it.
struct Tree {
  // The order of these members matters: the simulation takes its queue from the dispatch, and the
  // instrumented view refers to the simulation, so each must be constructed after the one it uses.
  testing::ManualDispatch dispatch;
  Sim sim{dispatch.mainQueue()};
  Instrumented ax{sim};
};

TEST(ElementFrame, OnlyFiniteRectanglesWithAnArea) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::function<void(Tree&, Sim::NodeId)> change;
    // An empty initialiser in the table means no rectangle, not a rectangle of zeros.
    std::optional<Rect> expected;
  };
  const std::vector<Case> cases = {
      {"position and size", [](Tree&, Sim::NodeId) {}, Rect{10, 20, 30, 40}},
      {"negative origin",
       [](Tree& t, Sim::NodeId n) {
         // Only the size has to be positive; an origin below zero is a valid position.
         t.sim.set(n, "AXPosition", Point{-5, -6});
       },
       Rect{-5, -6, 30, 40}},
      {"zero width",
       [](Tree& t, Sim::NodeId n) {
         t.sim.set(n, "AXSize", Size{0, 40});
       },
       {}},
      {"zero height",
       [](Tree& t, Sim::NodeId n) {
         t.sim.set(n, "AXSize", Size{30, 0});
       },
       {}},
      {"negative width",
       [](Tree& t, Sim::NodeId n) {
         t.sim.set(n, "AXSize", Size{-30, 40});
       },
       {}},
      {"infinite x",
       [=](Tree& t, Sim::NodeId n) {
         t.sim.set(n, "AXPosition", Point{inf, 20});
       },
       {}},
      {"NaN height",
       [=](Tree& t, Sim::NodeId n) {
         t.sim.set(n, "AXSize", Size{30, nan});
       },
       {}},
      {"position given as a size",
       [](Tree& t, Sim::NodeId n) {
         t.ax.inject(t.sim.element(n), "AXPosition", Instrumented::Failure::wrongType());
       },
       {}},
      {"size fails in its slot",
       [](Tree& t, Sim::NodeId n) {
         // Fails this one value while the request itself succeeds, whereas "*" further down fails
         // the request as a whole. Half a frame is no frame, so the position that was read is
         // dropped.
         t.ax.inject(t.sim.element(n), "AXSize", Instrumented::Failure::timeout());
       },
       {}},
      {"size missing", [](Tree& t, Sim::NodeId n) { t.sim.removeAttribute(n, "AXSize"); }, {}},
      {"whole request fails",
       [](Tree& t, Sim::NodeId n) {
         t.ax.inject(t.sim.element(n), "*", Instrumented::Failure::of(AXError::invalidElement));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    const auto app = tree.sim.addApplication(1);
    const auto node = tree.sim.addChild(app, "AXGroup");
    tree.sim.setFrame(node, Rect{10, 20, 30, 40});
    c.change(tree, node);
    // Clears the counts after the set-up, so that the checks below see only the requests made by
    // elementFrame.
    tree.ax.resetCounters();
    EXPECT_EQ(elementFrame(tree.ax, tree.sim.element(node)), c.expected);
    // Position and size come in one request.
    EXPECT_EQ(tree.ax.totalRequests(), 1u);
    // Together with the total of one, this rules out separate reads of single attributes, also in
    // the cases that fail.
    EXPECT_EQ(tree.ax.requestCount(Instrumented::Operation::copyMultipleAttributeValues), 1u);
  }
}

// Builds an entry field by field, so that a case can leave one out or give it the wrong type.
WindowListEntry entry(std::optional<WindowListField> pid, std::optional<WindowListField> layer,
                      std::optional<WindowListField> bounds,
                      std::optional<WindowListField> number) {
  return {std::move(pid), std::move(layer), std::move(bounds), std::move(number), std::nullopt};
}

// The first entry from the front with the right integer pid, layer 0 and bounds close enough
// decides. Closeness is judged separately for x, y, width and height, and 2 itself still passes:
// 102, 48, 1002, 598 against 100, 50, 1000, 600 is off by 2 in each and matches, while an x of
// 102.5 does not. A NaN must fail too, which needs care because comparisons such as NaN > 2 are
// false.
TEST(WindowNumberForFrame, MatchesTheFrontmostNormalWindowOfTheProcessWithinTwoPoints) {
  const Rect frame{100, 50, 1000, 600};
  const std::int64_t pid = 312;
  const WindowListField layer0 = std::int64_t{0};
  struct Case {
    const char* name;
    std::vector<WindowListEntry> entries;
    std::optional<std::int64_t> expected;
  };
  // Unsuitable entries are passed over, but a matching entry without a usable number ends the
  // search: the result is none, even though window 7 behind it would match.
  const std::vector<Case> cases = {
      {"exact", {SimulatedWindowList::window(pid, frame, 7)}, 7},
      {"2 points off in every value",
       {SimulatedWindowList::window(pid, Rect{102, 48, 1002, 598}, 7)},
       7},
      {"2.5 points off in x",
       {SimulatedWindowList::window(pid, Rect{102.5, 50, 1000, 600}, 7)},
       {}},
      {"2.5 points off in height",
       {SimulatedWindowList::window(pid, Rect{100, 50, 1000, 597.5}, 7)},
       {}},
      {"NaN in the bounds",
       {SimulatedWindowList::window(pid, Rect{100, std::nan(""), 1000, 600}, 7)},
       {}},
      {"two windows at the same place: the frontmost",
       {SimulatedWindowList::window(pid, frame, 7), SimulatedWindowList::window(pid, frame, 8)},
       7},
      {"another process's window in front",
       {SimulatedWindowList::window(500, frame, 6), SimulatedWindowList::window(pid, frame, 7)},
       7},
      {"a panel layer in front",
       {entry(pid, WindowListField(std::int64_t{3}), frame, std::int64_t{6}),
        SimulatedWindowList::window(pid, frame, 7)},
       7},
      {"pid not an integer is skipped",
       {entry(312.0, layer0, frame, std::int64_t{6}), SimulatedWindowList::window(pid, frame, 7)},
       7},
      {"layer missing is skipped",
       {entry(pid, std::nullopt, frame, std::int64_t{6}),
        SimulatedWindowList::window(pid, frame, 7)},
       7},
      {"bounds of another type are skipped",
       {entry(pid, layer0, std::string("100,50"), std::int64_t{6}),
        SimulatedWindowList::window(pid, frame, 7)},
       7},
      {"the first match without a number decides: none",
       {entry(pid, layer0, frame, std::nullopt), SimulatedWindowList::window(pid, frame, 7)},
       {}},
      {"the first match with a number of another type decides: none",
       {entry(pid, layer0, frame, std::string("7")), SimulatedWindowList::window(pid, frame, 7)},
       {}},
      {"empty list", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedWindowList list;
    list.setEntries(c.entries);
    testing::CountingWindowList windows(list);
    EXPECT_EQ(windowNumberForFrame(windows, 312, frame), c.expected);
    // One read per call means the whole search works on a single state of the list.
    EXPECT_EQ(windows.readCount(), 1);
  }
  SimulatedWindowList unavailable;
  // No list at all, as distinct from the empty list in the table; both give no number.
  unavailable.setEntries(std::nullopt);
  EXPECT_EQ(windowNumberForFrame(unavailable, 312, frame), std::nullopt);
}

// An application may report its window with the window manager's decoration or without
// it: a second rectangle, when given, matches by the same rule, and the frontmost window
// matching either decides.
TEST(WindowNumberForFrame, MatchesTheAlternativeRectangleByTheSameRule) {
  const Rect frame{100, 50, 1000, 600};
  // The frame without its top 30 points: y goes from 50 to 80 and the height from 600 to 570, so
  // both end at 650. A gap of 30 is far beyond the tolerance, so no window can match both
  // rectangles.
  const Rect content{100, 80, 1000, 570};
  const std::int32_t pid = 312;
  struct Case {
    const char* name;
    std::vector<WindowListEntry> entries;
    std::optional<std::int64_t> withContent;
    std::optional<std::int64_t> frameOnly;
  };
  // The window between the two is 15 points off either one in y and height, so it matches neither.
  // In the last case the order of the windows outranks the order of the rectangles: 8 is in front
  // and wins through the content, but without that rectangle it is skipped and 7 is found.
  const std::vector<Case> cases = {
      {"the frame", {SimulatedWindowList::window(pid, frame, 7)}, 7, 7},
      {"the content", {SimulatedWindowList::window(pid, content, 7)}, 7, {}},
      {"the content, 2 points off in every value",
       {SimulatedWindowList::window(pid, Rect{102, 78, 998, 572}, 7)},
       7,
       {}},
      {"between the two", {SimulatedWindowList::window(pid, Rect{100, 65, 1000, 585}, 7)}, {}, {}},
      {"the content in front of the frame",
       {SimulatedWindowList::window(pid, content, 8), SimulatedWindowList::window(pid, frame, 7)},
       8,
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedWindowList windows;
    windows.setEntries(c.entries);
    EXPECT_EQ(windowNumberForFrame(windows, pid, frame, content), c.withContent);
    EXPECT_EQ(windowNumberForFrame(windows, pid, frame), c.frameOnly);
  }
}

TEST(WindowNumberForFrame, WindowListLoadsFromTheRecordedForm) {
  SimulatedWindowList windows;
  // The first three entries each break one rule, with a fractional pid, bounds that are text and
  // no layer. The fourth is 1 point off in each value, and the distinct numbers show which entry
  // was taken.
  const auto document = nlohmann::json::parse(R"({"windowList": [
      {"ownerPID": 312.5, "layer": 0, "bounds": [100, 50, 1000, 600], "number": 1},
      {"ownerPID": 312, "layer": 0, "bounds": "nowhere", "number": 2},
      {"ownerPID": 312, "bounds": [100, 50, 1000, 600], "number": 3},
      {"ownerPID": 312, "layer": 0, "bounds": [101, 51, 999, 599], "number": 4}]})");
  // Entries with odd fields still load; it is the matching that passes over them.
  ASSERT_TRUE(windows.loadJSON(document));
  EXPECT_EQ(windowNumberForFrame(windows, 312, Rect{100, 50, 1000, 600}), 4);
  // A layer that is an object makes the load itself fail, unlike a missing layer.
  EXPECT_FALSE(windows.loadJSON(nlohmann::json::parse(R"({"windowList": [{"layer": {}}]})")));
}

}  // namespace
}  // namespace dapplin
