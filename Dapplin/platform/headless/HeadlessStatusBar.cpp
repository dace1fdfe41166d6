/*
 * Models a status bar as plain objects that can be read and operated from code. The factory
 * methods make menus and items, addItem and setMenu link them, and openMenu and choose then act on
 * the status item made last. Menus refer to their delegate, and items to their target, through
 * weak pointers, so the caller must keep those receivers alive for calls to reach them.
 */
#include "Dapplin/platform/headless/HeadlessStatusBar.hpp"

#include <utility>

namespace dapplin {

HeadlessStatusBar::Item::Item(std::string title, std::string action, std::string keyEquivalent,
                              bool separator)
    : title(std::move(title)),
      action(std::move(action)),
      keyEquivalent(std::move(keyEquivalent)),
      separator(separator) {}

bool HeadlessStatusBar::Item::choose() {
  // The locked pointer keeps the target alive until performAction returns, even if the action
  // releases its last other owner.
  const std::shared_ptr<MenuTarget> receiver = target.lock();
  if (!receiver || separator) return false;
  receiver->performAction(action);
  return true;
}

void HeadlessStatusBar::ItemMenu::addItem(std::shared_ptr<MenuItem> item) {
  // The cast gives null for a null item or one of another class, and either is dropped silently.
  if (auto mine = std::dynamic_pointer_cast<Item>(item)) items.push_back(std::move(mine));
}

std::vector<std::string> HeadlessStatusBar::ItemMenu::open() {
  // The delegate runs before the titles are collected, so items it adds, hides or renames here
  // already show in the result.
  if (const std::shared_ptr<MenuDelegate> receiver = delegate.lock()) receiver->menuWillOpen(*this);
  return visibleTitles();
}

std::vector<std::string> HeadlessStatusBar::ItemMenu::visibleTitles() const {
  std::vector<std::string> titles;
  for (const auto& item : items) {
    if (!item->hidden) titles.push_back(item->separator ? "-" : item->title);
  }
  return titles;
}

// A missing button is replaced by a plain one, because button() dereferences statusButton without
// a check.
HeadlessStatusBar::Status::Status(StatusItemLength length, std::unique_ptr<Button> button)
    : length(length), statusButton(button ? std::move(button) : std::make_unique<Button>()) {}

void HeadlessStatusBar::Status::setMenu(std::shared_ptr<Menu> value) {
  // A null menu also ends up here as null, which detaches the current one.
  menu = std::dynamic_pointer_cast<ItemMenu>(value);
}

std::shared_ptr<StatusItem> HeadlessStatusBar::statusItemWithLength(StatusItemLength length) {
  return keep(std::make_shared<Status>(length));
}

std::shared_ptr<StatusItem> HeadlessStatusBar::keep(std::shared_ptr<Status> item) {
  // The list shares ownership, so the item outlives the caller's pointer, and as the newest entry
  // it becomes the one last() returns.
  statusItems.push_back(item);
  return item;
}

std::shared_ptr<Menu> HeadlessStatusBar::makeMenu(const std::string& title) {
  return std::make_shared<ItemMenu>(title);
}

std::shared_ptr<MenuItem> HeadlessStatusBar::makeMenuItem(const std::string& title,
                                                          const std::string& action,
                                                          const std::string& keyEquivalent) {
  return std::make_shared<Item>(title, action, keyEquivalent, false);
}

std::shared_ptr<MenuItem> HeadlessStatusBar::separatorItem() {
  return std::make_shared<Item>("", "", "", true);
}

std::vector<std::string> HeadlessStatusBar::openMenu() {
  const Status* item = last();
  if (!item || !item->menu) return {};
  // This copy keeps the menu alive while its delegate runs, even if the delegate gives the status
  // item another menu.
  const std::shared_ptr<ItemMenu> menu = item->menu;
  return menu->open();
}

std::string HeadlessStatusBar::toolTip() const {
  return last() ? last()->statusButton->toolTip : std::string();
}

std::string HeadlessStatusBar::imageName() const {
  const Status* item = last();
  return item && item->statusButton->image ? item->statusButton->image->name : std::string();
}

// Does not open the menu, so the delegate is not told and the hidden flags count as they stand.
bool HeadlessStatusBar::choose(const std::string& action) {
  const Status* item = last();
  if (!item || !item->menu) return false;
  for (const auto& entry : item->menu->items) {
    // With duplicate actions the first shown item decides: if its target is gone the result is
    // false, and later ones are not tried.
    if (entry->hidden || entry->separator || entry->action != action) continue;
    return entry->choose();
  }
  return false;
}

}  // namespace dapplin
