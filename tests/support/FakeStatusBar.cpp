/*
 * Writes a log entry for each overridden call and then hands the call to the headless base class,
 * which holds the state. The entry comes first, so anything the base call sets off is logged after
 * its cause. The bar's factories make only the fake kinds, and addItem and setMenu refuse other
 * kinds, which is what the static downcasts in the lookups rest on. The objects share one CallLog
 * by reference, so the log must outlive them.
 */
#include "tests/support/FakeStatusBar.hpp"

#include <stdexcept>

namespace dapplin::testing {

FakeMenuItem::FakeMenuItem(CallLog& log, std::string title, std::string action,
                           std::string keyEquivalent, bool separator)
    : Item(std::move(title), std::move(action), std::move(keyEquivalent), separator), log(log) {}

// Built from the present title at each call, so later entries follow a renamed item.
std::string FakeMenuItem::name() const { return separator ? "item(-)" : "item(" + title + ")"; }

void FakeMenuItem::setTitle(const std::string& value) {
  // Logged before the title changes: renaming Open to Close gives item(Open).setTitle(Close).
  log.add(name() + ".setTitle(" + value + ")");
  Item::setTitle(value);
}

void FakeMenuItem::setTarget(std::weak_ptr<MenuTarget> value) {
  // The entry tells that a target was set, not which one.
  log.add(name() + ".setTarget");
  Item::setTarget(std::move(value));
}

void FakeMenuItem::setHidden(bool value) {
  log.add(name() + (value ? ".setHidden(true)" : ".setHidden(false)"));
  Item::setHidden(value);
}

void FakeMenuItem::setState(bool value) {
  log.add(name() + (value ? ".setState(on)" : ".setState(off)"));
  Item::setState(value);
}

bool FakeMenuItem::choose() {
  // Logged whatever the base answers, and ahead of any calls the choice leads to.
  log.add(name() + ".choose");
  return Item::choose();
}

void FakeMenu::setDelegate(std::weak_ptr<MenuDelegate> value) {
  log.add("menu.setDelegate");
  ItemMenu::setDelegate(std::move(value));
}

void FakeMenu::addItem(std::shared_ptr<MenuItem> item) {
  // The cast gives null for a foreign item and for a null one, so both throw before anything is
  // logged or added.
  auto fake = std::dynamic_pointer_cast<FakeMenuItem>(item);
  if (!fake) throw std::logic_error("FakeMenu takes only FakeMenuItems");
  log.add(fake->separator ? "menu.addItem(-)" : "menu.addItem(" + fake->title + ")");
  ItemMenu::addItem(std::move(fake));
}

std::vector<std::string> FakeMenu::open() {
  log.add("menu.open");
  return ItemMenu::open();
}

FakeMenuItem& FakeMenu::item(const std::string& wanted) {
  for (const auto& item : items) {
    // The first match in menu order wins. Separators are passed over, so an empty title cannot
    // find one. The menu keeps ownership of the item returned.
    if (!item->separator && item->title == wanted) return static_cast<FakeMenuItem&>(*item);
  }
  throw std::logic_error("no menu item titled " + wanted);
}

void FakeStatusBarButton::setImage(const std::optional<SymbolImage>& value) {
  // A template image named folder logs button.setImage(folder, template).
  log.add(value ? "button.setImage(" + value->name + (value->isTemplate ? ", template)" : ")")
                : "button.setImage(none)");
  Button::setImage(value);
}

void FakeStatusBarButton::setToolTip(const std::string& text) {
  log.add("button.setToolTip(" + text + ")");
  Button::setToolTip(text);
}

void FakeStatusBarButton::setAccessibilityLabel(const std::string& text) {
  log.add("button.setAccessibilityLabel(" + text + ")");
  Button::setAccessibilityLabel(text);
}

FakeStatusItem::FakeStatusItem(CallLog& log, StatusItemLength length)
    : Status(length, std::make_unique<FakeStatusBarButton>(log)),
      fakeButton(static_cast<FakeStatusBarButton&>(*statusButton)),
      log(log) {}

void FakeStatusItem::setMenu(std::shared_ptr<Menu> value) {
  auto fake = std::dynamic_pointer_cast<FakeMenu>(value);
  // A null menu is refused too, so this call cannot take a menu away.
  if (!fake) throw std::logic_error("FakeStatusItem takes only FakeMenus");
  log.add("statusItem.setMenu(" + fake->title + ")");
  Status::setMenu(std::move(fake));
}

std::shared_ptr<StatusItem> FakeStatusBar::statusItemWithLength(StatusItemLength length) {
  log.add(std::string("statusBar.statusItemWithLength(") +
          (length == StatusItemLength::square ? "square" : "?") + ")");
  return keep(std::make_shared<FakeStatusItem>(log, length));
}

std::shared_ptr<Menu> FakeStatusBar::makeMenu(const std::string& title) {
  log.add("statusBar.makeMenu(" + title + ")");
  return std::make_shared<FakeMenu>(log, title);
}

std::shared_ptr<MenuItem> FakeStatusBar::makeMenuItem(const std::string& title,
                                                      const std::string& action,
                                                      const std::string& keyEquivalent) {
  // The quotes keep an empty key equivalent visible as "".
  log.add("statusBar.makeMenuItem(" + title + ", " + action + ", \"" + keyEquivalent + "\")");
  return std::make_shared<FakeMenuItem>(log, title, action, keyEquivalent, false);
}

std::shared_ptr<MenuItem> FakeStatusBar::separatorItem() {
  log.add("statusBar.separatorItem");
  return std::make_shared<FakeMenuItem>(log, "", "", "", true);
}

FakeStatusItem& FakeStatusBar::item() {
  // Tests that use this need exactly one status item; with two, the message reads "2 status items,
  // not one".
  if (statusItems.size() != 1) {
    throw std::logic_error(std::to_string(statusItems.size()) + " status items, not one");
  }
  return static_cast<FakeStatusItem&>(*statusItems.front());
}

FakeMenu& FakeStatusBar::menu() {
  FakeStatusItem& only = item();
  if (!only.menu) throw std::logic_error("the status item has no menu");
  return static_cast<FakeMenu&>(*only.menu);
}

}  // namespace dapplin::testing
