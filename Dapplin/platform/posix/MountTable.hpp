#pragma once

#include <string>

namespace dapplin {

// The mounts this process sees, as the text of /proc/self/mountinfo: two readings differ
// exactly when a mount was made, removed or changed in between. Empty when it cannot be read.
std::string readMountTable();

}  // namespace dapplin
