#pragma once

#include <memory>

#include "Dapplin/app/Dapplin.hpp"
#include "Dapplin/platform/Defaults.hpp"
#include "tests/support/CallLog.hpp"
#include "tests/support/FakeShellServices.hpp"
#include "tests/support/FakeStatusBar.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordingFinderControl.hpp"

namespace dapplin::testing {

// One run of the program against fakes: every desktop service recording into one log, and
// the user defaults passed in, so that several runs can share them as launches do.
struct Shell {
  explicit Shell(Defaults& defaults) : defaults(defaults) {}

  ShellServices services() {
    return {application,          statusBar, symbols, alerts, urlOpener, trust, bundle, defaults,
            dispatch.mainQueue(), loginItem};
  }

  // The controller reads the pause flag from the defaults when it is made, as the real
  // one does.
  Dapplin::ControllerFactory controllerFactory() {
    return [this] {
      auto made = std::make_shared<RecordingFinderControl>(log, defaults.boolForKey("paused"));
      controller = made.get();
      log.add("controller made");
      return made;
    };
  }

  // Makes the delegate, installs it and finishes launching. Work deferred to the main
  // queue has not run yet.
  void launch() {
    delegate = Dapplin::make(services(), controllerFactory());
    application.setDelegate(delegate);
    delegate->applicationDidFinishLaunching();
  }

  // Launches and runs what launching deferred, then forgets the calls so far.
  void launchAndSettle() {
    launch();
    dispatch.runUntilIdle();
    log.take();
  }

  FakeMenu& menu() { return statusBar.menu(); }
  FakeStatusBarButton& button() { return statusBar.item().fakeButton; }

  Defaults& defaults;
  CallLog log;
  ManualDispatch dispatch;
  FakeApplication application{log};
  FakeStatusBar statusBar{log};
  FakeSystemSymbols symbols;
  FakeAlerts alerts{log};
  FakeUrlOpener urlOpener{log};
  FakeAccessibilityTrust trust{log};
  FixedBundleInfo bundle;
  FakeLoginItem loginItem{log};
  RecordingFinderControl* controller = nullptr;  // owned by the delegate
  std::shared_ptr<Dapplin> delegate;
};

}  // namespace dapplin::testing
