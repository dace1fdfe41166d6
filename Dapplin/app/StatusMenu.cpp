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

}  // namespace dapplin
