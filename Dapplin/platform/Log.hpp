#pragma once

#include <string_view>

namespace dapplin {

// The system log. Real: syslog(3) and standard error (platform/posix/SystemLog). Tests use
// a recording fake. Any thread may log.
class Log {
 public:
  Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  virtual ~Log() = default;

  // Writes one line to the log. Never fails as far as the caller can tell.
  virtual void message(std::string_view text) = 0;
};

}  // namespace dapplin
