#include "Dapplin/platform/ByteCountFormatter.hpp"

#include <array>

namespace dapplin {

namespace {

struct Unit {
  const char* name;
  // The largest count shown in this unit: one more would round to 1,000 of it.
  std::uint64_t largestCount;
  std::uint64_t bytesPerUnit;
  int fractionDigits;
};

constexpr std::uint64_t kUnlimited = UINT64_MAX;

// Bytes are handled on their own (singular and plural); these are the larger units, in order.
constexpr std::array<Unit, 5> kUnits{{
    {"KB", 999'499ULL, 1'000ULL, 0},
    {"MB", 999'949'999ULL, 1'000'000ULL, 1},
    {"GB", 999'994'999'999ULL, 1'000'000'000ULL, 2},
    {"TB", 999'994'999'999'999ULL, 1'000'000'000'000ULL, 2},
    {"PB", kUnlimited, 1'000'000'000'000'000ULL, 2},
}};

constexpr std::uint64_t kLargestByteCountInBytes = 999;

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::uint64_t powerOfTen(int exponent) {
  std::uint64_t result = 1;
  for (int i = 0; i < exponent; ++i) result *= 10;
  return result;
}

// count / bytesPerUnit, rounded half to even to `fractionDigits` decimals, as an integer
// of hundredths or tenths. Exact: each unit is a power of ten, so the quotient is a finite
// decimal and only the remainder decides the rounding. The step never exceeds 10^15, so
// twice the remainder cannot overflow.
std::uint64_t roundedScaled(std::uint64_t count, const Unit& unit) {
  const std::uint64_t step = unit.bytesPerUnit / powerOfTen(unit.fractionDigits);
  std::uint64_t scaled = count / step;
  const std::uint64_t remainder = count % step;
  if (remainder * 2 > step || (remainder * 2 == step && scaled % 2 == 1)) ++scaled;
  return scaled;
}

}  // namespace

std::string ByteCountFormatter::stringFromByteCount(std::int64_t byteCount) const {
  // The magnitude of INT64_MIN does not fit in int64_t; in uint64_t it does.
  const bool negative = byteCount < 0;
  const std::uint64_t count =
      negative ? ~static_cast<std::uint64_t>(byteCount) + 1 : static_cast<std::uint64_t>(byteCount);
  std::string text = negative ? "-" : "";

  if (count <= kLargestByteCountInBytes) {
    text += grouped(count);
    text += count == 1 ? " byte" : " bytes";
    return text;
  }
  const Unit* unit = &kUnits.back();
  for (const Unit& candidate : kUnits) {
    if (count <= candidate.largestCount) {
      unit = &candidate;
      break;
    }
  }
  const std::uint64_t scaled = roundedScaled(count, *unit);
  const std::uint64_t denominator = powerOfTen(unit->fractionDigits);
  text += grouped(scaled / denominator);
  std::uint64_t fraction = scaled % denominator;
  int digits = unit->fractionDigits;
  while (digits > 0 && fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  if (digits > 0) {
    const std::string fractionText = std::to_string(fraction);
    text += '.';
    text.append(static_cast<std::size_t>(digits) - fractionText.size(), '0');
    text += fractionText;
  }
  text += ' ';
  text += unit->name;
  return text;
}

}  // namespace dapplin
