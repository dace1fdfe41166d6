/*
 * Shifts between system_clock times and seconds since 2001, and formats such dates as UTC text.
 */
#include "Dapplin/platform/Date.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace dapplin {

Date dateFromSystemTime(std::chrono::system_clock::time_point time) {
  const std::chrono::duration<double> sinceUnix = time.time_since_epoch();
  return sinceUnix.count() - kSecondsFrom1970To2001;
}

std::chrono::system_clock::time_point systemTimeFromDate(Date date) {
  const std::chrono::duration<double> sinceUnix(date + kSecondsFrom1970To2001);
  // Truncates toward zero whatever is finer than the clock's tick.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceUnix));
}

std::string iso8601(Date date) {
  // Must precede the time_t cast, which is undefined for these; NaN fails both comparisons.
  if (!std::isfinite(date)) return date < 0 ? "-inf" : (date > 0 ? "+inf" : "nan");
  const double unixSeconds = date + kSecondsFrom1970To2001;
  // Floor keeps the fraction non-negative before 1970: -0.25 gives -1 and 750 ms.
  const double whole = std::floor(unixSeconds);
  auto millis = static_cast<int>(std::floor((unixSeconds - whole) * 1000.0));
  // Rounding just below a whole second can yield 1000, a fourth digit.
  if (millis > 999) millis = 999;
  const auto seconds = static_cast<std::time_t>(whole);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return text;
}

}  // namespace dapplin
