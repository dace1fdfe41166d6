#pragma once

#include <cstdint>
#include <string>

namespace dapplin {

// The English text of a byte count for a size label, written the way the file manager
// writes file sizes: decimal units (1 KB = 1000 bytes) from bytes up to PB, the unit chosen
// so that the rounded number stays below 1,000 ("999 KB", then "1 MB"; beyond 999.99 PB it
// stays in PB), no fraction digits for bytes and KB, at most one for MB and two for GB and
// above, rounded half to even on the exact value, trailing zeros dropped, thousands grouped
// with ",", and zero written as a number ("0 bytes", "1 byte", "12.3 MB", "1.5 PB").
// A negative count is written as its magnitude with a leading "-". Pure; any thread.
class ByteCountFormatter {
 public:
  std::string stringFromByteCount(std::int64_t byteCount) const;
};

}  // namespace dapplin
