/*
 * Keeps the entries and three flags, from which the tooltip and symbol are worked out at each
 * call; the show methods change only this state, and the caller then renders it.
 */
#include "Dapplin/app/StatusMenu.hpp"

namespace dapplin {

// The order must match kPermissionIndex 0, kPauseIndex 1 and kStartAtLoginIndex 3, since the show
// methods write by position.
StatusMenu::StatusMenu(bool paused)
    : items{
          {kPermissionTitle, kShowPermissionHelp, false, false},
          {paused ? kResumeTitle : kPauseTitle, kTogglePause, false, false},
          {kRefreshTitle, kRefresh, false, false},
          {kStartAtLoginTitle, kToggleStartAtLogin, false, false},
          {"", "", true, false},
          {kQuitTitle, kQuit, false, false},
      },
      paused(paused) {}

std::string StatusMenu::toolTip() const {
  if (!trusted) return kUntrustedToolTip;
  if (paused) return kPausedToolTip;
  return noRoom ? kNoRoomToolTip : kTrustedToolTip;
}

// Lack of room changes the tooltip only, never the symbol.
std::string StatusMenu::symbolName() const {
  return !trusted ? kUntrustedSymbolName : paused ? kPausedSymbolName : kSymbolName;
}

void StatusMenu::showTrust(bool value) {
  trusted = value;
  items[kPermissionIndex].hidden = value;
}

void StatusMenu::showPaused(bool value) {
  items[kPauseIndex].title = value ? kResumeTitle : kPauseTitle;
}

void StatusMenu::showPausedStatus(bool value) { paused = value; }

void StatusMenu::showNoRoom(bool value) { noRoom = value; }

void StatusMenu::showStartAtLogin(bool enabled) { items[kStartAtLoginIndex].checked = enabled; }

}  // namespace dapplin
