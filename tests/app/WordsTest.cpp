// Every text the desktop program can show its user speaks of this desktop: none names
// another system's file manager, settings or parts. The simulated demo, which stands in for
// another file manager on purpose, is not among them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Dapplin/app/Dapplin.hpp"
#include "Dapplin/app/StatusMenu.hpp"
#include "Dapplin/app/TrayHostNotice.hpp"
#include "Dapplin/platform/desktop/AtspiTrust.hpp"

namespace dapplin {
namespace {

// The search minds case and matches parts of words. So "Mac " carries a space, which keeps a word
// like "Machine" from matching, and "Dock" does not match "docked".
const char* const kOtherSystems[] = {"Finder", "macOS",           "Mac ",
                                     "Apple",  "System Settings", "System Preferences",
                                     "Dock",   "menu bar",        "this copy"};

// The path starts at the source folder set by the build, so the test can run from any working
// folder. A file that cannot be opened gives an empty string and no error of its own.
std::string fileText(const std::string& relative) {
  std::ifstream file(std::string(DAPPLIN_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Words, NoTextTheUserSeesNamesAnotherSystem) {
  struct Text {
    const char* where;
    std::string text;
  };
  // The list is kept by hand: a new text is checked only once it has a row here. Constants and
  // whole files both end up as strings, so one search serves for all.
  const std::vector<Text> texts = {
      {"alert headline", Dapplin::kAlertMessage},
      {"alert explanation", Dapplin::kAlertInformation},
      {"alert first button", Dapplin::kOpenSettingsTitle},
      {"alert second button", Dapplin::kLaterTitle},
      {"login failure", Dapplin::kLoginFailedMessage},
      {"question headline", AtspiTrust::kPromptMessage},
      {"question explanation", AtspiTrust::kPromptInformation},
      {"question first button", AtspiTrust::kTurnOnTitle},
      {"question second button", AtspiTrust::kNotNowTitle},
      {"permission item", StatusMenu::kPermissionTitle},
      {"pause item", StatusMenu::kPauseTitle},
      {"resume item", StatusMenu::kResumeTitle},
      {"refresh item", StatusMenu::kRefreshTitle},
      {"login item", StatusMenu::kStartAtLoginTitle},
      {"quit item", StatusMenu::kQuitTitle},
      {"tooltip", StatusMenu::kTrustedToolTip},
      {"paused tooltip", StatusMenu::kPausedToolTip},
      {"untrusted tooltip", StatusMenu::kUntrustedToolTip},
      {"no room tooltip", StatusMenu::kNoRoomToolTip},
      {"no tray summary", TrayHostNotice::kSummary},
      {"no tray body", TrayHostNotice::kBody},
      {"desktop entry", fileText("data/dapplin.desktop")},
      {"dapplin man page", fileText("docs/man/dapplin.1")},
      {"dapplin-measure man page", fileText("docs/man/dapplin-measure.1")},
      {"dapplin-cache man page", fileText("docs/man/dapplin-cache.1")},
  };
  for (const Text& text : texts) {
    SCOPED_TRACE(text.where);
    // An empty text holds none of the words and would pass the search. This is also what catches a
    // file that was moved or could not be read.
    EXPECT_FALSE(text.text.empty());
    for (const char* word : kOtherSystems) {
      EXPECT_EQ(text.text.find(word), std::string::npos) << word << " in: " << text.text;
    }
  }
  // Each tooltip is the name, a middle dot between spaces, and the state.
  for (const char* tip : {StatusMenu::kTrustedToolTip, StatusMenu::kPausedToolTip,
                          StatusMenu::kUntrustedToolTip, StatusMenu::kNoRoomToolTip}) {
    // Searching backwards from position 0 can match only at the very start, so this gives 0 for
    // the right prefix and npos for anything else, without scanning the rest.
    EXPECT_EQ(std::string(tip).rfind("Dapplin \u00b7 ", 0), 0u) << tip;
  }
}

}  // namespace
}  // namespace dapplin
