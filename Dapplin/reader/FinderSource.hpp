#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/reader/ReaderServices.hpp"

namespace dapplin {

// Finder as a source: readings through readSnapshot, and an observation
// that registers the application's, the window's and the content's accessibility
// notifications and reports the window-changing ones as invalidating.
class FinderSource final : public FileManagerSource {
 public:
  static constexpr const char* kFinderBundleIdentifier = "com.apple.finder";
  // Notifications of the application are answered within this long, so a busy Finder
  // cannot hold up the main thread.
  static constexpr float kApplicationMessagingTimeout = 0.15f;

  // An element whose notifications are registered, with the names that succeeded.
  struct ObservedElement {
    AXElement element;
    std::vector<std::string> names;
  };

  explicit FinderSource(ReaderServices services) : services(services) {}

  bool serves(const RunningApplication& application) const override;
  std::optional<FinderSnapshot> read(std::int32_t pid, const Cancellation& request) override;
  std::unique_ptr<FileManagerObservation> observe(std::int32_t pid,
                                                  ChangeHandler onChange) override;

  // Whether a notification of this name means the labels stand where the window no longer
  // is.
  static bool isInvalidating(const std::string& name);

 private:
  ReaderServices services;
};

}  // namespace dapplin
