// The sway desktop's workspace and window list over a scripted IPC, in virtual time: the
// focused window's application and the notifications of its changes, the window list's
// entries, and the polling that stands in for the move events sway does not send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dapplin/platform/wayland/SwayDesktop.hpp"
#include "tests/support/FakeSwayIpc.hpp"
#include "tests/support/ManualDispatch.hpp"

namespace dapplin::sway {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A tree of one workspace with the given floating windows (bottom to top), as
// "id,pid,app,x,y,focused".
struct Con {
  int id;
  int pid;
  const char* app;
  int x, y;
  bool focused;
};
std::string treeOf(const std::vector<Con>& floating) {
  std::string nodes;
  for (const Con& c : floating) {
    if (!nodes.empty()) nodes += ",";
    nodes += R"({"id":)" + std::to_string(c.id) + R"(,"type":"floating_con","pid":)" +
             std::to_string(c.pid) + R"(,"app_id":")" + c.app + R"(","focused":)" +
             (c.focused ? "true" : "false") + R"(,"rect":{"x":)" + std::to_string(c.x) +
             R"(,"y":)" + std::to_string(c.y) +
             R"(,"width":404,"height":302},"window_rect":{"x":2,"y":2,"width":400,"height":298}})";
  }
  return R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace","name":"1","nodes":[],"floating_nodes":[)" +
         nodes + "]}]}]}";
}

struct Sway {
  Sway() { ipc.tree = treeOf({{5, 50, "thunar", 100, 100, true}}); }
  testing::ManualDispatch dispatch;
  testing::FakeSwayIpc ipc;
  std::unique_ptr<SwayDesktop> desktop;
  std::vector<std::string> heard;
  void open() {
    desktop = std::make_unique<SwayDesktop>(dispatch.mainQueue(), ipc);
    for (const auto& [name, label] : std::vector<std::pair<WorkspaceNotification, std::string>>{
             {WorkspaceNotification::didActivateApplication, "activate"},
             {WorkspaceNotification::didDeactivateApplication, "deactivate"},
             {WorkspaceNotification::activeSpaceDidChange, "space"}}) {
      desktop->workspace().addObserver(
          name, [this, label = label](const std::optional<RunningApplication>& application) {
            heard.push_back(label + (application
                                         ? " " + application->bundleIdentifier.value_or("") + "/" +
                                               std::to_string(application->processIdentifier)
                                         : ""));
          });
    }
  }
};

TEST(SwayDesktop, TheFocusedWindowIsFrontmostAndItsChangesAreHeard) {
  struct Case {
    const char* name;
    std::vector<Con> after;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"another application in front",
       {{5, 50, "thunar", 100, 100, false}, {6, 60, "foot", 0, 0, true}},
       {"deactivate thunar/50", "activate foot/60"}},
      {"another window of the same application",
       {{5, 50, "thunar", 100, 100, false}, {7, 50, "thunar", 0, 0, true}},
       {}},
      {"a window of the same process under another application id",
       {{5, 50, "thunar", 100, 100, false}, {8, 50, "thunar-settings", 0, 0, true}},
       {}},
      {"nothing focused (an empty workspace)",
       {{5, 50, "thunar", 100, 100, false}},
       {"deactivate thunar/50"}},
      {"the same window moved", {{5, 50, "thunar", 300, 100, true}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sway sway;
    sway.open();
    EXPECT_EQ(sway.desktop->workspace().frontmostApplication(),
              (std::optional<RunningApplication>(RunningApplication{"thunar", 50})));
    sway.ipc.tree = treeOf(c.after);
    sway.desktop->workspace().treeMayHaveChanged();
    EXPECT_EQ(sway.heard, c.heard);
    // Told once: the same tree again changes nothing.
    sway.desktop->workspace().treeMayHaveChanged();
    EXPECT_EQ(sway.heard, c.heard);
  }
  Sway sway;
  sway.open();
  sway.desktop->workspace().workspaceShown();
  EXPECT_THAT(sway.heard, ElementsAre("space"));
  sway.ipc.failing = true;
  EXPECT_EQ(sway.desktop->workspace().frontmostApplication(), std::nullopt);
  EXPECT_EQ(sway.desktop->windowList().onScreenWindows(), std::nullopt);
}

TEST(SwayDesktop, AWatchedWindowIsAskedForAtTheStatedRateAndItsMovesReported) {
  Sway sway;
  sway.open();
  int changes = 0;
  auto watch = sway.desktop->windowList().watchBounds(5, [&] { ++changes; });
  ASSERT_TRUE(watch);
  sway.ipc.requests.clear();
  // No request before the interval is up, one when it is.
  sway.dispatch.advanceBy(SwayDesktop::kBoundsPollInterval - 0.001);
  EXPECT_THAT(sway.ipc.requests, IsEmpty());
  sway.dispatch.advanceBy(0.001);
  EXPECT_THAT(sway.ipc.requests, ElementsAre("4:"));
  EXPECT_EQ(changes, 0);
  // Restacked or refocused in place: no change of bounds.
  sway.ipc.tree = treeOf({{6, 60, "foot", 0, 0, true}, {5, 50, "thunar", 100, 100, false}});
  sway.dispatch.advanceBy(SwayDesktop::kBoundsPollInterval);
  EXPECT_EQ(changes, 0);
  // Moved: one change, told at the next turn.
  sway.ipc.tree = treeOf({{5, 50, "thunar", 300, 120, true}});
  sway.dispatch.advanceBy(SwayDesktop::kBoundsPollInterval);
  EXPECT_EQ(changes, 1);
  sway.dispatch.advanceBy(SwayDesktop::kBoundsPollInterval);
  EXPECT_EQ(changes, 1);
  // A failed request is no change; asking goes on.
  sway.ipc.failing = true;
  sway.dispatch.advanceBy(SwayDesktop::kBoundsPollInterval);
  EXPECT_EQ(changes, 1);
  sway.ipc.failing = false;
  // Closed: a change too.
  sway.ipc.tree = treeOf({});
  sway.dispatch.advanceBy(SwayDesktop::kBoundsPollInterval);
  EXPECT_EQ(changes, 2);
  // The watch gone, nothing is asked any more.
  watch.reset();
  sway.ipc.requests.clear();
  sway.dispatch.advanceBy(10 * SwayDesktop::kBoundsPollInterval);
  EXPECT_THAT(sway.ipc.requests, IsEmpty());
  EXPECT_EQ(sway.dispatch.pendingMainJobs(), 0u);
}

TEST(SwayDesktop, NoWatchForAWindowThatIsNotThere) {
  Sway sway;
  sway.open();
  EXPECT_EQ(sway.desktop->windowList().watchBounds(99, [] {}), nullptr);
  sway.ipc.failing = true;
  EXPECT_EQ(sway.desktop->windowList().watchBounds(5, [] {}), nullptr);
}

TEST(SwayDesktop, TheWindowListGivesEachWindowsSurface) {
  Sway sway;
  sway.ipc.tree = treeOf({{5, 50, "thunar", 100, 100, false}, {6, 60, "foot", 0, 0, true}});
  sway.open();
  const auto windows = sway.desktop->windowList().onScreenWindows();
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ(integerField((*windows)[0].number), std::optional<std::int64_t>(6));
  EXPECT_EQ(std::get<Rect>(*(*windows)[1].bounds), (Rect{102, 102, 400, 298}));
  // The frontmost window of a pid by its surface's place, as the readers find it.
  EXPECT_EQ(windowNumberForFrame(sway.desktop->windowList(), 50, Rect{102, 102, 400, 298}),
            std::optional<std::int64_t>(5));
}

}  // namespace
}  // namespace dapplin::sway
