#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/StatusBar.hpp"

namespace dapplin {

// A status bar without a bar: it keeps what the shell made of it (the status items, their
// buttons' settings, the menus and their items, in the order made) so that a run without a
// desktop can show it and choose from the menu as a user would. The headless demo uses it as
// it is; tests record every call in a subclass of each class (tests/support). Main thread
// only.
class HeadlessStatusBar : public StatusBar {
 public:
  class Item : public MenuItem {
   public:
    Item(std::string title, std::string action, std::string keyEquivalent, bool separator);

    void setTitle(const std::string& value) override { title = value; }
    void setTarget(std::weak_ptr<MenuTarget> value) override { target = std::move(value); }
    void setHidden(bool value) override { hidden = value; }
    void setState(bool value) override { on = value; }

    // The user chooses the item: its action goes to its target, if the target still exists.
    // False when nothing received it.
    virtual bool choose();

    std::string title;
    std::string action;
    std::string keyEquivalent;
    const bool separator;
    bool hidden = false;
    bool on = false;
    std::weak_ptr<MenuTarget> target;
  };

  class ItemMenu : public Menu {
   public:
    explicit ItemMenu(std::string title) : title(std::move(title)) {}

    void setDelegate(std::weak_ptr<MenuDelegate> value) override { delegate = std::move(value); }
    // Takes the items of a HeadlessStatusBar only; others are not kept.
    void addItem(std::shared_ptr<MenuItem> item) override;

    // The user opens the menu: the delegate hears of it first. Returns the titles shown then,
    // "-" for a separator.
    virtual std::vector<std::string> open();
    // The titles of the items not hidden, "-" for a separator, without opening the menu.
    std::vector<std::string> visibleTitles() const;

    std::string title;
    std::weak_ptr<MenuDelegate> delegate;
    std::vector<std::shared_ptr<Item>> items;
  };

  class Button : public StatusBarButton {
   public:
    void setImage(const std::optional<SymbolImage>& value) override { image = value; }
    void setToolTip(const std::string& text) override { toolTip = text; }
    void setAccessibilityLabel(const std::string& text) override { accessibilityLabel = text; }

    std::optional<SymbolImage> image;
    std::string toolTip;
    std::string accessibilityLabel;
  };

  class Status : public StatusItem {
   public:
    explicit Status(StatusItemLength length, std::unique_ptr<Button> button = nullptr);

    StatusBarButton& button() override { return *statusButton; }
    // Takes the menus of a HeadlessStatusBar only; another leaves the item without one.
    void setMenu(std::shared_ptr<Menu> value) override;

    const StatusItemLength length;
    const std::unique_ptr<Button> statusButton;
    std::shared_ptr<ItemMenu> menu;
  };

  std::shared_ptr<StatusItem> statusItemWithLength(StatusItemLength length) override;
  std::shared_ptr<Menu> makeMenu(const std::string& title) override;
  std::shared_ptr<MenuItem> makeMenuItem(const std::string& title, const std::string& action,
                                         const std::string& keyEquivalent) override;
  std::shared_ptr<MenuItem> separatorItem() override;

  // The titles the last status item's menu shows when it opens now ("-" for a separator);
  // empty when there is no status item with a menu. Opening tells the menu's delegate
  // first, as a click would.
  std::vector<std::string> openMenu();
  // The last status item's tooltip and image name; empty when there is no status item.
  std::string toolTip() const;
  std::string imageName() const;
  // Chooses the shown item of the last status item's menu whose action is `action`; false
  // when there is none or nothing received it.
  bool choose(const std::string& action);

  // Every status item made, in order.
  std::vector<std::shared_ptr<Status>> statusItems;

 protected:
  // Keeps `item` as made, for the subclasses that make their own kind.
  std::shared_ptr<StatusItem> keep(std::shared_ptr<Status> item);

 private:
  const Status* last() const { return statusItems.empty() ? nullptr : statusItems.back().get(); }
};

}  // namespace dapplin
