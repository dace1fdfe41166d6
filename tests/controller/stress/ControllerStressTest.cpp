// The controller with real threads: readings on the reader thread, scans on scan threads,
// saves on the disk thread, while the main thread throws random triggers, tree changes,
// refreshes, switches and scrolls at it. Meant for the thread sanitizer; in every build it
// checks the controller's invariants after each step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "Dapplin/FinderController.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/headless/SimulatedWorkspace.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/posix/SystemClock.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "Dapplin/platform/simulated/SimulatedFavorites.hpp"
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/reader/FinderReader.hpp"
#include "tests/support/FakeFileEvents.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/FakeTextEngine.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/ScriptedFinderSource.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin::testing {
namespace {

constexpr std::int32_t kFinderPID = 312;
constexpr int kSteps = 200;
constexpr int kMostSteps = 20 * kSteps;

TEST(ControllerStress, InvariantsHoldUnderRandomEventsWithRealQueues) {
  ThreadDispatch dispatch;
  SystemClock clock;
  SimulatedWorkspace workspace;
  SimulatedAccessibility accessibility(dispatch.mainQueue());
  SimulatedWindowList windows;
  SimulatedFavorites favorites;
  SimulatedEventMonitor events;
  FakeFileEvents fileEvents(dispatch.mainQueue());
  InMemoryDefaults defaults;
  PosixPrivateFolders cacheFolders;
  FakeOverlayWindow window;
  SimulatedScreens screens;
  FakeTextEngine text;
  RecordingLog log;
  PosixFolderWalk folderWalk;
  TempTree tree;

  // The recorded Finder window, moved into a temporary tree that holds the folders it shows,
  // so scans store real sizes; one share is not there and reads as unreadable.
  std::ifstream in(std::string(DAPPLIN_FIXTURES_DIR) + "/finder-window.json");
  auto document = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(document.is_discarded());
  const std::string kMissing = "file:///Volumes/Team/";
  std::function<void(nlohmann::json&)> moveIntoTree = [&](nlohmann::json& value) {
    if (value.is_structured()) {
      for (auto& child : value) moveIntoTree(child);
      return;
    }
    if (!value.is_string()) return;
    const std::string url = value.get<std::string>();
    if (!url.starts_with("file:///")) return;
    const std::string relative = url.substr(8);
    if (url != kMissing && relative.ends_with("/")) {
      tree.file(relative + "contents", 3000);
    } else if (url != kMissing && !relative.empty()) {
      tree.file(relative, 100);
    }
    value = "file://" + tree.path(relative);
  };
  moveIntoTree(document);
  ASSERT_TRUE(accessibility.loadJSON(document));
  ASSERT_TRUE(windows.loadJSON(document));
  ASSERT_TRUE(favorites.loadJSON(document));
  const auto windowNode = accessibility.node("window");
  const auto windowFrame = Rect{100, 50, 1000, 600};
  const RunningApplication finder{"com.apple.finder", kFinderPID};
  const RunningApplication other{"com.example.other", kFinderPID + 1};

  const ReaderServices reader{accessibility, windows, favorites};
  std::atomic<int> readings{0};
  std::atomic<int> readingNow{0};
  std::atomic<int> mostReadingsAtOnce{0};
  auto readFinder = [&](std::int32_t pid, const Cancellation& request) {
    readings.fetch_add(1);
    const int now = readingNow.fetch_add(1) + 1;
    int seen = mostReadingsAtOnce.load();
    while (now > seen && !mostReadingsAtOnce.compare_exchange_weak(seen, now)) {
    }
    auto result = readSnapshot(reader, pid, request);
    readingNow.fetch_sub(1);
    return result;
  };

  // Walks wait at a gate that the main thread opens a little now and then, so that some are
  // still running when the watching stops and report back while it is stopped.
  struct Gate {
    Mutex lock;
    std::condition_variable opened;
    int permits GUARDED_BY(lock) = 0;
    bool open GUARDED_BY(lock) = false;
    void let(int count, bool forGood = false) {
      {
        MutexLock hold(lock);
        permits += count;
        open = open || forGood;
      }
      opened.notify_all();
    }
    void pass() {
      MutexLock hold(lock);
      hold.wait(opened, [&]() REQUIRES(lock) { return open || permits > 0; });
      if (!open) --permits;
    }
  } gate;
  auto measureAtGate = [&gate, &folderWalk](const std::string& path, const Cancellation& request) {
    gate.pass();
    return measure(path, request, folderWalk);
  };

  ScriptedFinderSource source(accessibility, readFinder);
  auto controller =
      FinderController::create(FinderController::Services{dispatch,
                                                          clock,
                                                          workspace,
                                                          accessibility,
                                                          {source},
                                                          events,
                                                          fileEvents,
                                                          defaults,
                                                          window,
                                                          screens,
                                                          text,
                                                          log,
                                                          measureAtGate,
                                                          tree.path("cache/sizes-v1.plist"),
                                                          cacheFolders});
  // Opens the gate for good on every way out, before the controller and its queues go.
  const std::unique_ptr<Gate, void (*)(Gate*)> openAtEnd(&gate, [](Gate* g) { g->let(0, true); });
  workspace.activate(finder);

  std::mt19937 random(20261220);
  bool watching = true;
  std::size_t entriesWhenStopped = 0;
  bool sawScans = false;
  // How much the steps get done depends on how busy the machine is, not on the steps: past
  // kSteps they go on until the run has exercised readings and stored sizes, bounded by a
  // number of steps rather than by time.
  const auto exercised = [&] {
    return readings.load() > 20 && sawScans && !controller->sizeCache().entries.empty();
  };
  for (int step = 0; step < kSteps || (!exercised() && step < kMostSteps); ++step) {
    switch (random() % 8) {
      case 0:
        accessibility.postNotification(windowNode, "AXTitleChanged");
        break;
      case 1:
        // A moved window no longer matches its window-list entry: the reading comes back
        // absent until it moves back.
        accessibility.setFrame(windowNode, random() % 2 ? windowFrame : Rect{140, 70, 1000, 600});
        accessibility.postNotification(windowNode, "AXWindowMoved");
        break;
      case 2:
        fileEvents.deliver({{tree.path(""), FileEventFlag::UserDropped}});  // events were lost
        break;
      case 3:
        controller->refreshSizes();
        break;
      case 4:
        accessibility.set(windowNode, "AXTitle", "title " + std::to_string(step));
        source.reportChange(ReadingChange::stale);
        break;
      case 5:
        events.post(random() % 2 ? kScrollWheel : kLeftMouseUp);
        break;
      case 6:
        watching = !watching;
        workspace.activate(watching ? finder : other);
        break;
      default:
        gate.let(2);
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

    ASSERT_LE(controller->runningScans().size(), 2u);  // two walks at once
    sawScans = sawScans || !controller->runningScans().empty() ||
               !controller->sizeCache().unreadable.empty();
    ASSERT_LE(mostReadingsAtOnce.load(), 1);
    if (!watching) {
      // Nothing is stored or marked while stopped, and coming back confirms afresh.
      ASSERT_FALSE(controller->watchedProcess());
      ASSERT_EQ(controller->sizeCache().entries.size(), entriesWhenStopped);
      ASSERT_TRUE(controller->sizeCache().checked.empty());
      ASSERT_TRUE(controller->sizeCache().unreadable.empty());
    }
  }

  // The run must have exercised readings and scans, not only scheduled them.
  EXPECT_GT(readings.load(), 20);
  EXPECT_TRUE(sawScans);
  EXPECT_FALSE(controller->sizeCache().entries.empty());

  // Let everything in flight come back, then end as the program does. The loop blocks until
  // a result arrives; the deadline only bounds a run that would otherwise hang.
  gate.let(0, true);
  workspace.activate(other);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((!controller->runningScans().empty() || controller->readingInFlight()) &&
         std::chrono::steady_clock::now() < deadline) {
    bool woken = false;
    dispatch.mainQueue().asyncAfter(0.1, WorkItem([&] { woken = true; }));
    while (!woken) dispatch.iterate(true);
  }
  EXPECT_TRUE(controller->runningScans().empty());
  controller->prepareForTermination();
  controller.reset();
  for (int i = 0; i < 100; ++i) dispatch.iterate(false);
}

}  // namespace
}  // namespace dapplin::testing
