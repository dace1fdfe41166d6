#pragma once

#include "Dapplin/platform/Clock.hpp"

namespace dapplin {

// Implements Clock with std::chrono::system_clock.
class SystemClock final : public Clock {
 public:
  Date now() const override;
};

}  // namespace dapplin
