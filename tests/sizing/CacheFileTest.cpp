/*
 * Exercises the cache file from its bytes up to whole saves. The schema tests feed hand-built
 * property lists to cachefile::decode and compare exact reasons, the load tests put files on disk
 * and look at which entries survive, and the save tests check permissions, leftovers and log
 * lines. Folder sizes travel as Entries maps, which the helpers below build from small numbers, so
 * a test can name the same key in a file and in its expectation. Time enters only as a fixed
 * value, so expiry does not depend on when the tests run. Checks that need another user or a
 * process-wide limit run in a child process, which answers with an exit status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <limits>

#include "Dapplin/platform/PropertyList.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/support/CacheFileHelpers.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CountingAllocator.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/ResultPrinting.hpp"

namespace dapplin {
namespace {

using plist::Array;
using plist::Data;
using plist::DateValue;
using plist::Dictionary;
using plist::Value;
using testing::Bytes;
using testing::keyNumber;
using testing::RecordingLog;
using testing::TemporaryFolder;
using Entry = FolderSizeCache::Entry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr Date kNow = 800000000.0;
// The first member takes the entries an earlier load gave; left empty, it describes a run that
// loaded nothing. The second is the time of the save.
const cachefile::SaveContext kContext{{}, kNow};
PosixPrivateFolders folders;

// A key is stored as a data element, not as a string; the schema refuses a string even when it has
// the right 32 characters.
Value keyValue(std::size_t n) {
  const auto key = keyNumber(n);
  return Value(Data(key.begin(), key.end()));
}

// Builds one entry by hand instead of through cachefile::encode, so the schema tests do not depend
// on the encoder they are compared with.
Value entryValue(std::int64_t bytes, bool incomplete, Date date) {
  return Value(Dictionary{
      {"size", Value(Dictionary{{"bytes", Value(bytes)}, {"incomplete", Value(incomplete)}})},
      {"date", Value(DateValue{date})}});
}

// The result is dereferenced unchecked, so the value passed must be one that plist::encode
// accepts. Shapes the cache schema refuses are fine here, since only decoding judges them.
Bytes encodeValue(const Value& value) { return *plist::encode(value); }

// Entries 0..count-1, each a different size, all dated `date`.
cachefile::Entries numbered(std::size_t count, Date date = kNow) {
  cachefile::Entries entries;
  for (std::size_t n = 0; n < count; ++n) {
    // Entry 3, for example, gets 12288 bytes. Entry 0 gets 0 bytes, which load still keeps, so a
    // map from here comes back from load complete as long as the date is recent and the count is
    // at most 2048.
    entries[keyNumber(n)] = Entry{FolderSize{static_cast<std::int64_t>(4096 * n), false}, date};
  }
  return entries;
}

// Only the entries are filled in; a test that needs the other members sets them afterwards.
FolderSizeCache cacheOf(cachefile::Entries entries) {
  FolderSizeCache cache;
  cache.entries = std::move(entries);
  return cache;
}

// --- Location -------------------------------------------------------------------------

TEST(CacheFileLocation, IsTheFolderAndFileBelowTheCacheHome) {
  EXPECT_EQ(cachefile::cacheFilePath("/home/u/.cache"),
            "/home/u/.cache/local.dapplin.RedudaZevur/sizes-v1.plist");
  // A cache home that already ends in a slash must not lead to a double one.
  EXPECT_EQ(cachefile::cacheFilePath("/"), "/local.dapplin.RedudaZevur/sizes-v1.plist");
}

// --- Schema -----------------------------------------------------------------------------

TEST(CacheFileSchema, AcceptsMembersInAnyOrderAndKeepsTheLaterOfTwoPairs) {
  // Both dictionaries list their members in the opposite order to entryValue, so a decoder that
  // relied on position would fail here.
  const Value reordered(Dictionary{
      {"date", Value(DateValue{kNow})},
      {"size", Value(Dictionary{{"incomplete", Value(true)}, {"bytes", Value(std::int64_t{7})}})}});
  // Elements alternate between key and value, giving three pairs. Key 1 first gets 5 bytes and
  // then 6 bytes with an older date. The second pair wins because of its place in the array, not
  // because of its date.
  const Value top(Array{keyValue(1), entryValue(5, false, kNow - 1), keyValue(2), reordered,
                        keyValue(1), entryValue(6, true, kNow - 2)});
  const auto decoded = cachefile::decode(encodeValue(top));
  ASSERT_TRUE(decoded) << decoded.error().reason;
  EXPECT_EQ(*decoded, (cachefile::Entries{{keyNumber(1), Entry{{6, true}, kNow - 2}},
                                          {keyNumber(2), Entry{{7, true}, kNow}}}));
}

// A crafted file of many keys that agree in their first bytes: refused for its number of
// keys without a map larger than a full cache's being built, whatever the keys share.
TEST(CacheFileSchema, RefusesTooManyKeysBeforeBuildingTheirMap) {
  constexpr std::size_t kPairs = 30000;
  // With 8 shared bytes the keys differ from the ninth byte on; with 24 only the last 8 bytes
  // differ.
  for (const std::size_t shared : {std::size_t{8}, std::size_t{24}}) {
    SCOPED_TRACE(shared);
    Array top;
    top.reserve(2 * kPairs);
    for (std::size_t n = 0; n < kPairs; ++n) {
      Data key(32, 0xAB);
      // Repeats the low four bytes of n, lowest first, over the rest of the key. For n = 300 that
      // is 2C 01 00 00 again and again. Both shared lengths are multiples of four, so the pattern
      // starts with the lowest byte and no two keys are equal.
      for (std::size_t at = shared; at < 32; ++at)
        key[at] = static_cast<std::uint8_t>(n >> (8 * (at % 4)));
      top.emplace_back(std::move(key));
      top.push_back(entryValue(1, false, kNow));
    }
    const Bytes bytes = encodeValue(Value(std::move(top)));
    // Parsing 60000 elements allocates far more than the map does, so that cost is measured on its
    // own first and then allowed for in the bound. The inner scope ends the first count before the
    // second begins.
    std::size_t treeAlone = 0;
    {
      const testing::AllocationCount count;
      // Three levels are what a valid file has: the array, an entry's dictionary and the size
      // dictionary inside it.
      ASSERT_TRUE(plist::decode(bytes, {.maxDepth = 3}));
      treeAlone = count.blocks();
    }
    const testing::AllocationCount count;
    const auto decoded = cachefile::decode(bytes);
    ASSERT_FALSE(decoded);
    // This flag sets a file with too many keys apart from a malformed one; the next test expects
    // it to stay false for every malformed shape.
    EXPECT_TRUE(decoded.error().tooManyKeys);
    EXPECT_EQ(decoded.error().reason, "more than 2048 distinct keys (30000 pairs)");
    // Beside the property-list tree, one map node per key taken and a few more blocks.
    EXPECT_LT(count.blocks(), treeAlone + FolderSizeCache::entryLimit + 100);
  }
}

TEST(CacheFileSchema, RejectsEveryOtherShape) {
  // Fills the places a case does not test, so that the reason given can come only from the flaw
  // the case is named after.
  const Value good = entryValue(1, false, kNow);
  struct Case {
    const char* name;
    Value top;
    std::string reason;
  };
  // The number in a reason counts pairs from zero, not array elements: the string key is element 2
  // and is reported as entry 1. The outer shape is judged before the inner one, so an entry
  // without a date is refused for that although its size is empty too. Types are not converted:
  // true is no integer, 0 is no boolean and 800000000 is no date. The duplicate and nesting
  // reasons name no entry.
  const Case cases[] = {
      {"top level a dictionary", Value(Dictionary{{"a", good}}), "top level is not an array"},
      {"odd number of elements", Value(Array{keyValue(1), good, keyValue(2)}),
       "top level has an odd number of elements"},
      {"key of 31 bytes", Value(Array{Value(Data(31, 1)), good}),
       "entry 0 has a key that is not data of 32 bytes"},
      {"key a string", Value(Array{keyValue(1), good, Value(std::string(32, 'k')), good}),
       "entry 1 has a key that is not data of 32 bytes"},
      {"value an array", Value(Array{keyValue(1), Value(Array{})}),
       "entry 0 is not a dictionary of exactly \"size\" and \"date\""},
      {"value without date",
       Value(Array{keyValue(1), Value(Dictionary{{"size", Value(Dictionary{})}})}),
       "entry 0 is not a dictionary of exactly \"size\" and \"date\""},
      {"value with a third member",
       Value(Array{keyValue(1), Value(Dictionary{{"size", Value(Dictionary{})},
                                                 {"date", Value(DateValue{kNow})},
                                                 {"path", Value("/x")}})}),
       "entry 0 is not a dictionary of exactly \"size\" and \"date\""},
      {"size without incomplete",
       Value(Array{keyValue(1),
                   Value(Dictionary{{"size", Value(Dictionary{{"bytes", Value(std::int64_t{1})}})},
                                    {"date", Value(DateValue{kNow})}})}),
       "entry 0 has a \"size\" that is not a dictionary of exactly \"bytes\" and \"incomplete\""},
      {"size an integer",
       Value(Array{keyValue(1), Value(Dictionary{{"size", Value(std::int64_t{1})},
                                                 {"date", Value(DateValue{kNow})}})}),
       "entry 0 has a \"size\" that is not a dictionary of exactly \"bytes\" and \"incomplete\""},
      {"bytes a boolean",
       Value(Array{keyValue(1),
                   Value(Dictionary{{"size", Value(Dictionary{{"bytes", Value(true)},
                                                              {"incomplete", Value(true)}})},
                                    {"date", Value(DateValue{kNow})}})}),
       "entry 0 has \"bytes\" that are not an integer"},
      {"incomplete an integer",
       Value(Array{
           keyValue(1),
           Value(Dictionary{{"size", Value(Dictionary{{"bytes", Value(std::int64_t{1})},
                                                      {"incomplete", Value(std::int64_t{0})}})},
                            {"date", Value(DateValue{kNow})}})}),
       "entry 0 has an \"incomplete\" that is not a boolean"},
      {"date an integer",
       Value(Array{keyValue(1),
                   Value(Dictionary{{"size", Value(Dictionary{{"bytes", Value(std::int64_t{1})},
                                                              {"incomplete", Value(false)}})},
                                    {"date", Value(std::int64_t{800000000})}})}),
       "entry 0 has a \"date\" that is not a date"},
      {"duplicate member",
       Value(Array{keyValue(1), Value(Dictionary{{"size", Value(Dictionary{})},
                                                 {"size", Value(Dictionary{})}})}),
       "duplicate key in a dictionary"},
      {"nesting deeper than the file needs",
       Value(Array{keyValue(1),
                   Value(Dictionary{{"size", Value(Dictionary{{"bytes", Value(Array{})},
                                                              {"incomplete", Value(false)}})},
                                    {"date", Value(DateValue{kNow})}})}),
       "nesting too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = cachefile::decode(encodeValue(c.top));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().reason, c.reason);
    EXPECT_FALSE(decoded.error().tooManyKeys);
  }
}

TEST(CacheFileSchema, EntriesReadBackExactly) {
  // The dates include fractions that a rounded or textual form could change, and one that is the
  // next double after kNow. The size of -1 and the very old dates must survive as well: decoding
  // reports what the file says, and dropping such entries is left to load.
  const cachefile::Entries entries = {
      {keyNumber(1), Entry{{0, false}, kNow}},
      {keyNumber(2), Entry{{4096, true}, 0.1 + 0.2}},
      {keyNumber(3), Entry{{std::numeric_limits<std::int64_t>::max(), false}, -1e9 / 3}},
      {keyNumber(4), Entry{{-1, false}, std::nextafter(kNow, 1e12)}},
  };
  const auto decoded = cachefile::decode(cachefile::encode(entries));
  ASSERT_TRUE(decoded) << decoded.error().reason;
  EXPECT_EQ(*decoded, entries);
}

TEST(CacheFileSchema, WritesEachMemberNameOnce) {
  // With 100 entries, an encoder that did not share equal strings would write each name 100 times.
  const Bytes file = cachefile::encode(numbered(100));
  const std::string text(file.begin(), file.end());
  // Each name as a string object: the marker 0x5N ('T' is 0x54), then its N letters.
  for (const char* name : {"Tsize", "Tdate", "Ubytes", "Zincomplete"}) {
    // Skips the marker character, so the trace shows the plain name.
    SCOPED_TRACE(name + 1);
    const auto first = text.find(name);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(name, first + 1), std::string::npos);
  }
}

// --- load -------------------------------------------------------------------------------

TEST(CacheFileLoad, GivesNothingForFilesItCannotUse) {
  TemporaryFolder folder;
  const std::string path = folder / "sizes-v1.plist";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // The FIFO has no writer, so an ordinary blocking open for reading would hang the test instead
  // of failing it. The last case takes a good file and extends it to 4194305 bytes, one more than
  // 4 MiB, so that size is its only flaw.
  const Case cases[] = {
      {"no file", [] {}},
      {"empty file", [&] { testing::writeFile(path, {}); }},
      {"not a property list", [&] { testing::writeFile(path, Bytes(100, 'x')); }},
      {"a folder", [&] { std::filesystem::create_directory(path); }},
      {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }},
      // Whoever could plant the link would choose what is read.
      {"a symbolic link to a good cache file",
       [&] {
         testing::writeFile(folder / "elsewhere.plist", cachefile::encode(numbered(3)));
         std::filesystem::create_symlink(folder / "elsewhere.plist", path);
       }},
      {"top level a dictionary",
       [&] { testing::writeFile(path, encodeValue(Value(Dictionary{}))); }},
      {"2049 distinct keys", [&] { testing::writeFile(path, cachefile::encode(numbered(2049))); }},
      {"larger than 4 MiB",
       [&] {
         testing::writeFile(path, cachefile::encode(numbered(3)));
         std::filesystem::resize_file(path, (4 << 20) + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave files, a folder, a FIFO or a link at the same path. remove_all clears each
    // of them, and for the link it removes the link and not its target.
    std::filesystem::remove_all(path);
    c.make();
    // load turns every failure into an empty map; a caller that needs the reason has to use read.
    EXPECT_THAT(cachefile::load(folders, path, kNow), IsEmpty());
  }
  // Nothing ignored is repaired or removed.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(CacheFileLoad, CountsDistinctKeysAgainstTheLimit) {
  TemporaryFolder folder;
  const std::string path = folder / "sizes-v1.plist";
  testing::writeFile(path, cachefile::encode(numbered(2048)));
  EXPECT_EQ(cachefile::load(folders, path, kNow).size(), 2048u);

  // 2049 pairs, one key twice: 2048 distinct keys still load.
  Array top;
  // Keys 0 to 2047 fill the limit exactly, and the pair added after the loop repeats key 0. A
  // check that counted pairs instead of keys would refuse this file.
  for (std::size_t n = 0; n < 2048; ++n) {
    top.push_back(keyValue(n));
    top.push_back(entryValue(1, false, kNow));
  }
  top.push_back(keyValue(0));
  top.push_back(entryValue(2, false, kNow));
  testing::writeFile(path, encodeValue(Value(std::move(top))));
  const auto loaded = cachefile::load(folders, path, kNow);
  EXPECT_EQ(loaded.size(), 2048u);
  // The repeated pair carried 2 bytes, so the later value must have replaced the first one.
  EXPECT_EQ(loaded.at(keyNumber(0)).size.bytes, 2);
}

TEST(CacheFileLoad, DropsEntriesOlderThanThirtyDays) {
  TemporaryFolder folder;
  const std::string path = folder / "sizes-v1.plist";
  const double day = 86400;
  // Thirty days are 2592000 seconds, which puts the cutoff at 797408000. That moment itself is
  // still kept, and the next double below it is dropped. A date in the future does not count as
  // old, so a clock set back does not empty the cache.
  const std::pair<const char*, Date> dates[] = {
      {"29 days", kNow - 29 * day},
      {"exactly 30 days", kNow - 30 * day},
      {"30 days and a bit", std::nextafter(kNow - 30 * day, 0)},
      {"31 days", kNow - 31 * day},
      {"in the future", kNow + 365 * day},
      {"now", kNow},
  };
  cachefile::Entries entries;
  for (std::size_t n = 0; n < std::size(dates); ++n) {
    entries[keyNumber(n)] = Entry{{100, false}, dates[n].second};
  }
  testing::writeFile(path, cachefile::encode(entries));
  const auto loaded = cachefile::load(folders, path, kNow);
  // Runs parallel to dates by index; a new date needs its expectation at the same place.
  const bool kept[] = {true, true, false, false, true, true};
  for (std::size_t n = 0; n < std::size(dates); ++n) {
    SCOPED_TRACE(dates[n].first);
    EXPECT_EQ(loaded.contains(keyNumber(n)), kept[n]);
  }
}

TEST(CacheFileLoad, DropsEntriesWithANegativeSize) {
  TemporaryFolder folder;
  const std::string path = folder / "sizes-v1.plist";
  // Zero is a valid size, so the border lies between -1 and 0. The negative sizes come with both
  // values of the incomplete flag, because the flag must not save an entry.
  const std::pair<std::int64_t, bool> sizes[] = {
      {-1, false},       {-1, true}, {std::numeric_limits<std::int64_t>::min(), true},
      {-1200000, false}, {0, false}, {0, true},
      {1, false},
  };
  cachefile::Entries entries;
  for (std::size_t n = 0; n < std::size(sizes); ++n) {
    entries[keyNumber(n)] = Entry{{sizes[n].first, sizes[n].second}, kNow};
  }
  testing::writeFile(path, cachefile::encode(entries));
  const auto loaded = cachefile::load(folders, path, kNow);
  for (std::size_t n = 0; n < std::size(sizes); ++n) {
    SCOPED_TRACE(sizes[n].first);
    EXPECT_EQ(loaded.contains(keyNumber(n)), sizes[n].first >= 0);
  }
}

TEST(CacheFileLoad, UnreadableFileGivesNothing) {
  TemporaryFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  const std::string path = folder / "sizes-v1.plist";
  testing::writeFile(path, cachefile::encode(numbered(3)));
  // The folder is the reader's own (a folder of another user is not read at all); only the
  // file is closed to it.
  const bool root = ::geteuid() == 0;
  // Permission bits do not stop root, so under root the child runs as another user. That user is
  // given the folder, while the file stays root's with mode 0600. Without root, mode 0000 closes
  // the file even to its owner.
  if (root) ::chown(folder.path().c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
  ::chmod(path.c_str(), root ? 0600 : 0000);
  // The child combines all its checks into one exit status, because a failed expectation inside it
  // would not be recorded by the parent's test.
  const int status = testing::inChild(
      [&] {
        const auto reading = cachefile::read(folders, path);
        return !reading && reading.error().status == cachefile::ReadFailure::Status::unreadable &&
                       reading.error().reason == "Permission denied" &&
                       cachefile::load(folders, path, kNow).empty()
                   ? 0
                   : 1;
      },
      /*unprivileged=*/true);
  EXPECT_EQ(status, 0);
}

