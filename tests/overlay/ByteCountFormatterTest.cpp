/*
 * Checks the exact text ByteCountFormatter gives for byte counts, from zero to both ends of the
 * signed 64-bit range. Each test passes a table of counts and expected strings to one shared
 * helper, which compares them one by one. Units step by 1000, and the tables expect whole numbers
 * for KB, at most one decimal for MB and at most two from GB upwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "Dapplin/platform/ByteCountFormatter.hpp"

namespace dapplin {
namespace {

struct Case {
  std::int64_t count;
  const char* text;
};

// One formatter serves the whole table, so a result must not depend on the counts formatted before
// it. A mismatch is reported with its count and the remaining cases still run.
void expectTexts(std::initializer_list<Case> cases) {
  const ByteCountFormatter formatter;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count));
    EXPECT_EQ(formatter.stringFromByteCount(c.count), c.text);
  }
}

TEST(ByteCountFormatter, WritesTheLabelExamples) {
  expectTexts({
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1'000, "1 KB"},
      {12'000, "12 KB"},
      {999'000, "999 KB"},
      {1'000'000, "1 MB"},
      {12'300'000, "12.3 MB"},
      {999'900'000, "999.9 MB"},
      {1'230'000'000, "1.23 GB"},
      {12'345'678'901, "12.35 GB"},
      {1'500'000'000'000'000, "1.5 PB"},
      {std::numeric_limits<std::int64_t>::max(), "9,223.37 PB"},
  });
}

// At each boundary the largest count of a unit stays in it, and one byte more moves to the
// next unit, where it rounds to 1: the text never reads "1,000 KB" or "1000 MB".
TEST(ByteCountFormatter, ChangesUnitWhereTheRoundedNumberWouldReachOneThousand) {
  // The switch point follows each unit's decimals: KB rounds to whole numbers and gives way at
  // 999,500, MB keeps one decimal and gives way at 999,950,000, GB keeps two and gives way at
  // 999,995,000,000.
  expectTexts({
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1'000, "1 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},
      {999'949'999, "999.9 MB"},
      {999'950'000, "1 GB"},
      {999'994'999'999, "999.99 GB"},
      {999'995'000'000, "1 TB"},
      {999'994'999'999'999, "999.99 TB"},
      {999'995'000'000'000, "1 PB"},
  });
}

// Ties go to the even last digit: 1.25 MB gives 1.2, and one byte more gives 1.3. The tie must be
// judged on the integer count, since 1.15 as a double lies slightly below the tie and would round
// to 1.1 instead of 1.2.
TEST(ByteCountFormatter, RoundsHalfToEvenOnTheExactValue) {
  expectTexts({
      {1'499, "1 KB"},
      {1'500, "2 KB"},
      {2'500, "2 KB"},
      {2'501, "3 KB"},
      {998'500, "998 KB"},
      {1'050'000, "1 MB"},
      {1'150'000, "1.2 MB"},
      {1'250'000, "1.2 MB"},
      {1'250'001, "1.3 MB"},
      {12'345'000'000, "12.34 GB"},
      {12'355'000'000, "12.36 GB"},
      {1'005'000'000'000, "1 TB"},
      {1'015'000'000'000, "1.02 TB"},
      {2'345'000'000'000'000, "2.34 PB"},
  });
}

TEST(ByteCountFormatter, DropsTrailingZerosAndABarePoint) {
  expectTexts({
      {1'100'000'000, "1.1 GB"},
      {1'000'000'000, "1 GB"},
      {1'004'999'999, "1 GB"},
      {1'010'000'000, "1.01 GB"},
      {20'000'000, "20 MB"},
      {20'040'000, "20 MB"},
      {100'000'000'000'000, "100 TB"},
      {1'001'000'000'000'000, "1 PB"},
  });
}

// PB is the last unit, so 999.995 PB rounds to 1,000 and stays there with a thousands separator
// instead of changing unit.
TEST(ByteCountFormatter, GroupsThousandsAndStaysInPetabytesAtTheTop) {
  expectTexts({
      {999'994'999'999'999'999, "999.99 PB"},
      {999'995'000'000'000'000, "1,000 PB"},
      {1'234'567'000'000'000'000, "1,234.57 PB"},
      {std::numeric_limits<std::int64_t>::max(), "9,223.37 PB"},
  });
}

// Rounding and the singular "byte" work on the magnitude, with the sign put in front. The smallest
// 64-bit value has no positive counterpart in its own type, so plain negation would overflow.
TEST(ByteCountFormatter, WritesNegativeCountsAsSignedMagnitudes) {
  expectTexts({
      {-1, "-1 byte"},
      {-1'500, "-2 KB"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223.37 PB"},
  });
}

}  // namespace
}  // namespace dapplin
