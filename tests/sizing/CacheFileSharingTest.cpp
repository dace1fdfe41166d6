// Runs that share one cache file (two sessions of one user, the demo beside the program):
// each save merges with what the file holds, under the folder's lock, and temporaries that
// killed saves left are cleared away.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>

#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/support/CacheFileHelpers.hpp"
#include "tests/support/RecordingLog.hpp"

namespace dapplin {
namespace {

using testing::keyNumber;
using testing::TemporaryFolder;
using Entry = FolderSizeCache::Entry;
using ::testing::IsEmpty;

constexpr Date kNow = 800000000.0;
const std::string kTemporary = R"(^\.sizes-v1\.plist\.[A-Za-z0-9]{6}$)";

FolderSizeCache cacheOf(cachefile::Entries entries) {
  FolderSizeCache cache;
  cache.entries = std::move(entries);
  return cache;
}

// Entries first..first+count-1, dated `date`.
cachefile::Entries range(std::size_t first, std::size_t count, Date date = kNow) {
  cachefile::Entries entries;
  for (std::size_t n = first; n < first + count; ++n) {
    entries[keyNumber(n)] = Entry{{static_cast<std::int64_t>(n), false}, date};
  }
  return entries;
}

cachefile::Entries onDisk(const std::string& path) {
  PosixPrivateFolders folders;
  return cachefile::read(folders, path).value_or(cachefile::Entries{});
}

std::vector<std::string> temporaries(const std::string& folder) {
  std::vector<std::string> found;
  const std::regex pattern(kTemporary);
  for (const auto& name : testing::folderListing(folder)) {
    if (std::regex_match(name, pattern)) found.push_back(name);
  }
  return found;
}

TEST(CacheFileMerge, KeepsTheLaterOfEachEntryAndAllOthersButWhatWeRemoved) {
  TemporaryFolder f;
  const std::string path = f / "sizes-v1.plist";
  const Date loaded = kNow - 100;
  const auto at = [](std::int64_t bytes, Date date) { return Entry{{bytes, false}, date}; };
  const cachefile::Entries ourLoad = {
      {keyNumber(5), at(5, loaded - 1)},
      {keyNumber(6), at(6, loaded - 9)},
      {keyNumber(9), at(9, loaded - 9)},
  };
  testing::writeFile(path, cachefile::encode({
                               {keyNumber(1), at(1, kNow - 50)},    // older than ours
                               {keyNumber(2), at(2, kNow - 10)},    // newer than ours
                               {keyNumber(3), at(3, kNow - 20)},    // as old as ours
                               {keyNumber(4), at(4, loaded + 1)},   // another run's, since our load
                               {keyNumber(8), at(8, loaded - 1)},   // another run's, saved late
                               {keyNumber(5), at(5, loaded - 1)},   // loaded, then removed by us
                               {keyNumber(6), at(6, loaded - 9)},   // loaded, then removed by us
                               {keyNumber(9), at(90, loaded - 1)},  // loaded, then re-stored
                               {keyNumber(7), at(-1, kNow)},        // not a size
                           }));
  PosixPrivateFolders folders;
  testing::RecordingLog log;
  ASSERT_TRUE(cachefile::save(folders,
                              cacheOf({{keyNumber(1), at(10, kNow - 20)},
                                       {keyNumber(2), at(20, kNow - 20)},
                                       {keyNumber(3), at(30, kNow - 20)}}),
                              path, {ourLoad, kNow}, log));
  EXPECT_EQ(onDisk(path), (cachefile::Entries{{keyNumber(1), at(10, kNow - 20)},
                                              {keyNumber(2), at(2, kNow - 10)},
                                              {keyNumber(3), at(30, kNow - 20)},
                                              {keyNumber(4), at(4, loaded + 1)},
                                              {keyNumber(8), at(8, loaded - 1)},
                                              {keyNumber(9), at(90, loaded - 1)}}));
  EXPECT_THAT(log.lines(), IsEmpty());

  // A file that does not decode is replaced by our entries alone.
  testing::writeFile(path, testing::Bytes(100, 'x'));
  ASSERT_TRUE(cachefile::save(folders, cacheOf(range(0, 3)), path, {ourLoad, kNow}, log));
  EXPECT_EQ(onDisk(path), range(0, 3));
}

// Run A measures its entries and saves them; run B starts (loads the file) somewhere in
// between, measures its own and saves, while A ends or saves again. Whether A's sizes were
// measured and whether they reached the file before or after B's load, both sets are in the
// file after both saves.
TEST(CacheFileMerge, TwoRunsStartedCloseTogetherKeepEachOthersEntries) {
  struct Case {
    const char* name;
    bool storedBeforeLoad;   // A's entries dated before B's load
    bool writtenBeforeLoad;  // A's first save before B's load
  };
  const Case cases[] = {
      {"stored and written before B's load", true, true},
      {"stored before, written after B's load", true, false},
      {"stored after, written before B's load", false, true},
      {"stored and written after B's load", false, false},
  };
  const Date loadA = kNow - 60;
  const Date loadB = kNow - 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder f;
    const std::string path = f / "local.dapplin.RedudaZevur/sizes-v1.plist";
    PosixPrivateFolders folders;
    testing::RecordingLog log;
    const std::string oldOne = "/shared/old";
    FolderSizeCache old;
    old.store(FolderSize{1, false}, oldOne, loadA - 100);
    ASSERT_TRUE(cachefile::save(folders, old, path, {{}, loadA - 100}, log));

    FolderSizeCache a{cachefile::load(folders, path, loadA), {}, {}};
    const auto loadedA = a.entries;
    const Date storedA = c.storedBeforeLoad ? loadB - 0.3 : loadB + 0.3;
    for (int n = 0; n < 7; ++n)
      a.store(FolderSize{4096, false}, "/a/" + std::to_string(n), storedA);

    std::optional<FolderSizeCache> b;
    const auto startB = [&] { b = FolderSizeCache{cachefile::load(folders, path, loadB), {}, {}}; };
    if (c.writtenBeforeLoad) {
      ASSERT_TRUE(cachefile::save(folders, a, path, {loadedA, storedA + 0.5}, log));
      startB();
    } else {
      startB();
      ASSERT_TRUE(cachefile::save(folders, a, path, {loadedA, loadB + 0.5}, log));
    }
    const auto loadedB = b->entries;
    for (int n = 0; n < 5; ++n)
      b->store(FolderSize{8192, false}, "/b/" + std::to_string(n), loadB + 1);
    cachefile::Entries both = a.entries;
    both.merge(cachefile::Entries(b->entries));
    ASSERT_EQ(both.size(), 13u);  // 7 of A, 5 of B and the old one both loaded
    // A has ended; B goes on saving.
    ASSERT_TRUE(cachefile::save(folders, *b, path, {loadedB, loadB + 1.5}, log));
    EXPECT_EQ(onDisk(path), both);
    ASSERT_TRUE(cachefile::save(folders, *b, path, {loadedB, loadB + 2}, log));
    EXPECT_EQ(onDisk(path), both);
    // Or A had not ended, and saves once more.
    ASSERT_TRUE(cachefile::save(folders, a, path, {loadedA, loadB + 2.5}, log));
    EXPECT_EQ(onDisk(path), both);
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

// A date after now counts as now: a measurement of ours replaces a year-3000 entry.
TEST(CacheFileMerge, AnEntryDatedInTheFutureCountsAsNow) {
  const Date year3000 = 31556908800.0;  // 3000-01-01, in seconds since 2001
  const auto at = [](std::int64_t bytes, Date date) { return Entry{{bytes, false}, date}; };
  const auto merged =
      cachefile::merge({{keyNumber(1), at(10, kNow)}, {keyNumber(2), at(20, kNow - 5)}},
                       {{keyNumber(1), at(1, year3000)},
                        {keyNumber(2), at(2, year3000)},
                        {keyNumber(3), at(3, year3000)}},
                       {{}, kNow});
  EXPECT_EQ(merged, (cachefile::Entries{{keyNumber(1), at(10, kNow)},     // ours on the tie
                                        {keyNumber(2), at(2, year3000)},  // as of now, later
                                        {keyNumber(3), at(3, year3000)}}));
}

TEST(CacheFileMerge, TheLimitsApplyToTheMergedEntries) {
  // A file of more entries than this is refused whole at the next load.
  constexpr std::size_t limit = 2048;
  // Theirs: limit entries, stored since our load, each a second apart; ours: 100 newer.
  cachefile::Entries theirs;
  for (std::size_t n = 0; n < limit; ++n) {
    theirs[keyNumber(n)] = Entry{{1, false}, kNow - 5000 + static_cast<double>(n)};
  }
  const auto ours = range(limit, 100);
  const auto merged = cachefile::merge(ours, theirs, {{}, kNow});
  ASSERT_EQ(merged.size(), limit);
  for (std::size_t n = 0; n < limit + 100; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(merged.contains(keyNumber(n)), n >= 100);  // the earliest 100 go
  }

  // Of the entries dated at the cut, only as many stay as fit: 100 newer ones, and 1,948 of
  // the 2,000 that share one date.
  cachefile::Entries tied;
  for (std::size_t n = 0; n < 2000; ++n) tied[keyNumber(n)] = Entry{{1, false}, kNow - 5000};
  const auto trimmed = cachefile::merge(range(5000, 100), tied, {{}, kNow});
  EXPECT_EQ(trimmed.size(), limit);
  for (std::size_t n = 5000; n < 5100; ++n) EXPECT_TRUE(trimmed.contains(keyNumber(n))) << n;

  // Entries expired by now go, ours and theirs alike.
  const auto day = 86400.0;
  const auto aged =
      cachefile::merge(range(0, 2, kNow - 31 * day), range(2, 2, kNow - 31 * day), {{}, kNow});
  EXPECT_THAT(aged, IsEmpty());
}

// Exactly at the limit a merge keeps everything; one entry past it, the earliest goes, or the
// file written would hold 2,049 entries and the next load would refuse all of them.
TEST(CacheFileMerge, OneEntryPastTheLimitTheEarliestGoes) {
  constexpr std::size_t limit = 2048;
  for (const std::size_t total : {limit, limit + 1}) {
    SCOPED_TRACE(total);
    // Theirs a second apart, the earliest first; ours one newer entry.
    cachefile::Entries theirs;
    for (std::size_t n = 0; n + 1 < total; ++n) {
      theirs[keyNumber(n)] = Entry{{1, false}, kNow - 5000 + static_cast<double>(n)};
    }
    const auto merged = cachefile::merge(range(total - 1, 1), theirs, {{}, kNow});
    EXPECT_EQ(merged.size(), std::min(total, limit));
    EXPECT_EQ(merged.contains(keyNumber(0)), total == limit);
    EXPECT_TRUE(merged.contains(keyNumber(1)));
    EXPECT_TRUE(merged.contains(keyNumber(total - 1)));
  }
}

// Two runs save different entries at the same moment, each from the empty cache it loaded;
// afterwards the file holds both, whichever went first.
TEST(CacheFileMerge, TwoProcessesSavingAtOnceKeepBothSets) {
  TemporaryFolder f;
  const std::string path = f / "local.dapplin.RedudaZevur/sizes-v1.plist";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(path);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (std::size_t i = 0; i < 2; ++i) {
      children[i] = ::fork();
      if (children[i] == 0) {
        ::close(go[1]);
        char ignored;
        if (::read(go[0], &ignored, 1) != 0) _exit(2);  // both start when the pipe closes
        PosixPrivateFolders folders;
        testing::RecordingLog log;
        const bool saved =
            cachefile::save(folders, cacheOf(range(i * 1000, 200)), path, {{}, kNow}, log);
        _exit(saved ? 0 : 1);
      }
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto both = range(0, 200);
    both.merge(range(1000, 200));
    ASSERT_EQ(onDisk(path), both);
  }
}

// Saves killed in the middle leave their temporaries; the next save removes them all at
// once, however recent: it holds the lock that every writing save holds, so none of them is
// being written.
TEST(CacheFileLeftovers, TemporariesOfKilledSavesGoAtTheNextSave) {
  TemporaryFolder f;
  const std::string folder = f / "local.dapplin.RedudaZevur";
  const std::string path = folder + "/sizes-v1.plist";
  const auto full = cacheOf(range(0, FolderSizeCache::entryLimit));
  for (int kill = 0; kill < 100 && temporaries(folder).empty(); ++kill) {
    const pid_t child = ::fork();
    if (child == 0) {
      PosixPrivateFolders folders;
      testing::RecordingLog log;
      for (;;) cachefile::save(folders, full, path, {{}, kNow}, log);
    }
    // The writer dies as soon as a new temporary shows: it is writing it then, and the kill
    // usually lands before the rename. Not a timing rule; the deadline only ends a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries(folder).empty() && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_FALSE(temporaries(folder).empty())
      << "the kills never caught a save between write and rename";
  testing::writeFile(folder + "/.sizes-v1.plist.AbCd12", testing::Bytes(10, 'x'));  // just now

  PosixPrivateFolders folders;
  testing::RecordingLog log;
  ASSERT_TRUE(cachefile::save(folders, cacheOf(range(0, 1)), path, {{}, kNow}, log));
  EXPECT_THAT(temporaries(folder), IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace dapplin
