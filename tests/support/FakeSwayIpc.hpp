#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/wayland/SwayIpc.hpp"

namespace dapplin::testing {

// Sway's IPC as a test scripts it: every get_tree answers `tree` (or fails while `failing`
// is set), and every request is recorded. Any thread, but the fields are set between
// requests.
class FakeSwayIpc final : public sway::Ipc {
 public:
  Result<std::string, std::string> request(sway::Message type, std::string_view payload) override {
    requests.push_back(std::to_string(static_cast<unsigned>(type)) + ":" + std::string(payload));
    if (failing) return Unexpected(std::string("sway did not answer"));
    return tree;
  }

  std::string tree;
  bool failing = false;
  std::vector<std::string> requests;
};

}  // namespace dapplin::testing
