// The cost of applying one reading of 500 visible folder rows with every size cached: the
// row order, the probe layout per row, the observation difference, the watch set, and the
// labels laid out with the real text engine and handed to the overlay. Each reading comes
// the controller's own way (a stale report, the refresh delay in virtual time, the reader
// queue), which adds a copy of the reading and a few queue jobs.
#include <benchmark/benchmark.h>

#include "Dapplin/FinderController.hpp"
#include "Dapplin/platform/headless/ImageOverlayWindow.hpp"
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/headless/SimulatedWorkspace.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/support/FakeFileEvents.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/ScriptedFinderSource.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

constexpr int kRows = 500;
constexpr int kRowsPerColumn = 25;

void BM_ApplyReadingOf500CachedRows(benchmark::State& state) {
  testing::ManualDispatch dispatch;
  SimulatedWorkspace workspace;
  SimulatedAccessibility accessibility(dispatch.mainQueue());
  SimulatedEventMonitor events;
  testing::FakeFileEvents fileEvents(dispatch.mainQueue());
  InMemoryDefaults defaults;
  PosixPrivateFolders cacheFolders;
  ImageOverlayWindow window;
  SimulatedScreens screens(Rect{0, 0, 12000, 900});
  PangoTextEngine text;
  testing::RecordingLog log;
  PosixFolderWalk folderWalk;
  testing::TempTree tree;

  const auto app = accessibility.addApplication(500, "finder");
  const auto windowNode = accessibility.addChild(app, "AXWindow", "window");

  FinderSnapshot reading{1, {}, {accessibility.element(windowNode)}, {}};
  FolderSizeCache cache;
  for (int i = 0; i < kRows; ++i) {
    const std::string path =
        tree.path("column" + std::to_string(i / kRowsPerColumn) + "/folder" + std::to_string(i));
    const Rect column{200.0 + 240 * (i / kRowsPerColumn), 100, 240, 500};
    const Rect frame{column.x, 100.0 + 20 * (i % kRowsPerColumn), 240, 20};
    reading.rows.push_back(
        FinderRow{path, "folder" + std::to_string(i), frame, column, column, std::nullopt});
    cache.store(FolderSize{1234567 + i, false}, path, dispatch.now());
  }
  cachefile::save(cacheFolders, cache, tree.path("cache/sizes-v1.plist"), {{}, dispatch.now()},
                  log);

  testing::ScriptedFinderSource source(
      accessibility, [&reading](std::int32_t, const Cancellation&) { return reading; });
  auto controller =
      FinderController::create(FinderController::Services{dispatch,
                                                          dispatch,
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
                                                          measurerUsing(folderWalk),
                                                          tree.path("cache/sizes-v1.plist"),
                                                          cacheFolders});
  dispatch.hold("local.dapplin.sizes");
  dispatch.hold("local.dapplin.finder");
  dispatch.runQueue("local.dapplin.finder");  // the cache load
  dispatch.runUntilIdle();
  dispatch.release("local.dapplin.finder");
  workspace.activate(RunningApplication{"com.apple.finder", 500});
  dispatch.runUntilIdle();
  // Each reading as the observation asks for it: reported stale, read after the refresh
  // delay, applied when it comes back.
  const auto applyReading = [&] {
    source.reportChange(ReadingChange::stale);
    dispatch.advanceBy(FinderController::kMinimumRefreshDelay);
  };
  applyReading();  // warm: fonts loaded, observations made

  for (auto _ : state) {
    applyReading();
    benchmark::DoNotOptimize(controller->needed().size());
  }
  state.counters["labels"] =
      static_cast<double>(controller->sizeOverlay().canvasView().labels.size());
  controller->prepareForTermination();
}
BENCHMARK(BM_ApplyReadingOf500CachedRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dapplin

BENCHMARK_MAIN();
