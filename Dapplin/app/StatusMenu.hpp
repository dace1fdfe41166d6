#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dapplin {

// The content of the status item's menu and button, apart from any desktop: the six
// entries in order, which of them shows, the pause entry's title, the login entry's check
// mark, and the button's tooltip and symbol. The delegate renders it onto the status item;
// the model changes only when told, so a title that depends on state is brought up to date
// by the caller at the moment it chooses (the pause title when the menu opens, not when the
// pause flag flips).
//
// The button says which of three states the program is in, each with its own symbol and
// tooltip: accessibility is off (the file managers cannot be read), the folder sizes are
// paused, or they are shown. "Start at Login" and the states' symbols are this desktop's
// additions: a tray program is started by the session, not by a system that keeps a list
// of login items for it.
class StatusMenu {
 public:
  struct Entry {
    std::string title;   // empty for the separator
    std::string action;  // the delegate's operation it runs; empty for the separator
    bool separator = false;
    bool hidden = false;
    bool checked = false;  // shows a check mark
    bool operator==(const Entry&) const = default;
  };

  static constexpr const char* kMenuTitle = "Dapplin";
  static constexpr const char* kAccessibilityLabel = "Dapplin";
  static constexpr const char* kSymbolName = "folder";
  static constexpr const char* kPausedSymbolName = "folder.paused";
  static constexpr const char* kUntrustedSymbolName = "folder.attention";
  static constexpr const char* kPermissionTitle = "Accessibility Permission Required\u2026";
  static constexpr const char* kPauseTitle = "Pause Folder Sizes";
  static constexpr const char* kResumeTitle = "Resume Folder Sizes";
  static constexpr const char* kRefreshTitle = "Refresh Folder Sizes";
  static constexpr const char* kStartAtLoginTitle = "Start at Login";
  static constexpr const char* kQuitTitle = "Quit Dapplin";
  static constexpr const char* kTrustedToolTip = "Dapplin \u00b7 Folder sizes in the file manager";
  static constexpr const char* kPausedToolTip = "Dapplin \u00b7 Folder sizes paused";
  static constexpr const char* kUntrustedToolTip =
      "Dapplin \u00b7 Accessibility permission required";
  static constexpr const char* kNoRoomToolTip = "Dapplin \u00b7 widen the Name column to see sizes";

  static constexpr const char* kShowPermissionHelp = "showPermissionHelp";
  static constexpr const char* kTogglePause = "togglePause";
  static constexpr const char* kRefresh = "refresh";
  static constexpr const char* kToggleStartAtLogin = "toggleStartAtLogin";
  static constexpr const char* kQuit = "quit";

  static constexpr std::size_t kPermissionIndex = 0;
  static constexpr std::size_t kPauseIndex = 1;
  static constexpr std::size_t kStartAtLoginIndex = 3;

  // The entries as first built: every one shown, the pause title and the button as
  // `paused` says, the login entry unchecked, and the button as trusted until the trust is
  // first known.
  explicit StatusMenu(bool paused);

  const std::vector<Entry>& entries() const { return items; }
  const Entry& permissionEntry() const { return items[kPermissionIndex]; }
  const Entry& pauseEntry() const { return items[kPauseIndex]; }
  const Entry& startAtLoginEntry() const { return items[kStartAtLoginIndex]; }
  // Untrusted first, since nothing is measured then, paused or not; then paused; then
  // why nothing shows beside the names.
  std::string toolTip() const;
  std::string symbolName() const;

  // Hides the permission entry when trusted, shows it when not; the button follows.
  void showTrust(bool trusted);
  // Titles the pause entry "Resume Folder Sizes" when paused, "Pause Folder Sizes" when not.
  void showPaused(bool paused);
  // The button says whether the folder sizes are paused.
  void showPausedStatus(bool paused);
  // The button says, while `noRoom`, that the rows shown have no room for a label.
  void showNoRoom(bool noRoom);
  // Checks the login entry when the next login starts the program.
  void showStartAtLogin(bool enabled);

 private:
  std::vector<Entry> items;
  bool trusted = true;
  bool paused;
  bool noRoom = false;
};

}  // namespace dapplin
