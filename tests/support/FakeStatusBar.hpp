#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/StatusBar.hpp"
#include "tests/support/CallLog.hpp"

namespace dapplin::testing {

// A status bar that records every call in a CallLog and keeps what it made, so a test can
// look at the items' state, open the menu as the user would and choose an item.
class FakeMenuItem final : public MenuItem {
 public:
  FakeMenuItem(CallLog& log, std::string title, std::string action, std::string keyEquivalent,
               bool separator);

  void setTitle(const std::string& title) override;
  void setTarget(std::weak_ptr<MenuTarget> target) override;
  void setHidden(bool hidden) override;
  void setState(bool on) override;

  // The user chooses the item: its action goes to its target, if the target still exists.
  // False when nothing received it.
  bool choose();

  std::string title;
  std::string action;
  std::string keyEquivalent;
  bool separator;
  bool hidden = false;
  bool on = false;
  std::weak_ptr<MenuTarget> target;

 private:
  CallLog& log;
  std::string name() const;
};

class FakeMenu final : public Menu {
 public:
  FakeMenu(CallLog& log, std::string title) : title(std::move(title)), log(log) {}

  void setDelegate(std::weak_ptr<MenuDelegate> delegate) override;
  void addItem(std::shared_ptr<MenuItem> item) override;

  // The user opens the menu: the delegate hears of it first. Returns the titles shown then,
  // "-" for a separator.
  std::vector<std::string> open();
  // The titles of the items not hidden, "-" for a separator, without opening the menu.
  std::vector<std::string> visibleTitles() const;
  // The item titled `title`; fails the test when there is none.
  FakeMenuItem& item(const std::string& title);

  std::string title;
  std::weak_ptr<MenuDelegate> delegate;
  std::vector<std::shared_ptr<FakeMenuItem>> items;

 private:
  CallLog& log;
};

class FakeStatusBarButton final : public StatusBarButton {
 public:
  explicit FakeStatusBarButton(CallLog& log) : log(log) {}

  void setImage(const std::optional<SymbolImage>& value) override;
  void setToolTip(const std::string& text) override;
  void setAccessibilityLabel(const std::string& text) override;

  std::optional<SymbolImage> image;
  std::string toolTip;
  std::string accessibilityLabel;

 private:
  CallLog& log;
};

class FakeStatusItem final : public StatusItem {
 public:
  FakeStatusItem(CallLog& log, StatusItemLength length)
      : length(length), fakeButton(log), log(log) {}

  StatusBarButton& button() override { return fakeButton; }
  void setMenu(std::shared_ptr<Menu> value) override;

  StatusItemLength length;
  FakeStatusBarButton fakeButton;
  std::shared_ptr<FakeMenu> menu;

 private:
  CallLog& log;
};

class FakeStatusBar final : public StatusBar {
 public:
  explicit FakeStatusBar(CallLog& log) : log(log) {}

  std::shared_ptr<StatusItem> statusItemWithLength(StatusItemLength length) override;
  std::shared_ptr<Menu> makeMenu(const std::string& title) override;
  std::shared_ptr<MenuItem> makeMenuItem(const std::string& title, const std::string& action,
                                         const std::string& keyEquivalent) override;
  std::shared_ptr<MenuItem> separatorItem() override;

  // The only status item; fails the test when there is not exactly one.
  FakeStatusItem& item();
  // Its menu; fails the test when it has none.
  FakeMenu& menu();

  std::vector<std::shared_ptr<FakeStatusItem>> statusItems;

 private:
  CallLog& log;
};

}  // namespace dapplin::testing
