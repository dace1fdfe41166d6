#pragma once

#include "Dapplin/platform/Date.hpp"

namespace dapplin {

// The wall clock. Real: std::chrono::system_clock (platform/posix/SystemClock). Tests use
// the virtual clock of ManualDispatch, which moves only when the test advances time.
// Any thread may call it.
class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  virtual Date now() const = 0;
};

}  // namespace dapplin
