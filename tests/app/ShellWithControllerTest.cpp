// The shell driving the real controller, both in virtual time: what the menu does must
// reach the watching of Finder, and what the defaults hold must reach both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/FinderController.hpp"
#include "Dapplin/app/Dapplin.hpp"
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/headless/SimulatedWorkspace.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "tests/support/CallLog.hpp"
#include "tests/support/CountingServices.hpp"
#include "tests/support/FakeFileEvents.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/FakeShellServices.hpp"
#include "tests/support/FakeStatusBar.hpp"
#include "tests/support/FakeTextEngine.hpp"
#include "tests/support/InstrumentedAccessibility.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/ScriptedFinderSource.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

const std::string kPermission = "Accessibility Permission Required\u2026";
// The same process is added to the simulated accessibility tree and activated in the workspace;
// the two must agree on its identifier.
const RunningApplication kFinder{"com.apple.finder", 500};

// Wires a real Dapplin and a real FinderController to the same fakes, with virtual time from one
// ManualDispatch. Members are destroyed in reverse order, so the delegate and the controller,
// declared last, go before the services they were given.
class ShellWithController : public ::testing::Test {
 protected:
  ShellWithController() {
    simulation.addApplication(kFinder.processIdentifier, "finder");
    workspace.activate(kFinder);
    defaults.setString("lastVersionShownAccessibilityHelp", "1.4");  // no alert at launch
  }

  // Ends the program as a quit would and then runs the jobs still queued, while the services they
  // may use exist. A test that has already quit resets the delegate itself, and the check skips
  // the termination.
  ~ShellWithController() override {
    if (delegate) delegate->applicationWillTerminate();
    delegate.reset();
    dispatch.runUntilIdle();
  }

  void launch() {
    // The defaults and the accessibility object go to the shell here and to the controller below,
    // so a change a test makes in either reaches both.
    const ShellServices services{application, statusBar, symbols,
                                 alerts,      urlOpener, accessibility,
                                 bundle,      defaults,  dispatch.mainQueue(),
                                 loginItem};
    // The factory keeps a reference to the controller it makes, so that tests can ask it directly.
    delegate = Dapplin::make(services, [this] {
      controller =
          FinderController::create(FinderController::Services{dispatch,
                                                              dispatch,
                                                              countingWorkspace,
                                                              accessibility,
                                                              {source},
                                                              eventMonitor,
                                                              fileEvents,
                                                              defaults,
                                                              window,
                                                              screens,
                                                              text,
                                                              log,
                                                              measurerUsing(folderWalk),
                                                              tree.path("cache/sizes-v1.plist"),
                                                              cacheFolders});
      return controller;
    });
    application.setDelegate(delegate);
    delegate->applicationDidFinishLaunching();
    dispatch.runUntilIdle();  // the cache load
  }

  // The readings of Finder that the next second brings.
  int readingsWithinASecond() {
    // Takes the difference of two counts, so readings from earlier steps do not matter. The second
    // is virtual and nothing really waits.
    const int before = reads;
    dispatch.advanceBy(1.0);
    return reads - before;
  }

  testing::FakeMenu& menu() { return statusBar.menu(); }

  testing::CallLog calls;
  testing::ManualDispatch dispatch;
  SimulatedWorkspace workspace;
  testing::CountingWorkspace countingWorkspace{workspace};
  SimulatedAccessibility simulation{dispatch.mainQueue()};
  testing::InstrumentedAccessibility accessibility{simulation};
  SimulatedEventMonitor eventMonitor;
  testing::FakeFileEvents fileEvents{dispatch.mainQueue()};
  InMemoryDefaults defaults;
  PosixPrivateFolders cacheFolders;
  testing::FakeOverlayWindow window;
  SimulatedScreens screens;
  testing::FakeTextEngine text;
  testing::RecordingLog log;
  PosixFolderWalk folderWalk;
  testing::TempTree tree;
  testing::FakeApplication application{calls};
  testing::FakeStatusBar statusBar{calls};
  testing::FakeSystemSymbols symbols;
  testing::FakeAlerts alerts{calls};
  testing::FakeUrlOpener urlOpener{calls};
  testing::FixedBundleInfo bundle;
  testing::FakeLoginItem loginItem{calls};

  // Raised by the source below at each reading. It is the tests' measure of whether Finder is
  // being watched.
  int reads = 0;
  testing::ScriptedFinderSource source{
      accessibility, [this](std::int32_t, const Cancellation&) -> std::optional<FinderSnapshot> {
        ++reads;
        return FinderSnapshot{};  // a window without folder rows, so no reading is retried
      }};
  // A second owner beside the delegate: the controller outlives a reset of the delegate.
  std::shared_ptr<FinderController> controller;
  std::shared_ptr<Dapplin> delegate;
};

// Follows the flag both ways: the stored value decides how the controller starts, and each choice
// in the menu changes the controller and the stored value together.
TEST_F(ShellWithController, ThePauseItemStopsAndStartsTheWatchingAndIsRemembered) {
  defaults.setBool("paused", true);
  launch();
  EXPECT_TRUE(controller->paused());
  EXPECT_EQ(menu().open().front(), "Resume Folder Sizes");
  EXPECT_EQ(readingsWithinASecond(), 0);

  menu().item("Resume Folder Sizes").choose();
  EXPECT_FALSE(controller->paused());
  EXPECT_FALSE(defaults.boolForKey("paused"));
  // Resuming evaluates by itself: this reading comes without the menu being opened again.
  EXPECT_EQ(readingsWithinASecond(), 1);

  EXPECT_EQ(menu().open().front(), "Pause Folder Sizes");
  EXPECT_EQ(readingsWithinASecond(), 1);  // opening the menu evaluates: one more reading
  menu().item("Pause Folder Sizes").choose();
  EXPECT_TRUE(controller->paused());
  EXPECT_TRUE(defaults.boolForKey("paused"));
  // Opening the menu brings a reading only while running; paused, the same opening brings none.
  menu().open();
  EXPECT_EQ(readingsWithinASecond(), 0);
}

// Granting the permission is not enough by itself in this test; the opening of the menu notices
// it, hides the permission item and starts the readings.
TEST_F(ShellWithController, ThePermissionGrantedWhileRunningStartsTheWatchingAtTheNextOpening) {
  accessibility.setTrusted(false);
  launch();
  EXPECT_EQ(menu().open().front(), kPermission);
  EXPECT_EQ(readingsWithinASecond(), 0);

  accessibility.setTrusted(true);
  EXPECT_EQ(menu().open().front(), "Pause Folder Sizes");
  EXPECT_EQ(readingsWithinASecond(), 1);
}

TEST_F(ShellWithController, QuitEndsTheControllersRegistrations) {
  launch();
  // Makes sure there is something to end, since a count of zero after quitting would otherwise
  // prove nothing.
  ASSERT_GT(countingWorkspace.observerCount(), 0u);
  menu().item("Quit Dapplin").choose();
  // Checked while the delegate and the fixture still hold the controller, so the registrations
  // were ended by quitting and not by its destruction.
  EXPECT_EQ(countingWorkspace.observerCount(), 0u);
  // Keeps the fixture's destructor from terminating the same delegate a second time.
  delegate.reset();
}

}  // namespace
}  // namespace dapplin
