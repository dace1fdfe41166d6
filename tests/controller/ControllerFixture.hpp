#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/FinderController.hpp"
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/headless/SimulatedWorkspace.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "tests/support/CountingServices.hpp"
#include "tests/support/FakeFileEvents.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/FakeTextEngine.hpp"
#include "tests/support/InstrumentedAccessibility.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/ManualWorkspace.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/ScriptedFinderSource.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin::testing {

inline constexpr std::int32_t kFinderPID = 500;
inline constexpr std::int32_t kOtherPID = 600;
inline constexpr std::int64_t kWindowNumber = 77;
inline const RunningApplication kFinder{"com.apple.finder", kFinderPID};
inline const RunningApplication kOther{"com.example.editor", kOtherPID};

// A controller wired to fakes in virtual time. Readings are scripted: each reading returns
// `nextReading` as it is when the reader queue runs it. Folders live in a temporary tree,
// so scans measure real folders.
class ControllerTest : public ::testing::Test {
 public:  // the cases' table entries reach the fixture from lambdas
  ControllerTest();
  ~ControllerTest() override;

  // Makes the controller (after the test has set defaults or the workspace).
  void makeController();
  // Finder frontmost and trusted, the controller evaluated and the load applied.
  void startWatching();

  // A folder row of column `column` (0 at the left), row `index` from the top.
  FinderRow columnRow(const std::string& relative, int column, int index) const;
  // A sidebar favourite, row `index` from the top.
  FinderRow favoriteRow(const std::string& relative, int index) const;
  // A row whose name leaves no room for a label.
  FinderRow crampedRow(const std::string& relative, int column, int index) const;
  FinderSnapshot reading(std::vector<FinderRow> rows, std::vector<AXElement> elements = {}) const;

  // The labels the overlay shows now (canvas coordinates), in order; empty when hidden.
  std::vector<std::string> shownTexts() const;
  std::size_t pendingScans() const { return dispatch.pendingJobs("local.dapplin.sizes"); }
  std::string path(const std::string& relative) const { return tree.path(relative); }
  // Reports file events to the running change streams as the file system would for
  // `changes` (a file created in or under each path, a created folder for a recursive one;
  // lost events for none). They reach the controller when the main queue runs.
  void reportChanges(const std::optional<std::vector<FolderChanges::Change>>& changes);

  ManualDispatch dispatch;
  // The wall clock the controller dates sizes with; the virtual one unless a test skews it.
  Clock* wallClock = &dispatch;
  // Tests drive the simulations; the controller sees them through the counting and
  // instrumented wrappers.
  ManualWorkspace workspace;
  SimulatedAccessibility simulation{dispatch.mainQueue()};
  SimulatedEventMonitor eventMonitor;
  CountingWorkspace countingWorkspace{workspace};
  InstrumentedAccessibility accessibility{simulation};
  CountingEventMonitor countingMonitor{eventMonitor};
  FakeFileEvents fileEvents{dispatch.mainQueue()};
  InMemoryDefaults defaults;
  PosixPrivateFolders cacheFolders;
  FakeOverlayWindow window;
  SimulatedScreens screens;
  FakeTextEngine text;
  RecordingLog log;
  PosixFolderWalk folderWalk;
  TempTree tree;
  // What each scan job runs, on the scan queue; a test may replace it to watch the requests.
  FinderController::FolderMeasurer measureFolder = measurerUsing(folderWalk);
  FinderController::FolderMeasurer scanJob = [this](const std::string& folder,
                                                    const Cancellation& request) {
    return measureFolder(folder, request);
  };

  std::optional<FinderSnapshot> nextReading;
  int reads = 0;
  std::vector<std::int32_t> readPIDs;
  ScriptedFinderSource source{accessibility, [this](std::int32_t pid, const Cancellation&) {
                                ++reads;
                                readPIDs.push_back(pid);
                                return nextReading;
                              }};

  // The sources the controller is made with; a test may replace them before makeController.
  std::vector<std::reference_wrapper<FileManagerSource>> sources{source};

  SimulatedAccessibility::NodeId finderApp = 0;
  SimulatedAccessibility::NodeId windowNode = 0;
  std::shared_ptr<FinderController> controller;
};

}  // namespace dapplin::testing
