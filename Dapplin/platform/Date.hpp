#pragma once

#include <chrono>
#include <limits>
#include <string>

namespace dapplin {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, the epoch of property-list
// dates. A double, as the cache file stores it: exact to well below a microsecond today.
using Date = double;

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

// A date before every real one, for "nothing suppressed".
inline constexpr Date kDistantPast = -std::numeric_limits<double>::infinity();

Date dateFromSystemTime(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point systemTimeFromDate(Date date);

// ISO 8601 in UTC with milliseconds, e.g. "2026-12-20T01:18:15.123Z".
std::string iso8601(Date date);

}  // namespace dapplin
