#include "Dapplin/app/StatusMenu.hpp"

namespace dapplin {

StatusMenu::StatusMenu(bool paused)
    : items{
          {kPermissionTitle, kShowPermissionHelp, false, false},
          {paused ? kResumeTitle : kPauseTitle, kTogglePause, false, false},
          {kRefreshTitle, kRefresh, false, false},
          {"", "", true, false},
          {kQuitTitle, kQuit, false, false},
      },
      tip(kTrustedToolTip) {}

void StatusMenu::showTrust(bool trusted) {
  items[kPermissionIndex].hidden = trusted;
  tip = trusted ? kTrustedToolTip : kUntrustedToolTip;
}

void StatusMenu::showPaused(bool paused) {
  items[kPauseIndex].title = paused ? kResumeTitle : kPauseTitle;
}

std::vector<std::string> StatusMenu::visibleTitles() const {
  std::vector<std::string> titles;
  for (const Entry& entry : items) {
    if (!entry.hidden) titles.push_back(entry.separator ? "-" : entry.title);
  }
  return titles;
}

}  // namespace dapplin
