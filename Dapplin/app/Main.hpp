#pragma once

#include "Dapplin/app/Dapplin.hpp"

namespace dapplin {

// The program: makes the delegate (and with it the controller), installs it, becomes an
// accessory application (no Dock icon, no main menu) and runs until terminated. Returns 0
// when the run loop ends.
int runDapplin(const ShellServices& services, const Dapplin::ControllerFactory& makeController);

}  // namespace dapplin
