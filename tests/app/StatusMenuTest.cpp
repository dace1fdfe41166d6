/*
 * Drives the tray menu as plain data, with no desktop needed. A StatusMenu is built with the pause
 * flag, told about trust, pause and login state through its show calls, and then read back as
 * entries, tool tip and symbol name. One test pins the freshly built menu field by field. The
 * other replays short lists of calls on a new menu for each case and compares what a user would
 * see, which visibleTitles reduces to plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dapplin/app/StatusMenu.hpp"

namespace dapplin {
namespace {

using Titles = std::vector<std::string>;

// What the user sees when the menu opens: each shown entry's title, "-" for a separator,
// "[x] " before a checked one.
Titles visibleTitles(const StatusMenu& menu) {
  Titles titles;
  for (const auto& entry : menu.entries()) {
    if (entry.hidden) continue;
    // The inner parentheses matter because + binds tighter than ?:. Without them a checked entry
    // would come out as "[x] " with its title lost. A separator gives "-" whatever its other
    // fields hold.
    titles.push_back(entry.separator ? "-" : (entry.checked ? "[x] " : "") + entry.title);
  }
  return titles;
}

TEST(StatusMenu, SixEntriesInOrderWithOneSeparatorBeforeQuit) {
  const StatusMenu menu(false);
  const std::vector<StatusMenu::Entry> expected = {
      {"Accessibility Permission Required\u2026", "showPermissionHelp", false, false},
      {"Pause Folder Sizes", "togglePause", false, false},
      {"Refresh Folder Sizes", "refresh", false, false},
      {"Start at Login", "toggleStartAtLogin", false, false},
      {"", "", true, false},
      {"Quit Dapplin", "quit", false, false},
  };
  // The vectors are compared element by element, so a moved, added or missing entry fails here as
  // much as a changed title or action name does.
  EXPECT_EQ(menu.entries(), expected);
  // The texts are the exact characters: a single ellipsis, a middle dot between spaces.
  EXPECT_EQ(menu.permissionEntry().title, "Accessibility Permission Required\xE2\x80\xA6");
  // A hex escape swallows every hex digit that follows it, and F is one. The space after \xB7 is
  // what ends the escape before "Folder".
  EXPECT_EQ(menu.toolTip(), "Dapplin \xC2\xB7 Folder sizes in the file manager");
}

TEST(StatusMenu, TitlesVisibilityAndTheButtonFollowOnlyWhatItIsTold) {
  // Each step list holds the arguments for one show call, in order. An empty list means the call
  // is never made, which differs from passing false: with no trust step the tool tip is the plain
  // one, with {false} it asks for the permission.
  struct Case {
    const char* name;
    bool builtPaused;
    std::vector<bool> trustSteps;
    std::vector<bool> pauseSteps;         // the pause title, as the menu opens
    std::vector<bool> pausedStatusSteps;  // the button, as the pause flag flips
    std::vector<bool> loginSteps;
    Titles shown;
    std::string toolTip;
    std::string symbol;
  };
  const std::string shown = "Dapplin \u00b7 Folder sizes in the file manager";
  const std::string paused = "Dapplin \u00b7 Folder sizes paused";
  const std::string untrusted = "Dapplin \u00b7 Accessibility permission required";
  const Case cases[] = {
      {"as built, running",
       false,
       {},
       {},
       {},
       {},
       {"Accessibility Permission Required\u2026", "Pause Folder Sizes", "Refresh Folder Sizes",
        "Start at Login", "-", "Quit Dapplin"},
       shown,
       "folder"},
      {"as built, paused",
       true,
       {},
       {},
       {},
       {},
       {"Accessibility Permission Required\u2026", "Resume Folder Sizes", "Refresh Folder Sizes",
        "Start at Login", "-", "Quit Dapplin"},
       paused,
       "folder.paused"},
      {"untrusted",
       false,
       {false},
       {},
       {},
       {},
       {"Accessibility Permission Required\u2026", "Pause Folder Sizes", "Refresh Folder Sizes",
        "Start at Login", "-", "Quit Dapplin"},
       untrusted,
       "folder.attention"},
      {"untrusted and paused says what keeps the sizes away first",
       true,
       {false},
       {},
       {},
       {},
       {"Accessibility Permission Required\u2026", "Resume Folder Sizes", "Refresh Folder Sizes",
        "Start at Login", "-", "Quit Dapplin"},
       untrusted,
       "folder.attention"},
      {"trusted hides the first entry",
       false,
       {false, true},
       {},
       {},
       {},
       {"Pause Folder Sizes", "Refresh Folder Sizes", "Start at Login", "-", "Quit Dapplin"},
       shown,
       "folder"},
      {"paused: the button at once, the title when told",
       false,
       {true},
       {},
       {true},
       {},
       {"Pause Folder Sizes", "Refresh Folder Sizes", "Start at Login", "-", "Quit Dapplin"},
       paused,
       "folder.paused"},
      {"paused then resumed",
       false,
       {true},
       {true, false},
       {true, false},
       {},
       {"Pause Folder Sizes", "Refresh Folder Sizes", "Start at Login", "-", "Quit Dapplin"},
       shown,
       "folder"},
      {"resumed then paused",
       false,
       {true},
       {false, true},
       {false, true},
       {},
       {"Resume Folder Sizes", "Refresh Folder Sizes", "Start at Login", "-", "Quit Dapplin"},
       paused,
       "folder.paused"},
      {"starting at login is checked",
       false,
       {true},
       {},
       {},
       {true},
       {"Pause Folder Sizes", "Refresh Folder Sizes", "[x] Start at Login", "-", "Quit Dapplin"},
       shown,
       "folder"},
      {"and unchecked again",
       false,
       {true},
       {},
       {},
       {true, false},
       {"Pause Folder Sizes", "Refresh Folder Sizes", "Start at Login", "-", "Quit Dapplin"},
       shown,
       "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new menu for each case keeps state from leaking between rows, so a row's expectations
    // follow from its own steps alone.
    StatusMenu menu(c.builtPaused);
    // The last value wins: {false, true} ends with the permission entry hidden and the tool tip
    // back to normal.
    for (const bool trusted : c.trustSteps) menu.showTrust(trusted);
    for (const bool flag : c.pauseSteps) menu.showPaused(flag);
    // The title and the button are told separately. With pauseSteps empty and pausedStatusSteps
    // {true}, the entry still reads "Pause Folder Sizes" while the tool tip and the symbol already
    // say paused.
    for (const bool flag : c.pausedStatusSteps) menu.showPausedStatus(flag);
    for (const bool enabled : c.loginSteps) menu.showStartAtLogin(enabled);
    EXPECT_EQ(visibleTitles(menu), c.shown);
    EXPECT_EQ(menu.toolTip(), c.toolTip);
    EXPECT_EQ(menu.symbolName(), c.symbol);
    // Code that finds an entry by position relies on this: once trusted, visibleTitles gives five
    // strings, yet the menu still holds six entries.
    EXPECT_EQ(menu.entries().size(), 6u);  // hiding never removes
  }
}

}  // namespace
}  // namespace dapplin
