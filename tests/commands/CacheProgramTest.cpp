/*
 * Runs the dapplin-cache program with chosen arguments and environment, and checks its exit
 * status, output and error text. The cache files it reads are mostly made in a temporary folder by
 * the library's own save and encode calls, so the program and the library have to agree on the
 * format, the keys and the expiry rule. Status 0 comes with the result on the output, 1 with a
 * reason why a file cannot be used, and 2 with the usage.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "Dapplin/platform/PropertyList.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/posix/SystemClock.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/support/CacheFileHelpers.hpp"
#include "tests/support/RecordingLog.hpp"

namespace dapplin {
namespace {

using testing::runProgram;
using Entry = FolderSizeCache::Entry;

// The folder is a macro that expands to a string literal, and the compiler joins it with the
// program's name.
const std::string kProgram = DAPPLIN_BIN_DIR "/dapplin-cache";
const std::string kTail = "/local.dapplin.RedudaZevur/sizes-v1.plist";

TEST(DapplinCache, PathFollowsTheEnvironment) {
  auto result = runProgram({kProgram, "path"}, {"XDG_CACHE_HOME=/x/cache", "HOME=/h"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "/x/cache" + kTail + "\n");
  // The name without "=" takes the variable out of the environment, so the path falls back to
  // .cache under HOME.
  result = runProgram({kProgram, "path"}, {"XDG_CACHE_HOME", "HOME=/h"});
  EXPECT_EQ(result.out, "/h/.cache" + kTail + "\n");
}

TEST(DapplinCache, DumpPrintsEntriesSortedByKeyAndMarksExpiredOnes) {
  testing::TemporaryFolder folder;
  // Read once and used for both the entries and the expected marks. The program reads its own
  // clock a little later, which changes nothing: the new entries are far from expiring and the old
  // one is well past it.
  const Date now = SystemClock().now();
  FolderSizeCache cache;
  cache.store(FolderSize{4096, false}, "/b", now);
  cache.store(FolderSize{123456789, true}, "/a", now);
  cache.entries[FolderSizeCache::key("/old")] = Entry{{8192, false}, now - 31 * 86400.0};
  testing::RecordingLog log;
  // Saved as if a month ago, so that the entry expired by now is still written.
  const Date monthAgo = now - 31 * 86400.0;
  PosixPrivateFolders folders;
  // Seen from monthAgo, "/old" has an age of zero and the other two entries lie 31 days ahead. All
  // three must be written, since each has a line in the expected text.
  ASSERT_TRUE(cachefile::save(folders, cache, folder.path() + kTail, {{}, monthAgo}, log));

  std::vector<std::string> lines;
  for (const auto& [key, entry] : cache.entries) {
    lines.push_back(hex(key) + "\t" + std::to_string(entry.size.bytes) + "\t" +
                    (entry.size.incomplete ? "incomplete" : "complete") + "\t" +
                    iso8601(entry.date) + (cachefile::isExpired(entry, now) ? "\texpired" : "") +
                    "\n");
  }
  // Each line starts with the key in hex, and all keys have the same length, so sorting the lines
  // sorts by key, whatever order the map gives.
  std::sort(lines.begin(), lines.end());
  std::string expected;
  for (const auto& l : lines) expected += l;

  // From the default location, and from a file named on the command line.
  for (const auto& argv : {std::vector<std::string>{kProgram, "dump"},
                           std::vector<std::string>{kProgram, "dump", folder.path() + kTail}}) {
    const auto result = runProgram(argv, {"XDG_CACHE_HOME=" + folder.path()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
  // Makes sure that the expected text has an expired entry at all; otherwise the comparison above
  // would say nothing about the mark.
  EXPECT_NE(expected.find("\texpired\n"), std::string::npos);
}

TEST(DapplinCache, DumpShowsACachePlistlibWrote) {
  const auto result =
      runProgram({kProgram, "dump", DAPPLIN_FIXTURES_DIR "/sizes-3-byte-offsets.plist"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The first four columns; whether the last ones are expired depends on today.
  std::string firstColumns;
  std::istringstream in(result.out);
  for (std::string l; std::getline(in, l);) {
    const auto fifth = l.find("\texpired");
    // Cuts the mark off where there is one and keeps other lines whole, so the result stays the
    // same as the later dates pass.
    firstColumns += (fifth == std::string::npos ? l : l.substr(0, fifth)) + "\n";
  }
  // The sizes lie at the edges of integer widths: 65535 is the largest 16-bit number, 4294967295
  // and 4294967296 sit on either side of the 32-bit limit, and 9223372036854775807 is the largest
  // signed 64-bit one.
  EXPECT_EQ(
      firstColumns,
      "130259eaf297ee3a9585df1b9d159bc95230165196845b868994c7551c5df452\t9223372036854775807\t"
      "incomplete\t2020-02-29T06:30:00.000Z\n"
      "15bd55a9e815d9b6e441da19ffa293c569bdc4cea1b3013111495d3e2613b9e8\t200\tincomplete\t"
      "1991-05-17T12:00:00.000Z\n"
      "76ee8078a119de864d1e913f517e0219248e0a034bcd9338ca3147fab480273c\t0\tcomplete\t"
      "2026-12-20T01:02:03.456Z\n"
      "8a758c395ac6bd4d38d495bd4ad19bcdde2f84afdca5fada26cd18ab6e8b14e8\t65535\tcomplete\t"
      "2031-01-01T00:00:00.000Z\n"
      "906104b337c8add916bf9b4bffef13391003623c60b51bf4b457fb367a9a2b4d\t4294967295\t"
      "incomplete\t2001-01-01T00:00:00.000Z\n"
      "bd82137927d429f803e62a94e67942e22f63f2d9c750d7bca520f0693fb3e660\t4294967296\tcomplete\t"
      "2026-11-30T23:59:59.999Z\n");
  // The entry from 1991 is past its time whenever the test runs, so its mark can be checked
  // without regard to today.
  EXPECT_NE(result.out.find("1991-05-17T12:00:00.000Z\texpired\n"), std::string::npos);
}

TEST(DapplinCache, DumpExplainsFilesThatLoadWouldIgnore) {
  testing::TemporaryFolder folder;
  const std::string path = folder / "sizes-v1.plist";
  cachefile::Entries many;
  // One entry more than the 2048 allowed, so this fails at the limit itself.
  for (std::size_t n = 0; n < 2049; ++n) many[testing::keyNumber(n)] = Entry{{1, false}, 0};
  auto tableInHeader = cachefile::encode(many);
  // Overwrites the eight-byte table position near the end of the file with 8. The length and all
  // other bytes stay as encoded, so only that position can be the reason for the refusal.
  testing::putBigEndian(tableInHeader, tableInHeader.size() - testing::kTableAt, 8, 8);
  struct Case {
    const char* name;
    testing::Bytes bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"offset table outside the file", tableInHeader, "offset table outside the file"},
      {"too many keys", cachefile::encode(many), "more than 2048 distinct keys (2049 pairs)"},
      {"odd array", *plist::encode(plist::Value(plist::Array{plist::Value(true)})),
       "top level has an odd number of elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(path, c.bytes);
    const auto result = runProgram({kProgram, "dump", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, path + ": " + c.reason + "\n");
  }
  // (4 << 20) + 1 is 4194305, one byte over the limit. The file still begins with the odd array
  // from the last case, yet the size is what gets reported, so it is checked before the content.
  std::filesystem::resize_file(path, (4 << 20) + 1);
  const auto huge = runProgram({kProgram, "dump", path});
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.err, path + ": larger than 4194304 bytes\n");
  std::filesystem::create_directory(folder / "sub");
  const auto notAFile = runProgram({kProgram, "dump", folder / "sub"});
  EXPECT_EQ(notAFile.status, 1);
  EXPECT_EQ(notAFile.err, folder / "sub" + ": not a regular file\n");
  const auto missing = runProgram({kProgram, "dump", folder / "none"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "no cache file at " + folder / "none" + "\n");
  // A folder that others may write in is one the program does not trust.
  ::chmod(folder.path().c_str(), 0777);
  // The file is still the oversized one, but the message is about the folder, which is therefore
  // checked first. This comes last because the changed mode would affect the checks above.
  const auto shared = runProgram({kProgram, "dump", path});
  EXPECT_EQ(shared.status, 1);
  EXPECT_EQ(shared.err, path + ": " + folder.path() + " is writable by other users\n");
}

TEST(DapplinCache, KeyIsTheDigestOfThePathAsGiven) {
  struct Case {
    std::string path, hex;
  };
  // The first digest is written out and ties the key to a fixed value. The other two come from the
  // library and show that the program computes the same key.
  const Case cases[] = {
      {"/", "8a5edab282632443219e051e4ade2d1d5bbc671c781051bf1437897cbdfea0f1"},
      {"/home/user/folder 0", hex(FolderSizeCache::key("/home/user/folder 0"))},
      {"/caf\xC3\xA9", hex(FolderSizeCache::key("/caf\xC3\xA9"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = runProgram({kProgram, "key", c.path});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.hex + "\n");
  }
  // Both names look the same on screen, but one has a single character for the accented e and the
  // other an e with a combining accent. The key is made from the bytes, so they stay two folders.
  EXPECT_NE(FolderSizeCache::key("/caf\xC3\xA9"), FolderSizeCache::key("/cafe\xCC\x81"));
}

TEST(DapplinCache, BadArgumentsGiveTheUsageAndStatus2) {
  // No command, an unknown one, each command with one argument too many, and key with none. A bare
  // dump is not in the list, as its file is optional.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"path", "x"}, {"dump", "a", "b"}, {"key"}, {"key", "a", "b"}, {"frobnicate"}}) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(argv.size());
    const auto result = runProgram(argv);
    EXPECT_EQ(result.status, 2);
    // The usage goes to the error stream alone, so a script that reads the output never takes it
    // for a result.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "usage: dapplin-cache path | dump [FILE] | key PATH\n");
  }
}

}  // namespace
}  // namespace dapplin
