/*
 * Checks the status item and its menu as the user meets them: how they are built, which title,
 * symbol and tooltip each state gives, and where each command goes. Most tests launch a Shell of
 * fakes, change a fake or choose an item, and compare the shared log or the button's and items'
 * fields. Several titles are brought up to date only when the menu opens, so the order of opening
 * and checking matters. The last two tests cover the program's entry function and the version
 * taken from the project file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Dapplin/app/Main.hpp"
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "Dapplin/platform/posix/ProjectBundleInfo.hpp"
#include "tests/app/Shell.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAre;
using testing::Shell;

const std::string kPermission = "Accessibility Permission Required\u2026";
const std::string kTrustedTip = "Dapplin \u00b7 Folder sizes in the file manager";
const std::string kPausedTip = "Dapplin \u00b7 Folder sizes paused";
const std::string kUntrustedTip = "Dapplin \u00b7 Accessibility permission required";
const std::string kNoRoomTip = "Dapplin \u00b7 widen the Name column to see sizes";

// Fixes the whole order of a launch. The controller exists before the delegate is installed, the
// menu is complete before it is attached to the item, and the evaluation comes last, when the
// permission entry, the tooltip and the login state are already right.
TEST(StatusItem, LaunchBuildsTheItemAndItsMenuThenStartsTheController) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.trust.trusted = true;
  shell.launch();

  EXPECT_THAT(
      shell.log.take(),
      ElementsAre("controller made", "application.setDelegate",
                  "statusBar.statusItemWithLength(square)", "button.setImage(folder, template)",
                  "button.setToolTip(" + kTrustedTip + ")", "button.setAccessibilityLabel(Dapplin)",
                  "statusBar.makeMenu(Dapplin)", "menu.setDelegate",
                  "statusBar.makeMenuItem(" + kPermission + ", showPermissionHelp, \"\")",
                  "item(" + kPermission + ").setTarget", "menu.addItem(" + kPermission + ")",
                  "statusBar.makeMenuItem(Pause Folder Sizes, togglePause, \"\")",
                  "item(Pause Folder Sizes).setTarget", "menu.addItem(Pause Folder Sizes)",
                  "statusBar.makeMenuItem(Refresh Folder Sizes, refresh, \"\")",
                  "item(Refresh Folder Sizes).setTarget", "menu.addItem(Refresh Folder Sizes)",
                  "statusBar.makeMenuItem(Start at Login, toggleStartAtLogin, \"\")",
                  "item(Start at Login).setTarget", "menu.addItem(Start at Login)",
                  "statusBar.separatorItem", "menu.addItem(-)",
                  "statusBar.makeMenuItem(Quit Dapplin, quit, \"\")",
                  "item(Quit Dapplin).setTarget", "menu.addItem(Quit Dapplin)",
                  "statusItem.setMenu(Dapplin)", "item(" + kPermission + ").setHidden(true)",
                  "button.setToolTip(" + kTrustedTip + ")", "item(Start at Login).setState(off)",
                  "controller.evaluate"));
  // With the permission there is no alert to put off, so nothing is left in the queue.
  EXPECT_EQ(shell.dispatch.pendingMainJobs(), 0u);

  // Every command goes to the delegate and has no shortcut; the one separator is the line
  // before Quit.
  const auto& items = shell.menu().items;
  // The checks below index up to 5, so a shorter menu has to stop the test here.
  ASSERT_EQ(items.size(), 6u);
  // The items hold their target weakly and as a MenuTarget, so the delegate is converted once to
  // that type for the comparison.
  const std::shared_ptr<MenuTarget> delegate = shell.delegate;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    // Index 4 follows the four commands at 0 to 3, and Quit comes after it at 5.
    EXPECT_EQ(items[i]->separator, i == 4);
    EXPECT_EQ(items[i]->keyEquivalent, "");
    if (!items[i]->separator) {
      EXPECT_EQ(items[i]->target.lock(), delegate);
    }
  }
  EXPECT_EQ(items[5]->title, "Quit Dapplin");
  EXPECT_EQ(shell.menu().delegate.lock(), std::shared_ptr<MenuDelegate>(shell.delegate));
  EXPECT_EQ(shell.statusBar.item().length, StatusItemLength::square);
}

TEST(StatusItem, ThePermissionDecidesTheFirstEntryAndTheTooltip) {
  struct Case {
    const char* name;
    bool trusted;
    // The titles visible when the menu opens: five lines with the permission, six without it.
    std::vector<std::string> shown;
    std::string toolTip;
  };
  const Case cases[] = {
      {"with the permission the first entry is hidden",
       true,
       {"Pause Folder Sizes", "Refresh Folder Sizes", "Start at Login", "-", "Quit Dapplin"},
       kTrustedTip},
      {"without it the first entry leads to the help",
       false,
       {kPermission, "Pause Folder Sizes", "Refresh Folder Sizes", "Start at Login", "-",
        "Quit Dapplin"},
       kUntrustedTip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryDefaults defaults;
    Shell shell(defaults);
    shell.trust.trusted = c.trusted;
    shell.launch();
    EXPECT_EQ(shell.menu().open(), c.shown);
    // Hidden, not removed: the item stays first in the menu.
    EXPECT_EQ(shell.menu().items.size(), 6u);
    EXPECT_EQ(shell.menu().items[0]->title, kPermission);
    EXPECT_EQ(shell.button().toolTip, c.toolTip);
    EXPECT_EQ(shell.button().accessibilityLabel, "Dapplin");
  }
}

// The permission can change while the program runs, and the shell learns of it by asking at each
// opening, in both directions.
TEST(StatusItem, OpeningTheMenuAsksForThePermissionAfresh) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.alerts.responses = {kAlertSecondButton};
  // The defaults are empty and the permission is missing, so this launch brings the alert; the
  // answer set above is for it.
  shell.launchAndSettle();
  ASSERT_EQ(shell.menu().visibleTitles().front(), kPermission);

  // The user grants the permission in the system settings while the program runs.
  shell.trust.trusted = true;
  std::vector<std::string> atEvaluate;
  // Records the state at the moment of evaluation. Looking only after the opening could not tell
  // whether the item was updated before or after it.
  shell.controller->onEvaluate = [&] {
    atEvaluate.push_back(std::string(shell.trust.isProcessTrusted() ? "trusted" : "untrusted") +
                         (shell.menu().items[0]->hidden ? ", item hidden" : ", item shown"));
  };
  EXPECT_EQ(shell.menu().open(),
            (std::vector<std::string>{"Pause Folder Sizes", "Refresh Folder Sizes",
                                      "Start at Login", "-", "Quit Dapplin"}));
  EXPECT_EQ(shell.button().toolTip, kTrustedTip);
  // The evaluation of that same opening already sees the permission.
  EXPECT_THAT(atEvaluate, ElementsAre("trusted, item hidden"));

  // Withdrawn again: the next opening shows the item again.
  shell.trust.trusted = false;
  EXPECT_EQ(shell.menu().open().front(), kPermission);
  EXPECT_EQ(shell.button().toolTip, kUntrustedTip);
  // One entry for each opening: the list also shows that an opening evaluates exactly once.
  EXPECT_THAT(atEvaluate, ElementsAre("trusted, item hidden", "untrusted, item shown"));
}

// The flag is stored before the shell exists, because the controller reads it when it is made.
TEST(StatusItem, ThePauseTitleFollowsTheStoredFlagAtTheFirstOpening) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored paused" : "stored running");
    InMemoryDefaults defaults;
    defaults.setBool("paused", stored);
    Shell shell(defaults);
    shell.trust.trusted = true;
    shell.launch();
    EXPECT_EQ(shell.menu().open().front(), stored ? "Resume Folder Sizes" : "Pause Folder Sizes");
  }
}

TEST(StatusItem, TogglingPausesAndResumesAndTheTitleChangesAtTheNextOpening) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  // Gives each state its own symbol, so that a change of state shows in the name of the image.
  shell.symbols.names = {"folder", "folder.paused", "folder.attention"};
  shell.trust.trusted = true;
  shell.launchAndSettle();

  shell.menu().item("Pause Folder Sizes").choose();
  // The button says it at once.
  EXPECT_THAT(shell.log.take(),
              ElementsAre("item(Pause Folder Sizes).choose", "controller.setPaused true",
                          "controller.evaluate", "button.setImage(folder.paused, template)",
                          "button.setToolTip(" + kPausedTip + ")"));
  EXPECT_TRUE(shell.controller->paused());
  EXPECT_EQ(defaults.stringForKey("paused"), "true");
  EXPECT_EQ(shell.menu().items[1]->title, "Pause Folder Sizes");  // not until it opens

  EXPECT_EQ(shell.menu().open().front(), "Resume Folder Sizes");
  shell.log.take();

  shell.menu().item("Resume Folder Sizes").choose();
  EXPECT_THAT(shell.log.take(),
              ElementsAre("item(Resume Folder Sizes).choose", "controller.setPaused false",
                          "controller.evaluate", "button.setImage(folder, template)",
                          "button.setToolTip(" + kTrustedTip + ")"));
  EXPECT_FALSE(shell.controller->paused());
  EXPECT_FALSE(defaults.boolForKey("paused"));
  // The text tells a stored "false" from a missing key, which boolForKey alone would also report
  // as false.
  EXPECT_EQ(defaults.stringForKey("paused"), "false");
  EXPECT_EQ(shell.menu().open().front(), "Pause Folder Sizes");
}

TEST(StatusItem, WithoutTheFolderSymbolTheItemStillHasItsTooltipAndLabel) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.symbols.names.clear();
  shell.trust.trusted = true;
  shell.launch();

  const auto& lines = shell.log.lines();
  // Searches the whole log, since only the call matters here and not its place in the launch.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "button.setImage(none)"), lines.end());
  EXPECT_EQ(shell.button().image, std::nullopt);
  EXPECT_EQ(shell.button().toolTip, kTrustedTip);
  EXPECT_EQ(shell.button().accessibilityLabel, "Dapplin");
  EXPECT_EQ(shell.menu().items.size(), 6u);
}

// Each state has its symbol and tooltip, so that the panel tells them apart without opening
// the menu; a desktop without a state's symbol shows the plain folder. While the window in
// front shows rows none of which has room for a label, the tooltip says what to do, unless
// a state that explains more is on.
TEST(StatusItem, TheButtonShowsWhetherSizesAreShownPausedOrNeedAccessibility) {
  struct Case {
    const char* name;
    std::set<std::string> symbols;
    bool trusted;
    bool paused;
    // Told to the controller one after another, the last one counting: {true, false} ends with
    // room again, and an empty list means it says nothing.
    std::vector<bool> noRoomSteps;  // what the controller says after launching
    std::optional<std::string> image;
    std::string toolTip;
  };
  const std::set<std::string> all = {"folder", "folder.paused", "folder.attention"};
  // The rows fix an order of precedence: a missing permission wins over paused, and paused over no
  // room. A missing symbol changes only the image: with {"folder"} and paused, the image falls
  // back to "folder" while the tooltip still says paused.
  const Case cases[] = {
      {"shown", all, true, false, {}, "folder", kTrustedTip},
      {"paused", all, true, true, {}, "folder.paused", kPausedTip},
      {"needs accessibility", all, false, false, {}, "folder.attention", kUntrustedTip},
      {"needs accessibility while paused", all, false, true, {}, "folder.attention", kUntrustedTip},
      {"paused, without its symbol", {"folder"}, true, true, {}, "folder", kPausedTip},
      {"needs accessibility, without its symbol",
       {"folder"},
       false,
       false,
       {},
       "folder",
       kUntrustedTip},
      {"no symbols at all", {}, false, true, {}, std::nullopt, kUntrustedTip},
      {"no room", all, true, false, {true}, "folder", kNoRoomTip},
      {"room again", all, true, false, {true, false}, "folder", kTrustedTip},
      {"no room while paused", all, true, true, {true}, "folder.paused", kPausedTip},
      {"no room, needs accessibility",
       all,
       false,
       false,
       {true},
       "folder.attention",
       kUntrustedTip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryDefaults defaults;
    defaults.setBool("paused", c.paused);
    // Untrusted cases would otherwise bring the alert while the launch settles.
    defaults.setString("lastVersionShownAccessibilityHelp", "1.4");  // no alert
    Shell shell(defaults);
    shell.symbols.names = c.symbols;
    shell.trust.trusted = c.trusted;
    shell.launchAndSettle();
    for (const bool noRoom : c.noRoomSteps) shell.controller->tellNoRoom(noRoom);
    // Compares names only, and keeps a button without an image apart from one with a wrong image.
    EXPECT_EQ(shell.button().image ? std::optional(shell.button().image->name) : std::nullopt,
              c.image);
    EXPECT_EQ(shell.button().toolTip, c.toolTip);
    EXPECT_EQ(shell.button().accessibilityLabel, "Dapplin");
  }
}

// The mark on the item follows the login item itself, both after a choice and at each opening, so
// changes made elsewhere show up too.
TEST(StatusItem, StartAtLoginSwitchesTheLoginItemAndShowsItsState) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.trust.trusted = true;
  shell.launchAndSettle();
  EXPECT_FALSE(shell.menu().item("Start at Login").on);

  shell.menu().item("Start at Login").choose();
  EXPECT_THAT(shell.log.take(),
              ElementsAre("item(Start at Login).choose", "loginItem.setEnabled(true)",
                          "item(Start at Login).setState(on)"));
  EXPECT_TRUE(shell.loginItem.enabled);

  // Switched off in the session's own settings: the menu shows it when it opens next.
  shell.loginItem.enabled = false;
  shell.menu().open();
  EXPECT_FALSE(shell.menu().item("Start at Login").on);
  shell.loginItem.enabled = true;
  shell.menu().open();
  // Drops the calls of the two openings, so that the next comparison starts at the choice.
  shell.log.take();

  shell.menu().item("Start at Login").choose();
  EXPECT_THAT(shell.log.take(),
              ElementsAre("item(Start at Login).choose", "loginItem.setEnabled(false)",
                          "item(Start at Login).setState(off)"));
  EXPECT_FALSE(shell.loginItem.enabled);
  EXPECT_TRUE(shell.alerts.alerts.empty());
}

// After a failure the item is set from the state that still holds, here off, before the alert
// explains it.
TEST(StatusItem, AStartAtLoginThatCannotBeChangedSaysWhyAndKeepsTheState) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.trust.trusted = true;
  shell.launchAndSettle();
  // Set only after launching, so that the choice below is the first change to fail.
  shell.loginItem.fails = true;

  shell.menu().item("Start at Login").choose();
  EXPECT_THAT(shell.log.take(),
              ElementsAre("item(Start at Login).choose", "loginItem.setEnabled(true) -> failed",
                          "item(Start at Login).setState(off)", "alerts.makeAlert",
                          "application.activate", "alert.runModal -> button 0"));
  EXPECT_FALSE(shell.loginItem.enabled);
  ASSERT_EQ(shell.alerts.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts.alerts[0].messageText, "Dapplin could not change Start at Login");
  // The title names the setting, and this second text gives the reason for the failure.
  EXPECT_EQ(shell.alerts.alerts[0].informativeText, "Permission denied");
  EXPECT_THAT(shell.alerts.alerts[0].buttons, ElementsAre("OK"));
}

TEST(StatusItem, RefreshAndQuitGoToTheController) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.trust.trusted = true;
  shell.launchAndSettle();

  // A refresh is a single call to the controller, with no evaluation beside it.
  shell.menu().item("Refresh Folder Sizes").choose();
  EXPECT_THAT(shell.log.take(),
              ElementsAre("item(Refresh Folder Sizes).choose", "controller.refreshSizes"));

  shell.menu().item("Quit Dapplin").choose();
  // Quit asks the application to terminate, and the controller is prepared as part of that, not by
  // the menu command directly.
  EXPECT_THAT(shell.log.take(), ElementsAre("item(Quit Dapplin).choose", "application.terminate",
                                            "controller.prepareForTermination"));
}

TEST(StatusItem, MenuCommandsAfterTheDelegateIsGoneReachNobody) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.trust.trusted = true;
  shell.launchAndSettle();
  // Keeps the menu alive on its own, whatever happens to the rest when the delegate goes.
  const std::shared_ptr<testing::FakeMenu> menu = shell.statusBar.item().fakeMenu();
  shell.delegate.reset();

  // The item's weak target has expired, so the choice reports false.
  EXPECT_FALSE(menu->item("Quit Dapplin").choose());
  // Six items less the permission entry, which stays hidden as the last update left it.
  EXPECT_EQ(menu->open().size(), 5u);  // nothing updates it any more, and nothing breaks
}

// Here the entry function makes and owns the delegate, so shell.delegate stays empty and the test
// reaches the program only through the fakes.
TEST(ProgramEntry, InstallsTheDelegateAsAnAccessoryApplicationAndRunsUntilQuit) {
  InMemoryDefaults defaults;
  Shell shell(defaults);
  shell.trust.trusted = true;
  // Runs inside the application's run call and plays the user. The status item is built only after
  // the run has begun, and choosing Quit ends it.
  shell.application.whileRunning = [&] {
    shell.dispatch.runUntilIdle();
    shell.menu().open();
    shell.menu().item("Quit Dapplin").choose();
  };

  EXPECT_EQ(runDapplin(shell.services(), shell.controllerFactory()), 0);

  const std::vector<std::string> lines = shell.log.take();
  // Guards the iterator arithmetic below, which takes five lines from the front and four from the
  // back.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              ElementsAre("controller made", "application.setDelegate",
                          "application.setActivationPolicy(1)", "application.run",
                          "statusBar.statusItemWithLength(square)"));
  EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
              ElementsAre("item(Quit Dapplin).choose", "application.terminate",
                          "controller.prepareForTermination", "application.run ends"));
  EXPECT_EQ(shell.application.policy, ActivationPolicy::accessory);
  // The delegate lived exactly as long as the run.
  EXPECT_TRUE(shell.application.delegate.expired());
}

// Compares the version the program reports with the one written in the project file, so the two
// cannot drift apart unnoticed.
TEST(ProjectBundleInfo, CarriesTheVersionOfTheProject) {
  std::ifstream in(std::string(DAPPLIN_SOURCE_DIR) + "/CMakeLists.txt");
  std::ostringstream text;
  text << in.rdbuf();
  std::smatch match;
  // The match refers into this string, so it needs a name and has to live as long as the match is
  // read.
  const std::string project = text.str();
  // Also stops the test when the file could not be read, since the text is then empty. The group
  // takes digits and dots: "project(Dapplin VERSION 1.4" would give "1.4".
  ASSERT_TRUE(
      std::regex_search(project, match, std::regex(R"(project\(Dapplin VERSION ([0-9.]+))")));
  EXPECT_EQ(ProjectBundleInfo().shortVersionString(), match[1].str());
}

}  // namespace
}  // namespace dapplin
