#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Alert.hpp"
#include "Dapplin/platform/LoginItem.hpp"
#include "Dapplin/platform/StatusBar.hpp"
#include "Dapplin/platform/SystemSymbols.hpp"
#include "Dapplin/platform/UrlOpener.hpp"

namespace dapplin {

// The desktop services of the application shell for a run without a desktop (the headless
// demo): they keep what the shell asks for so the program can print it, and act where an
// action has a meaning without a screen; the application object is the LoopApplication of
// the desktop program. Main thread only.

// A status bar without a bar: it keeps the one status item, its button's settings and its
// menu, whose items can be listed and chosen as a user would.
class HeadlessStatusBar final : public StatusBar {
 public:
  struct Item;

  std::shared_ptr<StatusItem> statusItemWithLength(StatusItemLength length) override;
  std::shared_ptr<Menu> makeMenu(const std::string& title) override;
  std::shared_ptr<MenuItem> makeMenuItem(const std::string& title, const std::string& action,
                                         const std::string& keyEquivalent) override;
  std::shared_ptr<MenuItem> separatorItem() override;

  // The titles the menu shows when it opens now ("-" for a separator); empty when there is
  // no status item with a menu. Opening tells the menu's delegate first, as a click would.
  std::vector<std::string> openMenu();
  // The button's tooltip and image name; empty when there is no status item.
  std::string toolTip() const;
  std::string imageName() const;
  // Chooses the shown item whose action is `action`; false when there is none or nothing
  // received it.
  bool choose(const std::string& action);

 private:
  class HeadlessMenu;
  class HeadlessStatusItem;
  std::shared_ptr<HeadlessStatusItem> item;
};

// Alerts that no one can answer: each is written to standard error and ends as dismissed
// without a button.
class HeadlessAlerts final : public Alerts {
 public:
  std::unique_ptr<Alert> makeAlert() override;
};

// Knows the symbols the shell asks for: the folder, and its paused and attention forms.
class HeadlessSymbols final : public SystemSymbols {
 public:
  std::optional<SymbolImage> imageWithSystemSymbolName(
      const std::string& name, const std::string& accessibilityDescription) override;
};

// Starting at login as a value in memory, so that a run without a desktop leaves no
// autostart entry behind.
class InMemoryLoginItem final : public LoginItem {
 public:
  bool isEnabled() override { return enabled; }
  FolderResult<Done> setEnabled(bool value) override {
    enabled = value;
    return Done{};
  }

 private:
  bool enabled = false;
};

// Writes each location to standard error instead of opening it.
class PrintingUrlOpener final : public UrlOpener {
 public:
  bool openURL(const std::string& url) override;
};

}  // namespace dapplin
