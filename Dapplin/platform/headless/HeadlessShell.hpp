#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Alert.hpp"
#include "Dapplin/platform/Application.hpp"
#include "Dapplin/platform/LoginItem.hpp"
#include "Dapplin/platform/Screens.hpp"
#include "Dapplin/platform/StatusBar.hpp"
#include "Dapplin/platform/SystemSymbols.hpp"
#include "Dapplin/platform/UrlOpener.hpp"

namespace dapplin {

// The desktop services of the application shell for a run without a desktop (the headless
// demo): they keep what the shell asks for so the program can print it, and act where an
// action has a meaning without a screen. Main thread only.

// The application object over a caller's event loop: `run` tells the delegate that
// launching finished and then runs the loop; `terminate` tells the delegate that the
// application will terminate and ends the loop.
class HeadlessApplication final : public Application {
 public:
  HeadlessApplication(std::function<void()> runLoop, std::function<void()> quitLoop);

  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) override;
  bool setActivationPolicy(ActivationPolicy policy) override;
  void run() override;
  void terminate() override;
  void activate() override {}

 private:
  std::function<void()> runLoop;
  std::function<void()> quitLoop;
  std::weak_ptr<ApplicationDelegate> delegate;
  bool ended = false;
};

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
  FolderResult<void> setEnabled(bool value) override {
    enabled = value;
    return {};
  }

 private:
  bool enabled = false;
};

// Writes each location to standard error instead of opening it.
class PrintingUrlOpener final : public UrlOpener {
 public:
  bool openURL(const std::string& url) override;
};

// One screen of a fixed size, the primary one.
class SimulatedScreens final : public Screens {
 public:
  explicit SimulatedScreens(Size size = Size{1440, 900}) : size(size) {}
  std::optional<Rect> primaryScreenFrame() const override {
    return Rect{0, 0, size.width, size.height};
  }

 private:
  Size size;
};

}  // namespace dapplin
