// The delegate's guidance to turning accessibility on: the alert, the request to the
// desktop, and when the alert comes up without being asked for.
#include <memory>

#include "Dapplin/app/Dapplin.hpp"

namespace dapplin {

void Dapplin::showPermissionHelp() {
  if (services.trust.isProcessTrusted()) return;
  // The alert already showing (or the question its first button asked) is the one to
  // answer: the menu item or a reopen meanwhile opens no second one on top of it.
  if (alertShowing) return;
  std::unique_ptr<Alert> alert = services.alerts.makeAlert();
  alert->setMessageText(kAlertMessage);
  alert->setInformativeText(kAlertInformation);
  alert->addButtonWithTitle(kOpenSettingsTitle);
  alert->addButtonWithTitle(kLaterTitle);
  // A menu-bar-only application is never in front by itself, so its alert would open
  // behind the frontmost window.
  services.application.activate();
  alertShowing = true;
  if (alert->runModal() == kAlertFirstButton) enableAccessibility();
  alertShowing = false;
}

void Dapplin::enableAccessibility() {
  if (!services.trust.isProcessTrustedWithPrompt()) {
    services.urlOpener.openURL(kAccessibilitySettingsLocation);
  }
  controller->evaluate();
}

void Dapplin::launchPermissionHelp() {
  const std::string version = services.bundle.shortVersionString().value_or("");
  if (services.trust.isProcessTrusted()) return;
  const std::optional<std::string> shown = services.defaults.stringForKey(kLastVersionKey);
  if (shown && *shown == version) return;
  // Stored before the alert and whatever the user chooses, so that a version asks by
  // itself at most once.
  services.defaults.setString(kLastVersionKey, version);
  // The alert's modal loop must not run inside the launch handler.
  services.mainQueue.async([weak = weak_from_this()] {
    if (const std::shared_ptr<Dapplin> self = weak.lock()) self->showPermissionHelp();
  });
}

bool Dapplin::applicationShouldHandleReopen(bool) {
  updatePermissionItem();
  controller->evaluate();
  if (!services.trust.isProcessTrusted()) showPermissionHelp();
  return false;
}

}  // namespace dapplin
