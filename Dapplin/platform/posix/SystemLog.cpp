/*
 * Sends each message to syslog and standard error, copied first because a string_view may lack the
 * terminating null.
 */
#include "Dapplin/platform/posix/SystemLog.hpp"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace dapplin {

void SystemLog::message(std::string_view text) {
  const std::string line(text);
  syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace dapplin
