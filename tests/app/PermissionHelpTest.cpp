/*
 * Drives the shell delegate against recording fakes to check when the alert about the missing
 * accessibility permission appears, what its buttons lead to, and what is stored afterwards. A
 * test prepares the defaults and the fakes' answers first, then launches, chooses the menu item or
 * reopens, and compares the shared call log, the recorded alerts and the stored version. Launching
 * only queues its alert on the main queue, so it shows up after the dispatch has run; the menu
 * item and a reopen bring theirs within the call itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "tests/app/Shell.hpp"

namespace dapplin {
namespace {

using testing::describe;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Shell;

const std::string kPermission = "Accessibility Permission Required\u2026";
const std::string kUntrustedTip = "Dapplin \u00b7 Accessibility permission required";
const std::string kTrustedTip = "Dapplin \u00b7 Folder sizes in the file manager";
const std::string kSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
// Holds the version whose launch-time alert is already settled. Tests store "1.4" here beforehand
// to keep a launch quiet, or read it afterwards.
constexpr const char* kVersionKey = "lastVersionShownAccessibilityHelp";

// Splits the launch into its two halves: what happens inside the launch handler, and what the
// queued job does later.
TEST(PermissionHelp, FirstLaunchWithoutThePermissionShowsTheAlertAfterLaunching) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  // The answer must be in place before the queue runs, because the alert asks for it while it is
  // being shown.
  shell.alerts.responses = {kAlertSecondButton};
  shell.launch();

  // The status item is there and the version is stored before any alert comes up; the
  // alert waits until the launch handler has returned.
  EXPECT_EQ(shell.log.lines().back(), "controller.evaluate");
  EXPECT_EQ(shell.menu().visibleTitles().front(), kPermission);
  EXPECT_EQ(defaults.stringForKey(kVersionKey), "1.4");
  EXPECT_THAT(shell.alerts.alerts, IsEmpty());
  EXPECT_EQ(shell.dispatch.pendingMainJobs(), 1u);
  // Empties the log so that the next comparison sees only the calls of the queued job.
  shell.log.take();

  shell.dispatch.runUntilIdle();
  EXPECT_THAT(shell.log.take(), ElementsAre("alerts.makeAlert", "application.activate",
                                            "alert.runModal -> button 1"));
  // Stops the test here if there is no alert, since the next line indexes the list.
  ASSERT_EQ(shell.alerts.alerts.size(), 1u);
  const testing::AlertRecord& alert = shell.alerts.alerts[0];
  // Written for this desktop: accessibility is one setting of the whole desktop, and file
  // managers started before must be restarted.
  EXPECT_EQ(alert.messageText, "Allow Dapplin to read your file managers");
  EXPECT_EQ(alert.informativeText,
            "Dapplin reads the folders a file manager shows through the desktop's accessibility "
            "interface, which is off. Turning it on turns it on for the whole desktop. File "
            "managers that were started before must then be restarted; Dolphin also needs the "
            "accessibility bus to be running when it starts, or "
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in the session's environment.");
  // The order matters: the first button is index 0 and opens the settings, the second is index 1,
  // which the log above shows as "button 1".
  EXPECT_THAT(alert.buttons, ElementsAre("Open Accessibility Settings", "Later"));
  // "Later" leaves the version stored and starts nothing.
  EXPECT_EQ(defaults.stringForKey(kVersionKey), "1.4");
}

// The alert comes when the permission is missing and the stored version differs from the running
// one. A missing version string counts as the empty string: the first such launch finds no key,
// alerts and stores "", and the next finds "" equal to "" and stays quiet.
TEST(PermissionHelp, TheLaunchTimeAlertComesOncePerVersion) {
  struct Case {
    const char* name;
    bool trusted;
    std::optional<std::string> version;
    // No value means the key is absent, which is not the same as a stored empty string: without a
    // version string the first brings the alert and the second does not.
    std::optional<std::string> stored;
    bool alert;
    std::optional<std::string> storedAfter;
  };
  const Case cases[] = {
      {"first launch", false, "1.4", std::nullopt, true, "1.4"},
      {"the same version again", false, "1.4", "1.4", false, "1.4"},
      {"a new version", false, "1.4", "1.3", true, "1.4"},
      {"an empty stored version", false, "1.4", "", true, "1.4"},
      {"trusted first launch stores nothing", true, "1.4", std::nullopt, false, std::nullopt},
      {"trusted new version stores nothing", true, "1.4", "1.3", false, "1.3"},
      {"no version string, first launch", false, std::nullopt, std::nullopt, true, ""},
      {"no version string, later launches", false, std::nullopt, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryDefaults defaults;
    // Sets the key only when the case has a value, so that "first launch" really starts without
    // it.
    if (c.stored) defaults.setString(kVersionKey, *c.stored);
    Shell shell(defaults);
    shell.trust.trusted = c.trusted;
    shell.bundle.version = c.version;
    shell.alerts.responses = {kAlertSecondButton};
    shell.launch();
    // Read before the queue runs, so this also shows that the version is stored during the launch
    // and not when the alert is answered.
    EXPECT_EQ(defaults.stringForKey(kVersionKey), c.storedAfter);
    shell.dispatch.runUntilIdle();
    EXPECT_EQ(shell.alerts.alerts.size(), c.alert ? 1u : 0u);
  }
}

// Traces one set of defaults through six launches. The trusted first launch stores nothing, so the
// second alerts and stores "1.4", which silences the third. "1.5" then alerts once in the fourth
// and is already stored when the sixth comes.
TEST(PermissionHelp, LaunchesOfOneUserShareTheStoredVersion) {
  struct Launch {
    bool trusted;
    const char* version;
    bool alert;
  };
  // The permission withdrawn after a trusted launch still brings the alert for that
  // version; once shown, that version never shows it again by itself.
  const Launch launches[] = {
      {true, "1.4", false}, {false, "1.4", true}, {false, "1.4", false},
      {false, "1.5", true}, {true, "1.5", false}, {false, "1.5", false},
  };
  // Declared outside the loop, while each launch gets a new Shell, so only the defaults carry over
  // from one launch to the next.
  InMemoryDefaults defaults;
  int number = 0;
  for (const Launch& launch : launches) {
    SCOPED_TRACE("launch " + std::to_string(++number));
    Shell shell(defaults);
    shell.trust.trusted = launch.trusted;
    shell.bundle.version = launch.version;
    shell.alerts.responses = {kAlertSecondButton};
    shell.launchAndSettle();
    EXPECT_EQ(shell.alerts.alerts.size(), launch.alert ? 1u : 0u);
    if (!launch.trusted) {
      // Without the permission the menu's first item always leads to the alert.
      shell.alerts.responses = {kAlertSecondButton};
      shell.menu().item(kPermission).choose();
      // Counts the launch's alert and the menu's together: 1 + 1 when the launch alerted, 0 + 1
      // when it stayed quiet.
      EXPECT_EQ(shell.alerts.alerts.size(), launch.alert ? 2u : 1u);
    }
  }
}

// The first button makes the system ask for the permission, opens the settings only if it is still
// missing after that, and evaluates in all three cases.
TEST(PermissionHelp, OpenAccessibilitySettingsAsksTheSystemThenEvaluates) {
  struct Case {
    const char* name;
    bool grantOnPrompt;
    bool forms;
    // Only the calls after the alert has closed; those before it are the same in each case and are
    // put in front below.
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"still missing: prompt, settings, evaluate",
       false,
       true,
       {"trust.isProcessTrustedWithPrompt", "urlOpener.openURL(" + kSettings + ")",
        "controller.evaluate"}},
      {"granted by the time it answers: nothing to open",
       true,
       true,
       {"trust.isProcessTrustedWithPrompt", "controller.evaluate"}},
      {"the location does not form a URL: still evaluates",
       false,
       false,
       {"trust.isProcessTrustedWithPrompt", "urlOpener.openURL(" + kSettings + ") -> false",
        "controller.evaluate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryDefaults defaults;
    defaults.setString(kVersionKey, "1.4");  // no alert at launch
    Shell shell(defaults);
    shell.trust.grantOnPrompt = c.grantOnPrompt;
    shell.urlOpener.forms = c.forms;
    shell.launchAndSettle();

    // Set after launching, so the answer is meant for the alert that the menu item brings.
    shell.alerts.responses = {kAlertFirstButton};
    shell.menu().item(kPermission).choose();
    std::vector<std::string> expected = {"item(" + kPermission + ").choose", "alerts.makeAlert",
                                         "application.activate", "alert.runModal -> button 0"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(shell.log.take(), expected);
  }
}

// Whatever the answer, if it is not the first button, no settings open and the version stays
// stored.
TEST(PermissionHelp, AnyOtherEndOfTheAlertDoesNothingMore) {
  // The second button, a dismissal, and a button the alert does not have.
  const ModalResponse responses[] = {kAlertSecondButton, std::nullopt, 2};
  for (const ModalResponse response : responses) {
    SCOPED_TRACE(describe(response));
    InMemoryDefaults defaults;
    Shell shell(defaults);
    shell.alerts.responses = {response};
    shell.launch();
    shell.dispatch.runUntilIdle();
    // The alert is the last line of the log, so no evaluation follows it, unlike after the first
    // button.
    EXPECT_EQ(shell.log.lines().back(), "alert.runModal -> " + describe(response));
    EXPECT_THAT(shell.urlOpener.opened, IsEmpty());
    EXPECT_EQ(defaults.stringForKey(kVersionKey), "1.4");
  }
}

// The menu item may be chosen after its reason has gone, because the item is only hidden when
// something updates the menu. The command therefore has to check the permission again itself.
TEST(PermissionHelp, TheHelpDoesNothingOnceThePermissionIsThere) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.alerts.responses = {kAlertSecondButton};
  shell.launchAndSettle();
  ASSERT_EQ(shell.menu().open().front(), kPermission);
  shell.log.take();

  // Granted while the menu was open: choosing the item asks the system and stops there.
  shell.trust.trusted = true;
  shell.menu().item(kPermission).choose();
  // The check itself leaves no line in the log; an alert or a prompt would.
  EXPECT_THAT(shell.log.take(), ElementsAre("item(" + kPermission + ").choose"));
  // The one alert is the launch's own.
  EXPECT_EQ(shell.alerts.alerts.size(), 1u);
}

// A reopen updates the item and the tooltip, evaluates, and then shows the alert within the same
// call, so no queue has to run in between.
TEST(PermissionHelp, ReopeningShowsTheAlertEveryTimeThePermissionIsMissing) {
  InMemoryDefaults defaults;
  defaults.setString(kVersionKey, "1.4");  // the stored version plays no part here
  Shell shell(defaults);
  shell.launchAndSettle();

  // Two rounds, because a reopen that went by the stored version or remembered its own alert could
  // pass a single one.
  for (int reopen = 1; reopen <= 2; ++reopen) {
    SCOPED_TRACE(reopen);
    shell.alerts.responses = {kAlertSecondButton};
    EXPECT_EQ(shell.application.reopen(), false);
    EXPECT_THAT(
        shell.log.take(),
        ElementsAre("application.reopen", "item(" + kPermission + ").setHidden(false)",
                    "button.setToolTip(" + kUntrustedTip + ")", "controller.evaluate",
                    "alerts.makeAlert", "application.activate", "alert.runModal -> button 1"));
  }

  shell.trust.trusted = true;
  // With the permission there, the same update runs but no alert follows. The image is set this
  // time because the state has changed; the reopens above left it alone.
  EXPECT_EQ(shell.application.reopen(true), false);
  EXPECT_THAT(shell.log.take(),
              ElementsAre("application.reopen", "item(" + kPermission + ").setHidden(true)",
                          "button.setImage(folder, template)",
                          "button.setToolTip(" + kTrustedTip + ")", "controller.evaluate"));
}

// One dialog at a time: while the alert, or the question its first button asks, waits for
// the user, the menu item and a reopen bring no second alert on top of it.
TEST(PermissionHelp, NoSecondAlertOpensOverTheOneShowing) {
  struct Case {
    const char* name;
    bool duringQuestion;  // else while the alert itself shows
  };
  for (const Case c : {Case{"while the alert shows", false},
                       Case{"while the question of its first button shows", true}}) {
    SCOPED_TRACE(c.name);
    InMemoryDefaults defaults;
    Shell shell(defaults);
    shell.alerts.responses = {kAlertFirstButton};
    // Counts the calls of the hook. Only the first one acts, so that a second alert, if it did
    // open, could not call the hook without end.
    int reentered = 0;
    const auto meanwhile = [&] {
      if (reentered++ > 0) return;
      shell.menu().item(kPermission).choose();
      shell.application.reopen();
    };
    if (c.duringQuestion) {
      shell.trust.whilePrompting = meanwhile;
    } else {
      shell.alerts.whileShown = meanwhile;
    }
    // The alert runs inside this call, and so does the hook, which tries both ways to a second
    // alert while the first is unanswered.
    shell.launchAndSettle();
    EXPECT_EQ(shell.alerts.alerts.size(), 1u);
    // Proves that the hook ran at all; otherwise the single alert above would show nothing.
    EXPECT_EQ(reentered, 1);

    // Once it is answered, the menu item brings it again.
    shell.alerts.responses = {kAlertSecondButton};
    shell.menu().item(kPermission).choose();
    // The block must end with the alert: a flag left set would keep the count at 1 here.
    EXPECT_EQ(shell.alerts.alerts.size(), 2u);
  }
}

TEST(PermissionHelp, AReopenBeforeLaunchingFinishedStillEvaluatesAndHelps) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.alerts.responses = {kAlertSecondButton};
  // Does by hand what the launch does, except for finishing it, so there is no status item yet.
  // That is why the log below has no item or tooltip lines.
  shell.delegate = Dapplin::make(shell.services(), shell.controllerFactory());
  shell.application.setDelegate(shell.delegate);
  shell.log.take();

  EXPECT_EQ(shell.application.reopen(), false);
  EXPECT_THAT(shell.log.take(),
              ElementsAre("application.reopen", "controller.evaluate", "alerts.makeAlert",
                          "application.activate", "alert.runModal -> button 1"));
}

// The queued job must not keep the delegate alive, nor use it once it is gone.
TEST(PermissionHelp, TheDeferredAlertIsDroppedWhenTheDelegateIsGone) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.launch();
  ASSERT_EQ(shell.dispatch.pendingMainJobs(), 1u);
  // This plain pointer refers to an object the delegate owns, so it is cleared before it would
  // dangle.
  shell.controller = nullptr;
  shell.delegate.reset();

  // The job still runs and counts as one; it finds no delegate and does nothing.
  EXPECT_EQ(shell.dispatch.runUntilIdle(), 1u);
  EXPECT_THAT(shell.alerts.alerts, IsEmpty());
  // Stored during the launch, so it stays even though the alert was never seen.
  EXPECT_EQ(defaults.stringForKey(kVersionKey), "1.4");
}

}  // namespace
}  // namespace dapplin
