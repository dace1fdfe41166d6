#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Dapplin/platform/Log.hpp"

namespace dapplin::testing {

// A Log that keeps every line, for assertions. Any thread.
class RecordingLog final : public Log {
 public:
  void message(std::string_view text) override {
    std::lock_guard guard(lock);
    recorded.emplace_back(text);
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock);
    return recorded;
  }

 private:
  mutable std::mutex lock;
  std::vector<std::string> recorded;  // guarded by lock
};

}  // namespace dapplin::testing
