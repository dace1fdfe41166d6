#include "Dapplin/app/Dapplin.hpp"

#include <utility>

namespace dapplin {

std::shared_ptr<Dapplin> Dapplin::make(const ShellServices& services,
                                       const ControllerFactory& makeController) {
  return std::shared_ptr<Dapplin>(new Dapplin(services, makeController));
}

Dapplin::Dapplin(const ShellServices& services, const ControllerFactory& makeController)
    : services(services), controller(makeController()) {}

void Dapplin::applicationDidFinishLaunching() {
  statusItem = services.statusBar.statusItemWithLength(StatusItemLength::square);
  menu.emplace(controller->paused());

  updateButton();
  statusItem->button().setAccessibilityLabel(StatusMenu::kAccessibilityLabel);

  std::shared_ptr<Menu> statusMenu = services.statusBar.makeMenu(StatusMenu::kMenuTitle);
  statusMenu->setDelegate(weak_from_this());
  for (const StatusMenu::Entry& entry : menu->entries()) {
    if (entry.separator) {
      statusMenu->addItem(services.statusBar.separatorItem());
      continue;
    }
    // Every item, Quit included, is chosen with the pointer: none has a keyboard shortcut.
    std::shared_ptr<MenuItem> item = services.statusBar.makeMenuItem(entry.title, entry.action, "");
    item->setTarget(weak_from_this());
    if (entry.action == StatusMenu::kShowPermissionHelp) permissionItem = item;
    if (entry.action == StatusMenu::kTogglePause) pauseItem = item;
    if (entry.action == StatusMenu::kToggleStartAtLogin) loginItem = item;
    statusMenu->addItem(std::move(item));
  }
  statusItem->setMenu(std::move(statusMenu));

  updatePermissionItem();
  updateLoginItem();
  controller->setNoRoomHandler([weak = weak_from_this()](bool noRoom) {
    auto self = weak.lock();
    if (!self || !self->menu) return;
    self->menu->showNoRoom(noRoom);
    self->updateButton();
  });
  controller->evaluate();
  launchPermissionHelp();
}

void Dapplin::updatePermissionItem() {
  const bool trusted = services.trust.isProcessTrusted();
  // Before launching finishes there is nothing to show it on (a reopen may come that early).
  if (!menu) return;
  menu->showTrust(trusted);
  permissionItem->setHidden(menu->permissionEntry().hidden);
  updateButton();
}

// The symbol of the state the program is in, when it changed, and the tooltip. A desktop
// without the state's symbol shows the plain one; without that, none.
void Dapplin::updateButton() {
  StatusBarButton& button = statusItem->button();
  const std::string symbol = menu->symbolName();
  if (symbol != shownSymbol) {
    shownSymbol = symbol;
    std::optional<SymbolImage> image =
        services.symbols.imageWithSystemSymbolName(symbol, StatusMenu::kAccessibilityLabel);
    if (!image && symbol != StatusMenu::kSymbolName) {
      image = services.symbols.imageWithSystemSymbolName(StatusMenu::kSymbolName,
                                                         StatusMenu::kAccessibilityLabel);
    }
    if (image) image->isTemplate = true;
    button.setImage(image);
  }
  button.setToolTip(menu->toolTip());
}

// Asked afresh: the session's own settings may have switched the entry off meanwhile.
void Dapplin::updateLoginItem() {
  if (!menu) return;
  menu->showStartAtLogin(services.loginItem.isEnabled());
  loginItem->setState(menu->startAtLoginEntry().checked);
}

void Dapplin::menuWillOpen(Menu&) {
  updatePermissionItem();
  if (menu) {
    menu->showPaused(controller->paused());
    pauseItem->setTitle(menu->pauseEntry().title);
    updateLoginItem();
  }
  controller->evaluate();
}

void Dapplin::performAction(const std::string& action) {
  if (action == StatusMenu::kShowPermissionHelp) {
    showPermissionHelp();
  } else if (action == StatusMenu::kTogglePause) {
    togglePause();
  } else if (action == StatusMenu::kRefresh) {
    refresh();
  } else if (action == StatusMenu::kQuit) {
    quit();
  } else if (action == StatusMenu::kToggleStartAtLogin) {
    toggleStartAtLogin();
  } else if (action == kEnableAccessibility) {
    enableAccessibility();
  }
}

void Dapplin::togglePause() {
  const bool paused = !controller->paused();
  controller->setPaused(paused);
  services.defaults.setBool(kPausedKey, paused);
  controller->evaluate();
  // The pause item keeps its title until the menu next opens; the button says it at once.
  if (menu) {
    menu->showPausedStatus(paused);
    updateButton();
  }
}

void Dapplin::toggleStartAtLogin() {
  const auto changed = services.loginItem.setEnabled(!services.loginItem.isEnabled());
  updateLoginItem();
  if (changed.has_value() || alertShowing) return;
  std::unique_ptr<Alert> alert = services.alerts.makeAlert();
  alert->setMessageText(kLoginFailedMessage);
  alert->setInformativeText(changed.error().detail);
  alert->addButtonWithTitle(kOKTitle);
  services.application.activate();
  alertShowing = true;
  alert->runModal();
  alertShowing = false;
}

void Dapplin::refresh() { controller->refreshSizes(); }

void Dapplin::quit() { services.application.terminate(); }

void Dapplin::applicationWillTerminate() { controller->prepareForTermination(); }

}  // namespace dapplin
