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

  StatusBarButton& button = statusItem->button();
  std::optional<SymbolImage> image = services.symbols.imageWithSystemSymbolName(
      StatusMenu::kSymbolName, StatusMenu::kAccessibilityLabel);
  if (image) image->isTemplate = true;
  button.setImage(image);
  button.setToolTip(menu->toolTip());
  button.setAccessibilityLabel(StatusMenu::kAccessibilityLabel);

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
    statusMenu->addItem(std::move(item));
  }
  statusItem->setMenu(std::move(statusMenu));

  updatePermissionItem();
  controller->evaluate();
  launchPermissionHelp();
}

void Dapplin::updatePermissionItem() {
  const bool trusted = services.trust.isProcessTrusted();
  // Before launching finishes there is nothing to show it on (a reopen may come that early).
  if (!menu) return;
  menu->showTrust(trusted);
  permissionItem->setHidden(menu->permissionEntry().hidden);
  statusItem->button().setToolTip(menu->toolTip());
}

void Dapplin::menuWillOpen(Menu&) {
  updatePermissionItem();
  if (menu) {
    menu->showPaused(controller->paused());
    pauseItem->setTitle(menu->pauseEntry().title);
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
  } else if (action == kEnableAccessibility) {
    enableAccessibility();
  }
}

void Dapplin::togglePause() {
  const bool paused = !controller->paused();
  controller->setPaused(paused);
  services.defaults.setBool(kPausedKey, paused);
  controller->evaluate();
  // The pause item keeps its title until the menu next opens.
}

void Dapplin::refresh() { controller->refreshSizes(); }

void Dapplin::quit() { services.application.terminate(); }

void Dapplin::applicationWillTerminate() { controller->prepareForTermination(); }

}  // namespace dapplin
