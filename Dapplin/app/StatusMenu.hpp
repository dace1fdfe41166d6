#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dapplin {

// The content of the status item's menu and button, apart from any desktop: the five
// entries in order, which of them shows, the pause entry's title and the button's tooltip.
// The delegate renders it onto the status item; the model changes only when told, so a
// title that depends on state is brought up to date by the caller at the moment it chooses
// (the pause title when the menu opens, not when the pause flag flips).
class StatusMenu {
 public:
  struct Entry {
    std::string title;   // empty for the separator
    std::string action;  // the delegate's operation it runs; empty for the separator
    bool separator = false;
    bool hidden = false;
    bool operator==(const Entry&) const = default;
  };

  static constexpr const char* kMenuTitle = "Dapplin";
  static constexpr const char* kAccessibilityLabel = "Dapplin";
  static constexpr const char* kSymbolName = "folder";
  static constexpr const char* kPermissionTitle = "Accessibility Permission Required\u2026";
  static constexpr const char* kPauseTitle = "Pause Folder Sizes";
  static constexpr const char* kResumeTitle = "Resume Folder Sizes";
  static constexpr const char* kRefreshTitle = "Refresh Folder Sizes";
  static constexpr const char* kQuitTitle = "Quit Dapplin";
  static constexpr const char* kTrustedToolTip = "Dapplin \u00b7 Finder folder sizes";
  static constexpr const char* kUntrustedToolTip =
      "Dapplin \u00b7 Accessibility permission required";

  static constexpr const char* kShowPermissionHelp = "showPermissionHelp";
  static constexpr const char* kTogglePause = "togglePause";
  static constexpr const char* kRefresh = "refresh";
  static constexpr const char* kQuit = "quit";

  static constexpr std::size_t kPermissionIndex = 0;
  static constexpr std::size_t kPauseIndex = 1;

  // The entries as first built: every one shown, the pause title as `paused` says, and the
  // tooltip of the trusted state until the trust is first known.
  explicit StatusMenu(bool paused);

  const std::vector<Entry>& entries() const { return items; }
  const Entry& permissionEntry() const { return items[kPermissionIndex]; }
  const Entry& pauseEntry() const { return items[kPauseIndex]; }
  const std::string& toolTip() const { return tip; }

  // Hides the permission entry when trusted, shows it when not, and sets the tooltip.
  void showTrust(bool trusted);
  // Titles the pause entry "Resume Folder Sizes" when paused, "Pause Folder Sizes" when not.
  void showPaused(bool paused);

 private:
  std::vector<Entry> items;
  std::string tip;
};

}  // namespace dapplin
