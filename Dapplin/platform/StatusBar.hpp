#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Dapplin/platform/SystemSymbols.hpp"

namespace dapplin {

class Menu;

// Receives a menu item's action, named by the action's string ("togglePause"). Items hold
// their target weakly.
class MenuTarget {
 public:
  MenuTarget() = default;
  MenuTarget(const MenuTarget&) = delete;
  MenuTarget& operator=(const MenuTarget&) = delete;
  virtual ~MenuTarget() = default;

  virtual void performAction(const std::string& action) = 0;
};

// Hears about a menu's life. Menus hold their delegate weakly.
class MenuDelegate {
 public:
  MenuDelegate() = default;
  MenuDelegate(const MenuDelegate&) = delete;
  MenuDelegate& operator=(const MenuDelegate&) = delete;
  virtual ~MenuDelegate() = default;

  // The menu is about to show; changes made now are what the user sees this time.
  virtual void menuWillOpen(Menu& menu) = 0;
};

// One entry of a menu: a titled command or a separator line.
class MenuItem {
 public:
  MenuItem() = default;
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;
  virtual ~MenuItem() = default;

  virtual void setTitle(const std::string& title) = 0;
  // Choosing the item sends its action to the target, when the target still exists.
  virtual void setTarget(std::weak_ptr<MenuTarget> target) = 0;
  // A hidden item stays in the menu, in its place, but is not shown.
  virtual void setHidden(bool hidden) = 0;
  // An item that is switched on or off ("Start at Login") shows a check mark while on;
  // items are off when made.
  virtual void setState(bool on) = 0;
};

// A list of items, shown in the order they were added.
class Menu {
 public:
  Menu() = default;
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;
  virtual ~Menu() = default;

  virtual void setDelegate(std::weak_ptr<MenuDelegate> delegate) = 0;
  virtual void addItem(std::shared_ptr<MenuItem> item) = 0;
};

// The clickable part of a status item.
class StatusBarButton {
 public:
  StatusBarButton() = default;
  StatusBarButton(const StatusBarButton&) = delete;
  StatusBarButton& operator=(const StatusBarButton&) = delete;
  virtual ~StatusBarButton() = default;

  // Absent leaves the button without an image.
  virtual void setImage(const std::optional<SymbolImage>& image) = 0;
  virtual void setToolTip(const std::string& text) = 0;
  // What a screen reader says for the button.
  virtual void setAccessibilityLabel(const std::string& text) = 0;
};

// One item in the status bar, shown for as long as the object lives.
class StatusItem {
 public:
  StatusItem() = default;
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;
  virtual ~StatusItem() = default;

  virtual StatusBarButton& button() = 0;
  // The menu shown when the user clicks the button.
  virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
};

// How wide a status item is. The program asks for one kind only.
enum class StatusItemLength {
  square,  // as wide as the bar is tall
};

// The system status bar, and the menus shown from it. Real: StatusNotifierItem tray items
// with DBusMenu menus (platform/desktop/TrayStatusBar); HeadlessStatusBar
// (platform/headless) keeps its items without a bar, for the headless demo and, recording
// every call, for tests, whose menus can be opened and whose items chosen. Main thread only.
class StatusBar {
 public:
  StatusBar() = default;
  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;
  virtual ~StatusBar() = default;

  // A new item in the bar, of that width.
  virtual std::shared_ptr<StatusItem> statusItemWithLength(StatusItemLength length) = 0;
  virtual std::shared_ptr<Menu> makeMenu(const std::string& title) = 0;
  // A command item, shown and without a target. An empty key equivalent gives the item no
  // keyboard shortcut.
  virtual std::shared_ptr<MenuItem> makeMenuItem(const std::string& title,
                                                 const std::string& action,
                                                 const std::string& keyEquivalent) = 0;
  virtual std::shared_ptr<MenuItem> separatorItem() = 0;
};

}  // namespace dapplin
