/*
 * Reports the version from the DAPPLIN_VERSION macro, or nothing when the build leaves it
 * undefined.
 */
#include "Dapplin/platform/posix/ProjectBundleInfo.hpp"

namespace dapplin {

std::optional<std::string> ProjectBundleInfo::shortVersionString() const {
#ifdef DAPPLIN_VERSION
  return std::string(DAPPLIN_VERSION);
#else
  return std::nullopt;
#endif
}

}  // namespace dapplin
