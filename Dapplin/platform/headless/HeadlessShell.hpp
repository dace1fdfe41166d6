#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Alert.hpp"
#include "Dapplin/platform/LoginItem.hpp"
#include "Dapplin/platform/SystemSymbols.hpp"
#include "Dapplin/platform/UrlOpener.hpp"

namespace dapplin {

// The desktop services of the application shell for a run without a desktop (the headless
// demo): they keep what the shell asks for so the program can print it, and act where an
// action has a meaning without a screen. Its application object is the desktop program's
// LoopApplication, its status bar HeadlessStatusBar, its screens SimulatedScreens. Main
// thread only.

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

}  // namespace dapplin
