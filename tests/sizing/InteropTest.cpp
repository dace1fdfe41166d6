// The cache file against an independent implementation of the format: Python's plistlib,
// driven by plistlib_peer.py. Dates are compared by their 8 raw bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <sstream>

#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/support/CacheFileHelpers.hpp"
#include "tests/support/RecordingLog.hpp"

namespace dapplin {
namespace {

using testing::keyNumber;
using Entry = FolderSizeCache::Entry;

// The macro has to expand to a string literal, since it is joined to the next one at compile time.
const std::string kPeer = DAPPLIN_SOURCE_DIR "/tests/support/plistlib_peer.py";
PosixPrivateFolders folders;

// One line per entry in the peer's form: KEYHEX BYTES complete|incomplete DATEBITS.
std::string line(const FolderSizeCache::Key& key, const Entry& entry) {
  // Sixteen hex digits and the terminating null.
  char bits[17];
  std::snprintf(bits, sizeof bits, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(entry.date)));
  return hex(key) + "\t" + std::to_string(entry.size.bytes) + "\t" +
         (entry.size.incomplete ? "incomplete" : "complete") + "\t" + bits + "\n";
}

std::string sortedLines(const cachefile::Entries& entries) {
  std::vector<std::string> lines;
  for (const auto& [key, entry] : entries) lines.push_back(line(key, entry));
  // Each line starts with its key in hex, so sorting the text sorts by key, the order the peer's
  // output has to follow too.
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& l : lines) all += l;
  return all;
}

TEST(CacheFileInterop, FilesPlistlibWritesLoad) {
  for (const char* variant : {"sorted", "unsorted", "shared", "repeated"}) {
    SCOPED_TRACE(variant);
    testing::TemporaryFolder folder;
    const std::string path = folder / "sizes-v1.plist";
    // The peer writes the file and prints the entries it put there; that output is the expected
    // value below.
    const auto peer = testing::runProgram({"python3", kPeer, "write", variant, path});
    ASSERT_EQ(peer.status, 0) << peer.err;
    const auto reading = cachefile::read(folders, path);
    ASSERT_TRUE(reading) << reading.error().reason;
    EXPECT_EQ(sortedLines(*reading), peer.out);
  }
}

TEST(CacheFileInterop, FilesWeWriteParseWithPlistlibIntoTheStructure) {
  // The values sit at the edges of the number formats: a zero date, the largest 64-bit size, a
  // negative date, the next double above 800000000, and 4294967296, which is 2^32 and does not fit
  // in 32 bits. A writer that rounded dates or narrowed sizes would change a line.
  cachefile::Entries small = {
      {keyNumber(1), Entry{{0, false}, 0}},
      {keyNumber(2), Entry{{4096, true}, 0.1 + 0.2}},  // not representable in microseconds
      {keyNumber(3), Entry{{std::numeric_limits<std::int64_t>::max(), false}, -1e9 / 3}},
      {keyNumber(4), Entry{{70000, false}, std::nextafter(800000000.0, 1e12)}},
      {keyNumber(5), Entry{{4294967296, true}, 800000000.123456789}},
  };
  cachefile::Entries full;
  // A cache at its limit: sizes run up from 0 in steps of 40960, every third entry is incomplete,
  // and the sevenths give dates with long binary fractions.
  for (std::size_t n = 0; n < FolderSizeCache::entryLimit; ++n) {
    full[keyNumber(n)] = Entry{{static_cast<std::int64_t>(n * 40960), n % 3 == 0},
                               800000000.0 + static_cast<double>(n) / 7};
  }
  for (const auto* entries : {&small, &full}) {
    SCOPED_TRACE(entries->size());
    testing::TemporaryFolder folder;
    const std::string path = folder / "sizes-v1.plist";
    testing::RecordingLog log;
    FolderSizeCache cache;
    // Assigned directly, so store() has no chance to alter or evict anything before the save.
    cache.entries = *entries;
    // Saved as at the earliest date, so that none of the entries counts as expired.
    const Date earliest =
        std::min_element(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
          return a.second.date < b.second.date;
        })->second.date;
    const cachefile::SaveContext context{{}, earliest};
    ASSERT_TRUE(cachefile::save(folders, cache, path, context, log));
    const auto peer = testing::runProgram({"python3", kPeer, "read", path});
    ASSERT_EQ(peer.status, 0) << peer.err;
    // We write the pairs sorted by key, so file order is sorted order.
    EXPECT_EQ(peer.out, sortedLines(*entries));
  }
}

TEST(CacheFileInterop, FixtureWithThreeByteOffsetsLoads) {
  const std::string fixture = DAPPLIN_FIXTURES_DIR "/sizes-3-byte-offsets.plist";
  const testing::Bytes bytes = testing::readFile(fixture);
  // Guards the index below, which counts back from the end of the file.
  ASSERT_GT(bytes.size(), 32u);
  EXPECT_EQ(bytes[bytes.size() - testing::kOffsetWidthAt], 3);

  testing::TemporaryFolder folder;
  // The printed lines are what is used here, not the file written. The fixture must hold the same
  // entries as the peer's "sorted" variant, so a change to one needs the other made again.
  const auto peer = testing::runProgram({"python3", kPeer, "write", "sorted", folder / "same"});
  ASSERT_EQ(peer.status, 0) << peer.err;
  const auto reading = cachefile::read(folders, fixture);
  ASSERT_TRUE(reading) << reading.error().reason;
  EXPECT_EQ(sortedLines(*reading), peer.out);
}

}  // namespace
}  // namespace dapplin
