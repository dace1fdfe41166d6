#include "Dapplin/platform/headless/HeadlessShell.hpp"

#include <cstdio>
#include <utility>

namespace dapplin {

// ---- Status bar ----------------------------------------------------------------------------

struct HeadlessStatusBar::Item final : MenuItem {
  Item(std::string title, std::string action, bool separator)
      : title(std::move(title)), action(std::move(action)), separator(separator) {}
  void setTitle(const std::string& value) override { title = value; }
  void setTarget(std::weak_ptr<MenuTarget> value) override { target = std::move(value); }
  void setHidden(bool value) override { hidden = value; }
  void setState(bool value) override { on = value; }

  std::string title;
  std::string action;
  bool separator;
  bool hidden = false;
  bool on = false;
  std::weak_ptr<MenuTarget> target;
};

class HeadlessStatusBar::HeadlessMenu final : public Menu {
 public:
  void setDelegate(std::weak_ptr<MenuDelegate> value) override { delegate = std::move(value); }
  void addItem(std::shared_ptr<MenuItem> item) override {
    if (auto mine = std::dynamic_pointer_cast<Item>(item)) items.push_back(std::move(mine));
  }

  std::weak_ptr<MenuDelegate> delegate;
  std::vector<std::shared_ptr<Item>> items;
};

class HeadlessStatusBar::HeadlessStatusItem final : public StatusItem {
 public:
  class Button final : public StatusBarButton {
   public:
    void setImage(const std::optional<SymbolImage>& value) override { image = value; }
    void setToolTip(const std::string& text) override { toolTip = text; }
    void setAccessibilityLabel(const std::string& text) override { label = text; }

    std::optional<SymbolImage> image;
    std::string toolTip;
    std::string label;
  };

  StatusBarButton& button() override { return statusButton; }
  void setMenu(std::shared_ptr<Menu> value) override {
    menu = std::dynamic_pointer_cast<HeadlessMenu>(value);
  }

  Button statusButton;
  std::shared_ptr<HeadlessMenu> menu;
};

std::shared_ptr<StatusItem> HeadlessStatusBar::statusItemWithLength(StatusItemLength) {
  item = std::make_shared<HeadlessStatusItem>();
  return item;
}

std::shared_ptr<Menu> HeadlessStatusBar::makeMenu(const std::string&) {
  return std::make_shared<HeadlessMenu>();
}

std::shared_ptr<MenuItem> HeadlessStatusBar::makeMenuItem(const std::string& title,
                                                          const std::string& action,
                                                          const std::string&) {
  return std::make_shared<Item>(title, action, false);
}

std::shared_ptr<MenuItem> HeadlessStatusBar::separatorItem() {
  return std::make_shared<Item>("", "", true);
}

std::vector<std::string> HeadlessStatusBar::openMenu() {
  std::vector<std::string> titles;
  if (!item || !item->menu) return titles;
  const std::shared_ptr<HeadlessMenu> menu = item->menu;
  if (auto delegate = menu->delegate.lock()) delegate->menuWillOpen(*menu);
  for (const auto& entry : menu->items) {
    if (!entry->hidden) titles.push_back(entry->separator ? "-" : entry->title);
  }
  return titles;
}

std::string HeadlessStatusBar::toolTip() const {
  return item ? item->statusButton.toolTip : std::string();
}

std::string HeadlessStatusBar::imageName() const {
  return item && item->statusButton.image ? item->statusButton.image->name : std::string();
}

bool HeadlessStatusBar::choose(const std::string& action) {
  if (!item || !item->menu) return false;
  for (const auto& entry : item->menu->items) {
    if (entry->hidden || entry->separator || entry->action != action) continue;
    auto target = entry->target.lock();
    if (!target) return false;
    target->performAction(action);
    return true;
  }
  return false;
}

// ---- Alerts, symbols, locations --------------------------------------------------------------

namespace {

class HeadlessAlert final : public Alert {
 public:
  void setMessageText(const std::string& text) override { message = text; }
  void setInformativeText(const std::string& text) override { information = text; }
  void addButtonWithTitle(const std::string&) override {}
  ModalResponse runModal() override {
    std::fprintf(stderr, "%s\n%s\n", message.c_str(), information.c_str());
    return std::nullopt;  // no button: the alert was dismissed
  }

 private:
  std::string message;
  std::string information;
};

}  // namespace

std::unique_ptr<Alert> HeadlessAlerts::makeAlert() { return std::make_unique<HeadlessAlert>(); }

std::optional<SymbolImage> HeadlessSymbols::imageWithSystemSymbolName(
    const std::string& name, const std::string& accessibilityDescription) {
  if (name != "folder" && name != "folder.paused" && name != "folder.attention") {
    return std::nullopt;
  }
  return SymbolImage{name, accessibilityDescription, false};
}

bool PrintingUrlOpener::openURL(const std::string& url) {
  if (url.empty()) return false;
  std::fprintf(stderr, "open %s\n", url.c_str());
  return true;
}

}  // namespace dapplin
