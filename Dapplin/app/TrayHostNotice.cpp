#include "Dapplin/app/TrayHostNotice.hpp"

#include <utility>

namespace dapplin {

TrayHostNotice::TrayHostNotice(Services services) : services(std::move(services)) {}

void TrayHostNotice::start() {
  services.mainQueue.asyncAfter(kGracePeriod,
                                WorkItem([this, weak = std::weak_ptr<bool>(alive)] {
                                  if (weak.lock()) look();
                                }));
}

void TrayHostNotice::look() {
  if (services.hostPresent()) return;
  if (services.notifier.notify(kSummary, kBody)) return;
  std::unique_ptr<Alert> alert = services.alerts.makeAlert();
  alert->setMessageText(kSummary);
  alert->setInformativeText(kBody);
  alert->addButtonWithTitle(kQuitTitle);
  alert->addButtonWithTitle(kKeepRunningTitle);
  services.application.activate();
  if (alert->runModal() == kAlertFirstButton) services.application.terminate();
}

}  // namespace dapplin
