/*
 * Pins the conversion of times to seconds since the start of 2001, their UTC text, and SHA-256
 * digests written as lowercase hex.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Dapplin/platform/Date.hpp"
#include "Dapplin/platform/Digest.hpp"

namespace dapplin {
namespace {

TEST(Date, CountsFromTheStartOf2001) {
  EXPECT_EQ(dateFromSystemTime(std::chrono::system_clock::from_time_t(978307200)), 0.0);
  EXPECT_EQ(dateFromSystemTime(std::chrono::system_clock::from_time_t(978307200 + 86400)), 86400.0);
  EXPECT_EQ(dateFromSystemTime(systemTimeFromDate(-12345.5)), -12345.5);
}

TEST(Date, Iso8601InUtcWithMilliseconds) {
  EXPECT_EQ(iso8601(0), "2001-01-01T00:00:00.000Z");
  // A negative time has to round down to the earlier second: -0.25 is second -1 plus 750
  // milliseconds, so the text falls in the last second of 2000.
  EXPECT_EQ(iso8601(-0.25), "2000-12-31T23:59:59.750Z");
  EXPECT_EQ(iso8601(788918400.123), "2026-01-01T00:00:00.123Z");
}

TEST(Digest, Sha256KnownAnswers) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256("/")), "8a5edab282632443219e051e4ade2d1d5bbc671c781051bf1437897cbdfea0f1");
}

}  // namespace
}  // namespace dapplin
