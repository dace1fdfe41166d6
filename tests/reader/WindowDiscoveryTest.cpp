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

// The fixture's application has a second window, "other", so the focused and main window
// can differ.
struct WindowCase {
  const char* name;
  std::function<void(FinderFixture&, Sim::NodeId other)> change;
  const char* expected;  // the chosen window's node, or nullptr for none
};

TEST(FindFinderWindow, TakesTheFocusedThenTheMainStandardFinderWindow) {
  const std::vector<WindowCase> cases = {
      {"focused standard window", [](FinderFixture&, Sim::NodeId) {}, "window"},
      {"focused and main window both qualify: the focused one",
       [](FinderFixture& f, Sim::NodeId other) {
         f.ax.set(f.node("finder"), "AXFocusedWindow", Sim::Ref{other});
       },
       "other"},
      {"focused window is a dialog: the main window",
       [](FinderFixture& f, Sim::NodeId other) {
         f.ax.set(f.node("finder"), "AXFocusedWindow", Sim::Ref{other});
         f.ax.set(other, "AXSubrole", "AXDialog");
       },
       "window"},
      {"both are dialogs",
       [](FinderFixture& f, Sim::NodeId) { f.ax.set(f.node("window"), "AXSubrole", "AXDialog"); },
       nullptr},
      {"subrole unreadable",
       [](FinderFixture& f, Sim::NodeId) {
         f.ax.inject(f.node("window"), "AXSubrole", Sim::Failure::timeout());
       },
       nullptr},
      {"subrole of another type",
       [](FinderFixture& f, Sim::NodeId) {
         f.ax.inject(f.node("window"), "AXSubrole", Sim::Failure::wrongType());
       },
       nullptr},
      {"identifier unreadable: accepted",
       [](FinderFixture& f, Sim::NodeId) {
         f.ax.inject(f.node("window"), "AXIdentifier", Sim::Failure::timeout());
       },
       "window"},
      {"identifier missing: accepted",
       [](FinderFixture& f, Sim::NodeId) {
         f.ax.removeAttribute(f.node("window"), "AXIdentifier");
       },
       "window"},
      {"identifier not a string: accepted",
       [](FinderFixture& f, Sim::NodeId) {
         f.ax.inject(f.node("window"), "AXIdentifier", Sim::Failure::wrongType());
       },
       "window"},
      {"identifier of another window: the main window",
       [](FinderFixture& f, Sim::NodeId other) {
         f.ax.set(f.node("finder"), "AXFocusedWindow", Sim::Ref{other});
         f.ax.set(other, "AXIdentifier", "InfoWindow");
       },
       "window"},
      {"focused window unreadable: the main window",
       [](FinderFixture& f, Sim::NodeId other) {
         f.ax.set(f.node("finder"), "AXMainWindow", Sim::Ref{other});
         f.ax.inject(f.node("finder"), "AXFocusedWindow", Sim::Failure::of(AXError::noValue));
       },
       "other"},
      {"focused window is a string: the main window",
       [](FinderFixture& f, Sim::NodeId other) {
         f.ax.set(f.node("finder"), "AXMainWindow", Sim::Ref{other});
         f.ax.set(f.node("finder"), "AXFocusedWindow", "window");
       },
       "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FinderFixture finder;
    const auto other = finder.ax.addChild(finder.node("finder"), "AXWindow", "other");
    finder.ax.set(other, "AXSubrole", "AXStandardWindow");
    c.change(finder, other);
    const auto window = findFinderWindow(finder.ax, finder.ax.element("finder"));
    if (c.expected) {
      ASSERT_TRUE(window);
      EXPECT_EQ(*window, finder.ax.element(c.expected));
    } else {
      EXPECT_FALSE(window);
    }
  }
}

TEST(ElementFrame, OnlyFiniteRectanglesWithAnArea) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::function<void(Sim&, Sim::NodeId)> change;
    std::optional<Rect> expected;
  };
  const std::vector<Case> cases = {
      {"position and size", [](Sim&, Sim::NodeId) {}, Rect{10, 20, 30, 40}},
      {"negative origin",
       [](Sim& s, Sim::NodeId n) {
         s.set(n, "AXPosition", Point{-5, -6});
       },
       Rect{-5, -6, 30, 40}},
      {"zero width",
       [](Sim& s, Sim::NodeId n) {
         s.set(n, "AXSize", Size{0, 40});
       },
       {}},
      {"zero height",
       [](Sim& s, Sim::NodeId n) {
         s.set(n, "AXSize", Size{30, 0});
       },
       {}},
      {"negative width",
       [](Sim& s, Sim::NodeId n) {
         s.set(n, "AXSize", Size{-30, 40});
       },
       {}},
      {"infinite x",
       [=](Sim& s, Sim::NodeId n) {
         s.set(n, "AXPosition", Point{inf, 20});
       },
       {}},
      {"NaN height",
       [=](Sim& s, Sim::NodeId n) {
         s.set(n, "AXSize", Size{30, nan});
       },
       {}},
      {"position given as a size",
       [](Sim& s, Sim::NodeId n) { s.inject(n, "AXPosition", Sim::Failure::wrongType()); },
       {}},
      {"size fails in its slot",
       [](Sim& s, Sim::NodeId n) { s.inject(n, "AXSize", Sim::Failure::timeout()); },
       {}},
      {"size missing", [](Sim& s, Sim::NodeId n) { s.removeAttribute(n, "AXSize"); }, {}},
      {"whole request fails",
       [](Sim& s, Sim::NodeId n) { s.inject(n, "*", Sim::Failure::of(AXError::invalidElement)); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ManualDispatch dispatch;
    Sim sim(dispatch.mainQueue());
    const auto app = sim.addApplication(1);
    const auto node = sim.addChild(app, "AXGroup");
    sim.setFrame(node, Rect{10, 20, 30, 40});
    c.change(sim, node);
    sim.resetCounters();
    EXPECT_EQ(elementFrame(sim, sim.element(node)), c.expected);
    // Position and size come in one request.
    EXPECT_EQ(sim.totalRequests(), 1u);
    EXPECT_EQ(sim.requestCount(Sim::Operation::copyMultipleAttributeValues), 1u);
  }
}

WindowListEntry entry(std::optional<WindowListField> pid, std::optional<WindowListField> layer,
                      std::optional<WindowListField> bounds,
                      std::optional<WindowListField> number) {
  return {std::move(pid), std::move(layer), std::move(bounds), std::move(number)};
}

TEST(WindowNumberForFrame, MatchesTheFrontmostNormalWindowOfTheProcessWithinTwoPoints) {
  const Rect frame{100, 50, 1000, 600};
  const std::int64_t pid = 312;
  const WindowListField layer0 = std::int64_t{0};
  struct Case {
    const char* name;
    std::vector<WindowListEntry> entries;
    std::optional<std::int64_t> expected;
  };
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
    SimulatedWindowList windows;
    windows.setEntries(c.entries);
    EXPECT_EQ(windowNumberForFrame(windows, 312, frame), c.expected);
    EXPECT_EQ(windows.readCount(), 1);
  }
  SimulatedWindowList unavailable;
  unavailable.setEntries(std::nullopt);
  EXPECT_EQ(windowNumberForFrame(unavailable, 312, frame), std::nullopt);
}

TEST(WindowNumberForFrame, WindowListLoadsFromTheRecordedForm) {
  SimulatedWindowList windows;
  const auto document = nlohmann::json::parse(R"({"windowList": [
      {"ownerPID": 312.5, "layer": 0, "bounds": [100, 50, 1000, 600], "number": 1},
      {"ownerPID": 312, "layer": 0, "bounds": "nowhere", "number": 2},
      {"ownerPID": 312, "bounds": [100, 50, 1000, 600], "number": 3},
      {"ownerPID": 312, "layer": 0, "bounds": [101, 51, 999, 599], "number": 4}]})");
  ASSERT_EQ(windows.loadJSON(document), std::nullopt);
  EXPECT_EQ(windowNumberForFrame(windows, 312, Rect{100, 50, 1000, 600}), 4);
  EXPECT_NE(windows.loadJSON(nlohmann::json::parse(R"({"windowList": [{"layer": {}}]})")),
            std::nullopt);
}

}  // namespace
}  // namespace dapplin
