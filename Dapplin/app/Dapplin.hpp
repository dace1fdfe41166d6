#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dapplin/FinderControl.hpp"
#include "Dapplin/app/StatusMenu.hpp"
#include "Dapplin/platform/AccessibilityTrust.hpp"
#include "Dapplin/platform/Alert.hpp"
#include "Dapplin/platform/Application.hpp"
#include "Dapplin/platform/BundleInfo.hpp"
#include "Dapplin/platform/Defaults.hpp"
#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/LoginItem.hpp"
#include "Dapplin/platform/StatusBar.hpp"
#include "Dapplin/platform/SystemSymbols.hpp"
#include "Dapplin/platform/UrlOpener.hpp"

namespace dapplin {

// The desktop services the shell works through. They outlive the delegate.
struct ShellServices {
  Application& application;
  StatusBar& statusBar;
  SystemSymbols& symbols;
  Alerts& alerts;
  UrlOpener& urlOpener;
  AccessibilityTrust& trust;
  BundleInfo& bundle;
  Defaults& defaults;
  MainQueue& mainQueue;
  LoginItem& loginItem;
};

// The application delegate: owns the one controller, builds the status item and its menu
// when launching finishes, keeps the menu's titles and visibility and the button's symbol
// and tooltip up to date, leads the user to turn accessibility on, switches starting at
// login, and forwards the menu's commands and the application's end to the controller.
// Main thread only.
//
// The delegate lives in a shared_ptr (see make) because the application, the menu and the
// deferred launch-time alert hold it weakly.
class Dapplin final : public ApplicationDelegate,
                      public MenuDelegate,
                      public MenuTarget,
                      public std::enable_shared_from_this<Dapplin> {
 public:
  // Makes the controller. Called once, when the delegate is made; the controller may be
  // shared with work that holds it weakly.
  using ControllerFactory = std::function<std::shared_ptr<FinderControl>()>;

  static constexpr const char* kPausedKey = "paused";
  static constexpr const char* kLastVersionKey = "lastVersionShownAccessibilityHelp";

  // What the alert says, for this desktop: accessibility is one setting of the whole
  // desktop session, and a file manager decides whether to offer itself to it when it starts.
  static constexpr const char* kAlertMessage = "Allow Dapplin to read your file managers";
  static constexpr const char* kAlertInformation =
      "Dapplin reads the folders a file manager shows through the desktop's accessibility "
      "interface, which is off. Turning it on turns it on for the whole desktop. File "
      "managers that were started before must then be restarted; Dolphin also needs the "
      "accessibility bus to be running when it starts, or QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "
      "in the session's environment.";
  static constexpr const char* kOpenSettingsTitle = "Open Accessibility Settings";
  static constexpr const char* kLaterTitle = "Later";
  static constexpr const char* kAccessibilitySettingsLocation =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  static constexpr const char* kEnableAccessibility = "enableAccessibility";
  static constexpr const char* kLoginFailedMessage = "Dapplin could not change Start at Login";
  static constexpr const char* kOKTitle = "OK";

  // A new delegate with its controller; the status item waits for the end of launching.
  static std::shared_ptr<Dapplin> make(const ShellServices& services,
                                       const ControllerFactory& makeController);

  // ApplicationDelegate.
  void applicationDidFinishLaunching() override;
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
  void applicationWillTerminate() override;

  // MenuDelegate: brings the menu up to date before it shows.
  void menuWillOpen(Menu& menu) override;

  // MenuTarget: runs the action of that name; an unknown name does nothing.
  void performAction(const std::string& action) override;

  // Menu and alert actions.
  void showPermissionHelp();
  void enableAccessibility();
  void togglePause();
  void refresh();
  void toggleStartAtLogin();
  void quit();

 private:
  Dapplin(const ShellServices& services, const ControllerFactory& makeController);

  void updatePermissionItem();
  void updateButton();
  void updateLoginItem();
  void launchPermissionHelp();

  ShellServices services;
  std::shared_ptr<FinderControl> controller;
  std::shared_ptr<StatusItem> statusItem;
  std::shared_ptr<MenuItem> permissionItem;
  std::shared_ptr<MenuItem> pauseItem;
  std::shared_ptr<MenuItem> loginItem;
  std::optional<StatusMenu> menu;          // what the status item shows; with the items
  std::optional<std::string> shownSymbol;  // the symbol the button was given last
  // An alert waits for the user (or the question its first button asks): no second one
  // opens over it.
  bool alertShowing = false;
};

}  // namespace dapplin