// --- save -------------------------------------------------------------------------------

TEST(CacheFileSave, FirstSaveCreatesPrivateFoldersAndTheFile) {
  TemporaryFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  // Neither home nor .cache exists yet, so the save has to create three folders, not just the last
  // one.
  const std::string cacheHome = folder / "home/.cache";
  const std::string path = cacheHome + "/local.dapplin.RedudaZevur/sizes-v1.plist";
  RecordingLog log;
  FolderSizeCache cache = cacheOf(numbered(3));
  cache.checked = {"/a"};
  cache.unreadable = {"/b"};
  // A permissive umask must not widen the folders, nor a strict one narrow them.
  for (mode_t mask : {mode_t{000}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // Clears the folders of the round before, so that the second mask also meets a first save.
    std::filesystem::remove_all(folder / "home");
    // Under 0277 a plain mkdir with mode 0700 would give 0500, and a file created with 0600 would
    // end up as 0400. The old mask is put back before the result is asserted, since a failing
    // ASSERT returns at once and would leave the mask in place for later tests.
    const mode_t previous = ::umask(mask);
    const bool saved = cachefile::save(folders, cache, path, kContext, log);
    ::umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(testing::permissions(folder / "home"), 0700u);
    EXPECT_EQ(testing::permissions(cacheHome), 0700u);
    EXPECT_EQ(testing::permissions(cacheHome + "/local.dapplin.RedudaZevur"), 0700u);
    EXPECT_EQ(testing::permissions(path), 0600u);
    // The lock file stays beside the cache file after a save; a third name here would be a
    // leftover temporary file.
    EXPECT_THAT(testing::folderListing(cacheHome + "/local.dapplin.RedudaZevur"),
                ElementsAre(".sizes-v1.plist.lock", "sizes-v1.plist"));
    EXPECT_EQ(cachefile::load(folders, path, kNow), cache.entries);
  }
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(CacheFileSave, LeavesExistingFoldersAsTheyAre) {
  TemporaryFolder folder;
  const std::string inner = folder / "local.dapplin.RedudaZevur";
  std::filesystem::create_directory(inner);
  ::chmod(inner.c_str(), 0755);
  RecordingLog log;
  // Mode 0755 lets others read the folder but not change it, which is enough for save to accept
  // it. It must not tighten the mode to the 0700 it gives folders it creates.
  ASSERT_TRUE(
      cachefile::save(folders, cacheOf(numbered(1)), inner + "/sizes-v1.plist", kContext, log));
  EXPECT_EQ(testing::permissions(inner), 0755u);
}

TEST(CacheFileSave, ReplacesTheFileWholeAndDropsWhatLoadDropped) {
  TemporaryFolder folder;
  const std::string path = folder / "sizes-v1.plist";
  cachefile::Entries old = numbered(50);
  // Key 99 lies outside 0 to 49, so the file holds 51 entries, of which load gives back 50.
  old[keyNumber(99)] = Entry{{1, false}, kNow - 31 * 86400};
  testing::writeFile(path, cachefile::encode(old));  // as a run a month ago left it
  RecordingLog log;
  const auto loaded = cachefile::load(folders, path, kNow);
  EXPECT_EQ(loaded.size(), 50u);
  ASSERT_TRUE(cachefile::save(folders, cacheOf(loaded), path, kContext, log));
  // read takes no time and so cannot filter by age. Using it shows that the expired entry has
  // really left the file, which load would hide.
  const auto reading = cachefile::read(folders, path);
  EXPECT_EQ(reading, numbered(50));
  // A smaller cache (the loaded entries this run removed) leaves nothing of the larger file
  // behind.
  ASSERT_TRUE(cachefile::save(folders, cacheOf(numbered(1)), path, {loaded, kNow}, log));
  // Comparing bytes also rules out a tail of the longer file, which a comparison of decoded
  // entries could miss.
  EXPECT_EQ(testing::readFile(path), cachefile::encode(numbered(1)));
  EXPECT_THAT(testing::folderListing(folder.path()),
              ElementsAre(".sizes-v1.plist.lock", "sizes-v1.plist"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Each failure logs the one message once, keeps the old file byte for byte and leaves no
// temporary file behind (the lock file of a folder that could be opened stays).
TEST(CacheFileSave, FailureLogsOnceAndKeepsTheOldFile) {
  // prepare runs in the test process before the folder is listed. inChild runs in the child, so a
  // limit or signal setting made there ends with it and does not reach other tests.
  struct Case {
    const char* name;
    std::function<std::string(const TemporaryFolder&)> prepare;  // gives the file's path
    bool unprivileged = false;
    std::function<void()> inChild = [] {};
  };
  const Bytes oldFile = cachefile::encode(numbered(2));
  const Case cases[] = {
      {"a file where a folder must be",
       [&](const TemporaryFolder& f) {
         testing::writeFile(f / "home", oldFile);
         return f / "home/local.dapplin.RedudaZevur/sizes-v1.plist";
       }},
      {"folder of another user",
       [&](const TemporaryFolder& f) {
         testing::writeFile(f / "sizes-v1.plist", oldFile);
         ::chmod(f.path().c_str(), 0755);
         return f / "sizes-v1.plist";
       },
       true},
      {"folder cannot be created",
       [&](const TemporaryFolder& f) {
         ::chmod(f.path().c_str(), 0755);
         return f / "new/sizes-v1.plist";
       },
       true},
      {"write fails for the file size limit",
       [&](const TemporaryFolder& f) {
         testing::writeFile(f / "sizes-v1.plist", oldFile);
         return f / "sizes-v1.plist";
       },
       false,
       [] {
         // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
         // error that save can report.
         std::signal(SIGXFSZ, SIG_IGN);
         // The keys of the 100 entries saved below take 3200 bytes alone, so the write is sure to
         // pass 1000 bytes.
         const rlimit limit{1000, 1000};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const std::string path = c.prepare(folder);
    const auto before = testing::folderListing(folder.path());
    const Bytes oldBytes = testing::readFile(path);
    const int status = testing::inChild(
        [&] {
          c.inChild();
          RecordingLog log;
          // Wraps the log and is handed to save in its place. It must live across all three saves,
          // because it remembers what was said last.
          cachefile::SaveFailures failures(log);
          bool saved = false;
          for (int i = 0; i < 3; ++i) {
            saved =
                saved || cachefile::save(folders, cacheOf(numbered(100)), path, kContext, failures);
          }
          // Said once for three saves, with the path and a reason.
          const std::string start =
              std::string(cachefile::saveFailedMessage) + " at " + path + ": ";
          // The length check asks for at least one character of reason between the start and the
          // closing full stop.
          const bool saidOnce = log.lines().size() == 1 && log.lines()[0].starts_with(start) &&
                                log.lines()[0].size() > start.size() + 1 &&
                                log.lines()[0].ends_with(".");
          if (!saidOnce) {
            for (const auto& line : log.lines()) std::fprintf(stderr, "%s\n", line.c_str());
          }
          return !saved && saidOnce ? 0 : 1;
        },
        c.unprivileged);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testing::readFile(path), oldBytes);
    auto after = testing::folderListing(folder.path());
    // Some cases fail before a lock file can be made and others after, so it is taken out of the
    // listing if present.
    std::erase(after, ".sizes-v1.plist.lock");
    EXPECT_EQ(after, before);
    if (std::filesystem::is_directory(folder / "sizes-v1.plist")) {
      EXPECT_THAT(testing::folderListing(folder / "sizes-v1.plist"), ElementsAre("inside"));
    }
  }
}

// Each distinct failure is said once: a save failing as the one before did says nothing
// more, another failure is said, and after a success the same failure is said again.
TEST(CacheFileSave, EachDistinctFailureIsSaidOnce) {
  RecordingLog log;
  cachefile::SaveFailures failures(log);
  failures.failed("A at /p: no room.");
  failures.failed("A at /p: no room.");
  failures.failed("A at /p: denied.");
  failures.failed("A at /p: denied.");
  // Five failures give three lines: each repeat is silent, and the success makes the last "denied"
  // count as new again.
  failures.succeeded();
  failures.failed("A at /p: denied.");
  EXPECT_THAT(log.lines(),
              ElementsAre("A at /p: no room.", "A at /p: denied.", "A at /p: denied."));
  // The other tests build their expectation from the constant itself and would follow any change
  // to it, so its wording is pinned here.
  EXPECT_EQ(cachefile::saveFailedMessage, "Dapplin could not save the folder size cache");
}

// A folder where the file or the lock file belongs (made by hand, left by a tool) is moved
// out of the way, not left to fail every later save: removed when empty, else kept under a
// hidden name with everything it holds.
TEST(CacheFileSave, AFolderInThePlaceOfTheFileOrTheLockIsMovedAside) {
  struct Case {
    const char* name;
    const char* obstacle;
    bool holdsSomething;
  };
  const Case cases[] = {
      {"an empty folder for the file", "sizes-v1.plist", false},
      {"a folder with contents for the file", "sizes-v1.plist", true},
      {"an empty folder for the lock file", ".sizes-v1.plist.lock", false},
      {"a folder with contents for the lock file", ".sizes-v1.plist.lock", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const std::string path = folder / "sizes-v1.plist";
    std::filesystem::create_directories(folder / c.obstacle);
    if (c.holdsSomething) testing::writeFile(folder / c.obstacle + "/kept", Bytes{1, 2, 3});
    RecordingLog log;
    ASSERT_TRUE(cachefile::save(folders, cacheOf(numbered(3)), path, kContext, log));
    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_EQ(cachefile::load(folders, path, kNow), numbered(3));
    // The second save finds a regular file and lock file where the first found the obstacle, and
    // shows that later saves work normally.
    ASSERT_TRUE(cachefile::save(folders, cacheOf(numbered(4)), path, kContext, log));
    EXPECT_EQ(cachefile::load(folders, path, kNow), numbered(4));
    auto listing = testing::folderListing(folder.path());
    // erase gives the number of names removed, so this also proves that the file and the lock file
    // both exist. What remains in the listing is only what was moved aside.
    EXPECT_EQ(std::erase(listing, "sizes-v1.plist"), 1u);
    EXPECT_EQ(std::erase(listing, ".sizes-v1.plist.lock"), 1u);
    if (c.holdsSomething) {
      ASSERT_EQ(listing.size(), 1u);
      // A folder in the file's place becomes .sizes-v1.plist.aside. plus a suffix. The lock file's
      // name already starts with a dot, so its folder gets two.
      EXPECT_TRUE(listing[0].starts_with("." + std::string(c.obstacle) + ".aside."));
      EXPECT_THAT(testing::folderListing(folder / listing[0]), ElementsAre("kept"));
    } else {
      EXPECT_THAT(listing, IsEmpty());
    }
  }
}

}  // namespace
}  // namespace dapplin
