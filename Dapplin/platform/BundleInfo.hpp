#pragma once

#include <optional>
#include <string>

namespace dapplin {

// What the program knows of its own build. Real: the project version compiled into the
// program (platform/posix/ProjectBundleInfo). Tests use fixed values. Any thread.
class BundleInfo {
 public:
  BundleInfo() = default;
  BundleInfo(const BundleInfo&) = delete;
  BundleInfo& operator=(const BundleInfo&) = delete;
  virtual ~BundleInfo() = default;

  // The short version string users see ("1.4"); absent when the build carries none.
  virtual std::optional<std::string> shortVersionString() const = 0;
};

}  // namespace dapplin
