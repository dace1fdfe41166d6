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
// item (a "clicked" event) sends its action to its target. The button's image is a themed
// icon name, its tooltip the item's ToolTip, its accessibility label the item's Title.
// Main thread only; bus calls arrive in the GLib main loop.
class TrayStatusBar final : public StatusBar {
 public:
  // On `connection` (the session bus when null); absent items when no bus can be reached.
  explicit TrayStatusBar(GDBusConnection* connection = nullptr);
  ~TrayStatusBar() override;

  std::shared_ptr<StatusItem> statusItemWithLength(StatusItemLength length) override;
  std::shared_ptr<Menu> makeMenu(const std::string& title) override;
  std::shared_ptr<MenuItem> makeMenuItem(const std::string& title, const std::string& action,
                                         const std::string& keyEquivalent) override;
  std::shared_ptr<MenuItem> separatorItem() override;

  // The bus name the items are registered under ("org.kde.StatusNotifierItem-PID-N").
  static std::string busNameFor(int item);

  class TrayMenu;
  class TrayMenuItem;
  class TrayItem;

 private:
  GDBusConnection* bus = nullptr;
  int items = 0;
};

// The program's symbols as themed icons: "folder" is the folder icon installed with the
// program ("dapplin-symbolic" in the hicolor theme).
class ThemedSymbols final : public SystemSymbols {
 public:
  static constexpr const char* kIconName = "dapplin-symbolic";
  std::optional<SymbolImage> imageWithSystemSymbolName(
      const std::string& name, const std::string& accessibilityDescription) override;
};

}  // namespace dapplin
