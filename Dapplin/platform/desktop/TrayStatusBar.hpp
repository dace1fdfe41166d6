#pragma once

#include <memory>
#include <string>

#include "Dapplin/platform/StatusBar.hpp"
#include "Dapplin/platform/SystemSymbols.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace dapplin {

// The status bar of a Linux desktop: each status item is a StatusNotifierItem on the session
// bus, registered with the panel's StatusNotifierWatcher (again whenever a panel starts), and
// its menu is exported with the DBusMenu protocol. The panel asks the menu's layout before it
// shows it (AboutToShow), which is when the menu's delegate hears menuWillOpen, so titles
// and visibility are brought up to date at the moment the user opens the menu; choosing an
// item (a "clicked" event) sends its action to its target; an item given a state shows a
// check mark. The button's image is a themed icon name, with the folder to find it in
// (IconThemePath) for a program installed where the panel's icon theme does not look; its
// tooltip the item's ToolTip, its accessibility label the item's Title.
// Main thread only; bus calls arrive in the GLib main loop.
class TrayStatusBar final : public StatusBar {
 public:
  // On `connection` (the session bus when null); absent items when no bus can be reached.
  // `iconThemePath` is an icon theme folder that holds the items' icons (PREFIX/share/icons),
  // or empty to leave them to the panel's own theme.
  explicit TrayStatusBar(GDBusConnection* connection = nullptr, std::string iconThemePath = {});
  ~TrayStatusBar() override;

  std::shared_ptr<StatusItem> statusItemWithLength(StatusItemLength length) override;
  std::shared_ptr<Menu> makeMenu(const std::string& title) override;
  std::shared_ptr<MenuItem> makeMenuItem(const std::string& title, const std::string& action,
                                         const std::string& keyEquivalent) override;
  std::shared_ptr<MenuItem> separatorItem() override;

  // The bus name the items are registered under ("org.kde.StatusNotifierItem-PID-N").
  static std::string busNameFor(int item);

  // True when a panel shows tray items now: a StatusNotifierWatcher runs and says that a
  // host (a panel) registered with it. Asks the watcher, waiting two seconds at most.
  bool hasHost() const;

  class TrayMenu;
  class TrayMenuItem;
  class TrayItem;

 private:
  GDBusConnection* bus = nullptr;
  std::string iconThemePath;
  int items = 0;
};

// The program's symbols as themed icons installed with the program in the hicolor theme:
// "folder" is its folder icon, "folder.paused" the same with a pause sign, and
// "folder.attention" with an exclamation mark.
class ThemedSymbols final : public SystemSymbols {
 public:
  static constexpr const char* kIconName = "dapplin-symbolic";
  static constexpr const char* kPausedIconName = "dapplin-paused-symbolic";
  static constexpr const char* kAttentionIconName = "dapplin-attention-symbolic";
  std::optional<SymbolImage> imageWithSystemSymbolName(
      const std::string& name, const std::string& accessibilityDescription) override;
};

// The icon theme folder installed beside the running program (PREFIX/share/icons for
// PREFIX/bin/dapplin) when it holds the program's icon; empty otherwise (a build folder).
std::string installedIconFolder();

}  // namespace dapplin
