// The controller with real threads: readings on the reader thread, scans on scan threads,
// saves on the disk thread, while the main thread throws random triggers, tree changes,
// refreshes, switches and scrolls at it. Meant for the thread sanitizer; in every build it
// checks the controller's invariants after each step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "Dapplin/FinderController.hpp"
#include "Dapplin/platform/linux/SystemClock.hpp"
#include "Dapplin/platform/linux/ThreadDispatch.hpp"
#include "Dapplin/platform/simulated/InMemoryDefaults.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "Dapplin/platform/simulated/SimulatedWorkspace.hpp"
#include "tests/support/FakeFileEvents.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/FakeTextEngine.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin::testing {
namespace {

constexpr std::int32_t kFinderPID = 500;
constexpr int kSteps = 200;
constexpr int kFolders = 12;

TEST(ControllerStress, InvariantsHoldUnderRandomEventsWithRealQueues) {
  ThreadDispatch dispatch;
  SystemClock clock;
  SimulatedWorkspace workspace;
  SimulatedAccessibility accessibility(dispatch.mainQueue());
  SimulatedEventMonitor events;
  FakeFileEvents fileEvents(dispatch.mainQueue());
  InMemoryDefaults defaults;
  FakeOverlayWindow window;
  FakeScreens screens;
  FakeTextEngine text;
  RecordingLog log;
  TempTree tree;

  const auto app = accessibility.addApplication(kFinderPID, "finder");
  const auto windowNode = accessibility.addChild(app, "AXWindow", "window");
  accessibility.setTrusted(true);
  const RunningApplication finder{"com.apple.finder", kFinderPID};
  const RunningApplication other{"com.example.other", kFinderPID + 1};

  std::vector<FinderRow> rows;
  for (int i = 0; i < kFolders; ++i) {
    const std::string name = "f" + std::to_string(i);
    tree.file(name + "/x", 100);
    const Rect column{200.0 + 240 * (i % 3), 100, 240, 500};
    const Rect frame{column.x, 100.0 + 20 * (i / 3), 240, 20};
    rows.push_back(FinderRow{tree.path(name), name, frame, column, column, std::nullopt});
  }

  std::atomic<int> readings{0};
  std::atomic<int> readingNow{0};
  std::atomic<int> mostReadingsAtOnce{0};
  std::atomic<std::uint32_t> rowCount{kFolders};
  auto readSnapshot = [&](std::int32_t, const Cancellation& request) -> std::optional<FinderSnapshot> {
    readings.fetch_add(1);
    const int now = readingNow.fetch_add(1) + 1;
    int seen = mostReadingsAtOnce.load();
    while (now > seen && !mostReadingsAtOnce.compare_exchange_weak(seen, now)) {
    }
    // Touch the shared tree from the reader thread while the main thread changes it.
    const auto title = accessibility.copyAttributeValue(accessibility.element(windowNode), "AXTitle");
    std::optional<FinderSnapshot> result;
    if (!request.isCancelled() && title.ok()) {
      const auto count = std::min<std::size_t>(rowCount.load(), rows.size());
      result = FinderSnapshot{7, std::vector<FinderRow>(rows.begin(), rows.begin() + count),
                              {accessibility.element(windowNode)}};
    }
    readingNow.fetch_sub(1);
    return result;
  };

  auto controller = FinderController::create(FinderController::Services{
      dispatch, clock, workspace, accessibility, events, fileEvents, defaults, window, screens,
      text, log, readSnapshot, tree.path("cache/sizes-v1.plist")});
  workspace.activate(finder);

  std::mt19937 random(20261220);
  bool watching = true;
  std::size_t entriesWhenStopped = 0;
  for (int step = 0; step < kSteps; ++step) {
    switch (random() % 8) {
      case 0:
        controller->handleAccessibilityNotification("AXValueChanged");
        break;
      case 1:
        accessibility.set(windowNode, "AXTitle", "title " + std::to_string(step));
        controller->handleAccessibilityNotification("AXTitleChanged");
        break;
      case 2:
        tree.file("f" + std::to_string(random() % kFolders) + "/y" + std::to_string(step), 10);
        controller->handleChanges(std::nullopt);
        break;
      case 3:
        controller->refreshSizes();
        break;
      case 4:
        rowCount = static_cast<std::uint32_t>(1 + random() % kFolders);
        controller->handleAccessibilityNotification("AXWindowMoved");
        break;
      case 5:
        events.post(random() % 2 ? kScrollWheel : kLeftMouseUp);
        break;
      case 6:
        watching = !watching;
        workspace.activate(watching ? finder : other);
        break;
      default:
        break;
    }
    if (!watching) entriesWhenStopped = controller->sizeCache().entries.size();
    // Run the main loop for 20 to 50 ms of real time, so that refreshes (35 ms) sometimes
    // fire and sometimes are replaced: the loop blocks for its next source, and a delayed
    // marker bounds the step.
    bool stepOver = false;
    dispatch.mainQueue().asyncAfter(0.02 + static_cast<double>(random() % 30) / 1000.0,
                                    WorkItem([&] { stepOver = true; }));
    while (!stepOver) dispatch.iterate(true);

    ASSERT_LE(controller->runningScans().size(), FinderController::kScanSlots);
    ASSERT_LE(mostReadingsAtOnce.load(), 1);
    if (!watching) {
      ASSERT_FALSE(controller->watchedProcess());
      ASSERT_EQ(controller->sizeCache().entries.size(), entriesWhenStopped);
    }
  }

  // Let everything in flight come back, then end as the program does.
  workspace.activate(other);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!controller->runningScans().empty() || controller->readingInFlight()) &&
         std::chrono::steady_clock::now() < deadline) {
    dispatch.iterate(false);
    std::this_thread::yield();
  }
  EXPECT_TRUE(controller->runningScans().empty());
  // The run must have exercised readings and scans, not only scheduled them.
  EXPECT_GT(readings.load(), 20);
  EXPECT_GT(controller->sizeCache().entries.size(), 0u);
  controller->prepareForTermination();
  controller.reset();
  for (int i = 0; i < 100; ++i) dispatch.iterate(false);
}

}  // namespace
}  // namespace dapplin::testing
