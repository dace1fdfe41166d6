/*
 * Checks the in-memory cache of folder sizes: how its keys are derived and hashed, what store()
 * does with each kind of result, and which entry goes when the limit is passed. store() works on
 * three collections that the tests read and change directly: the sizes, the paths marked
 * unreadable and the paths checked. Dates are passed in by the caller, so eviction order is exact
 * and nothing waits on a clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_set>

#include "Dapplin/sizing/FolderSizeCache.hpp"

namespace dapplin {
namespace {

constexpr Date kNow = 800000000.0;

// Keys read from a file need not be digests: keys that agree in all but one part of
// their bytes still hash apart, whichever part that is.
TEST(FolderSizeCache, KeysThatShareAPrefixOrSuffixHashApart) {
  // The four offsets start the eight-byte parts of the key. Four bytes change at each, so the last
  // write ends at byte 28.
  for (const std::size_t varying :
       {std::size_t{0}, std::size_t{8}, std::size_t{16}, std::size_t{24}}) {
    SCOPED_TRACE(varying);
    std::unordered_set<std::size_t> hashes;
    for (std::uint32_t n = 0; n < 1000; ++n) {
      FolderSizeCache::Key key;
      key.fill(0x5A);
      std::memcpy(key.data() + varying, &n, sizeof n);
      hashes.insert(FolderSizeCache::KeyHash()(key));
    }
    // A hash that skipped the varied part would leave one value here instead of 1000.
    EXPECT_EQ(hashes.size(), 1000u);
  }
}

TEST(FolderSizeCache, StoreRules) {
  struct Case {
    const char* name;
    std::optional<FolderSize> result;
    bool hasEntry;
    bool unreadable;
  };
  const Case cases[] = {
      {"absent removes the entry", std::nullopt, false, false},
      {"nothing read becomes the unreadable mark", FolderSize{0, true}, false, true},
      {"a partial size is kept, marked incomplete", FolderSize{4096, true}, true, false},
      {"an empty folder keeps a zero entry", FolderSize{0, false}, true, false},
      {"a complete size is kept", FolderSize{123456, false}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderSizeCache cache;
    cache.store(FolderSize{999, false}, "/f", kNow - 100);  // an older entry to replace
    cache.unreadable.insert("/f");
    // The first store() may already have recorded the path, so the set is emptied to make the
    // check below speak for the second store() alone.
    cache.checked.clear();
    cache.store(c.result, "/f", kNow);
    EXPECT_EQ(cache.checked.count("/f"), 1u);
    EXPECT_EQ(cache.unreadable.count("/f"), c.unreadable ? 1u : 0u);
    EXPECT_EQ(cache.entry("/f").has_value(), c.hasEntry);
    if (c.hasEntry) {
      // Comparing the date too shows that the older entry, 999 bytes at kNow - 100, was replaced
      // whole.
      EXPECT_EQ(*cache.entry("/f"), (FolderSizeCache::Entry{*c.result, kNow}));
    }
  }
}

TEST(FolderSizeCache, LaterCompleteSizeClearsTheUnreadableMark) {
  FolderSizeCache cache;
  cache.store(FolderSize{0, true}, "/f", kNow);
  ASSERT_EQ(cache.unreadable.count("/f"), 1u);
  cache.store(FolderSize{8192, false}, "/f", kNow + 1);
  EXPECT_EQ(cache.unreadable.count("/f"), 0u);
  EXPECT_EQ(cache.entry("/f")->size, (FolderSize{8192, false}));
}

TEST(FolderSizeCache, EvictsTheEarliestEntryBeyondTheLimit) {
  FolderSizeCache cache;
  for (std::size_t i = 0; i < FolderSizeCache::entryLimit; ++i) {
    // "/f1000" is the oldest; the rest are newer than it in storing order.
    const Date date = i == 1000 ? kNow - 1e6 : kNow + static_cast<double>(i);
    cache.store(FolderSize{1, false}, "/f" + std::to_string(i), date);
  }
  ASSERT_EQ(cache.entries.size(), 2048u);

  cache.store(FolderSize{2, false}, "/f5", kNow + 1e5);  // a replacement evicts nothing
  EXPECT_EQ(cache.entries.size(), 2048u);
  EXPECT_TRUE(cache.entry("/f1000"));

  cache.store(FolderSize{3, false}, "/new", kNow + 2e5);  // the 2049th evicts the oldest
  EXPECT_EQ(cache.entries.size(), 2048u);
  EXPECT_FALSE(cache.entry("/f1000"));
  EXPECT_TRUE(cache.entry("/new"));
  // "/f0", at kNow, is the next oldest and the first stored; it stays, so the entry to evict is
  // picked by date, not by storing order.
  EXPECT_TRUE(cache.entry("/f0"));
}

TEST(FolderSizeCache, OldEntriesAreStillReturned) {
  FolderSizeCache cache;
  // The date is 1.8 billion before kNow, yet entry() must not filter by age.
  cache.store(FolderSize{10, false}, "/old", -1e9);
  EXPECT_EQ(cache.entry("/old")->date, -1e9);
}

TEST(FolderSizeCache, KeysAreTheDigestOfTheExactBytes) {
  const auto root = FolderSizeCache::key("/");
  const unsigned char expected[] = {0x8a, 0x5e, 0xda, 0xb2, 0x82, 0x63, 0x24, 0x43,
                                    0x21, 0x9e, 0x05, 0x1e, 0x4a, 0xde, 0x2d, 0x1d,
                                    0x5b, 0xbc, 0x67, 0x1c, 0x78, 0x10, 0x51, 0xbf,
                                    0x14, 0x37, 0x89, 0x7c, 0xbd, 0xfe, 0xa0, 0xf1};
  // std::equal takes its length from the key, so the table must hold at least as many bytes as a
  // key.
  EXPECT_TRUE(std::equal(root.begin(), root.end(), std::begin(expected)));

  // U+00E9 as one code point and as "e" with the combining acute: different folders.
  EXPECT_NE(FolderSizeCache::key("/caf\xC3\xA9"), FolderSizeCache::key("/cafe\xCC\x81"));
  EXPECT_NE(FolderSizeCache::key("/a"), FolderSizeCache::key("/a/"));
  EXPECT_NE(FolderSizeCache::key("/A"), FolderSizeCache::key("/a"));
}

}  // namespace
}  // namespace dapplin
