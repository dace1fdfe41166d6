/*
 * Converts the system's wall clock, which can jump when set, to Date.
 */
#include "Dapplin/platform/posix/SystemClock.hpp"

namespace dapplin {

Date SystemClock::now() const { return dateFromSystemTime(std::chrono::system_clock::now()); }

}  // namespace dapplin
