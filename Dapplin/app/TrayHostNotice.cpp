/*
 * Looks once for a host after the grace period and, finding none, notifies the user or, failing
 * that, writes the same text to the log.
 */
#include "Dapplin/app/TrayHostNotice.hpp"

#include <string>
#include <utility>

namespace dapplin {

TrayHostNotice::TrayHostNotice(Services services) : services(std::move(services)) {}

void TrayHostNotice::start() {
  // Once `alive` is gone the weak pointer locks to null, so `this` is not used.
  services.mainQueue.asyncAfter(kGracePeriod, WorkItem([this, weak = std::weak_ptr<bool>(alive)] {
                                  if (weak.lock()) look();
                                }));
}

void TrayHostNotice::look() {
  if (services.hostPresent()) return;
  if (services.notifier.notify(kSummary, kBody)) return;
  services.log.message(std::string(kSummary) + ". " + kBody);
}

}  // namespace dapplin
