#pragma once

#include "Dapplin/platform/BundleInfo.hpp"

namespace dapplin {

// Implements BundleInfo with the project version that the build compiles in.
class ProjectBundleInfo final : public BundleInfo {
 public:
  std::optional<std::string> shortVersionString() const override;
};

}  // namespace dapplin
