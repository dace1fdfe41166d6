#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dapplin/app/StatusMenu.hpp"

namespace dapplin {
namespace {

using Titles = std::vector<std::string>;

// What the user sees when the menu opens: each shown entry's title, "-" for a separator.
Titles visibleTitles(const StatusMenu& menu) {
  Titles titles;
  for (const auto& entry : menu.entries()) {
    if (!entry.hidden) titles.push_back(entry.separator ? "-" : entry.title);
  }
  return titles;
}

TEST(StatusMenu, FiveEntriesInOrderWithOneSeparatorBeforeQuit) {
  const StatusMenu menu(false);
  const std::vector<StatusMenu::Entry> expected = {
      {"Accessibility Permission Required\u2026", "showPermissionHelp", false, false},
      {"Pause Folder Sizes", "togglePause", false, false},
      {"Refresh Folder Sizes", "refresh", false, false},
      {"", "", true, false},
      {"Quit Dapplin", "quit", false, false},
  };
  EXPECT_EQ(menu.entries(), expected);
  // The texts are the exact characters: a single ellipsis, a middle dot between spaces.
  EXPECT_EQ(menu.permissionEntry().title, "Accessibility Permission Required\xE2\x80\xA6");
  EXPECT_EQ(std::string(StatusMenu::kTrustedToolTip), "Dapplin \xC2\xB7 Finder folder sizes");
}

TEST(StatusMenu, TitlesAndVisibilityFollowOnlyWhatItIsTold) {
  struct Case {
    const char* name;
    bool builtPaused;
    std::vector<bool> trustSteps;
    std::vector<bool> pauseSteps;
    Titles shown;
    std::string toolTip;
  };
  const Case cases[] = {
      {"as built, running",
       false,
       {},
       {},
       {"Accessibility Permission Required\u2026", "Pause Folder Sizes", "Refresh Folder Sizes",
        "-", "Quit Dapplin"},
       "Dapplin \u00b7 Finder folder sizes"},
      {"as built, paused",
       true,
       {},
       {},
       {"Accessibility Permission Required\u2026", "Resume Folder Sizes", "Refresh Folder Sizes",
        "-", "Quit Dapplin"},
       "Dapplin \u00b7 Finder folder sizes"},
      {"untrusted",
       false,
       {false},
       {},
       {"Accessibility Permission Required\u2026", "Pause Folder Sizes", "Refresh Folder Sizes",
        "-", "Quit Dapplin"},
       "Dapplin \u00b7 Accessibility permission required"},
      {"trusted hides the first entry",
       false,
       {false, true},
       {},
       {"Pause Folder Sizes", "Refresh Folder Sizes", "-", "Quit Dapplin"},
       "Dapplin \u00b7 Finder folder sizes"},
      {"paused then resumed",
       false,
       {true},
       {true, false},
       {"Pause Folder Sizes", "Refresh Folder Sizes", "-", "Quit Dapplin"},
       "Dapplin \u00b7 Finder folder sizes"},
      {"resumed then paused",
       false,
       {true},
       {false, true},
       {"Resume Folder Sizes", "Refresh Folder Sizes", "-", "Quit Dapplin"},
       "Dapplin \u00b7 Finder folder sizes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusMenu menu(c.builtPaused);
    for (const bool trusted : c.trustSteps) menu.showTrust(trusted);
    for (const bool paused : c.pauseSteps) menu.showPaused(paused);
    EXPECT_EQ(visibleTitles(menu), c.shown);
    EXPECT_EQ(menu.toolTip(), c.toolTip);
    EXPECT_EQ(menu.entries().size(), 5u);  // hiding never removes
  }
}

}  // namespace
}  // namespace dapplin
