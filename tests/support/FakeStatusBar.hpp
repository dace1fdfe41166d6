#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/headless/HeadlessStatusBar.hpp"
#include "tests/support/CallLog.hpp"

namespace dapplin::testing {

// The headless status bar with every call recorded in a CallLog: it keeps what it made (as
// HeadlessStatusBar does), so a test can look at the items' state, open the menu as the
// user would and choose an item, and read the calls in the order the shell made them.
class FakeMenuItem final : public HeadlessStatusBar::Item {
 public:
  FakeMenuItem(CallLog& log, std::string title, std::string action, std::string keyEquivalent,
               bool separator);

  void setTitle(const std::string& title) override;
  void setTarget(std::weak_ptr<MenuTarget> target) override;
  void setHidden(bool hidden) override;
  void setState(bool on) override;
  bool choose() override;

 private:
  CallLog& log;
  std::string name() const;
};

class FakeMenu final : public HeadlessStatusBar::ItemMenu {
 public:
  FakeMenu(CallLog& log, std::string title) : ItemMenu(std::move(title)), log(log) {}

  void setDelegate(std::weak_ptr<MenuDelegate> delegate) override;
  // Takes only FakeMenuItems.
  void addItem(std::shared_ptr<MenuItem> item) override;
  std::vector<std::string> open() override;
  // The item titled `title`; fails the test when there is none.
  FakeMenuItem& item(const std::string& title);

 private:
  CallLog& log;
};

class FakeStatusBarButton final : public HeadlessStatusBar::Button {
 public:
  explicit FakeStatusBarButton(CallLog& log) : log(log) {}

  void setImage(const std::optional<SymbolImage>& value) override;
  void setToolTip(const std::string& text) override;
  void setAccessibilityLabel(const std::string& text) override;

 private:
  CallLog& log;
};

class FakeStatusItem final : public HeadlessStatusBar::Status {
 public:
  FakeStatusItem(CallLog& log, StatusItemLength length);

  // Takes only FakeMenus.
  void setMenu(std::shared_ptr<Menu> value) override;
  // The menu, as the kind this status bar makes; null when it has none.
  std::shared_ptr<FakeMenu> fakeMenu() const { return std::static_pointer_cast<FakeMenu>(menu); }

  FakeStatusBarButton& fakeButton;

 private:
  CallLog& log;
};

class FakeStatusBar final : public HeadlessStatusBar {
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

 private:
  CallLog& log;
};

}  // namespace dapplin::testing
