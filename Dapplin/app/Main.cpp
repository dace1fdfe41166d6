#include "Dapplin/app/Main.hpp"

#include <memory>

namespace dapplin {

int runDapplin(const ShellServices& services, const Dapplin::ControllerFactory& makeController) {
  Application& application = services.application;
  // The application holds its delegate weakly; this one lives until the run loop ends.
  const std::shared_ptr<Dapplin> delegate = Dapplin::make(services, makeController);
  application.setDelegate(delegate);
  application.setActivationPolicy(ActivationPolicy::accessory);
  application.run();
  return 0;
}

}  // namespace dapplin
