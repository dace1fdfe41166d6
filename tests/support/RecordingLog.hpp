#pragma once

#include <string>
#include <vector>

#include "Dapplin/platform/Log.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin::testing {

// A Log that keeps every line, for assertions. Any thread.
class RecordingLog final : public Log {
 public:
  void message(std::string_view text) override {
    MutexLock guard(lock);
    recorded.emplace_back(text);
  }
  std::vector<std::string> lines() const {
    MutexLock guard(lock);
    return recorded;
  }

 private:
  mutable Mutex lock;
  std::vector<std::string> recorded GUARDED_BY(lock);
};

}  // namespace dapplin::testing
