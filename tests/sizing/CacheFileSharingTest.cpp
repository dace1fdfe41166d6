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
  return cachefile::read(folders, path).entries;
}

std::vector<std::string> temporaries(const std::string& folder) {
  std::vector<std::string> found;
  const std::regex pattern(kTemporary);
  for (const auto& name : testing::folderListing(folder)) {
    if (std::regex_match(name, pattern)) found.push_back(name);
  }
  return found;
}

TEST(CacheFileMerge, KeepsTheLaterOfEachEntryAndWhatOthersStoredSinceOurLoad) {
  TemporaryFolder f;
  const std::string path = f / "sizes-v1.plist";
  const Date loaded = kNow - 100;
  const auto at = [](std::int64_t bytes, Date date) { return Entry{{bytes, false}, date}; };
  testing::writeFile(path, cachefile::encode({
                               {keyNumber(1), at(1, kNow - 50)},   // older than ours
                               {keyNumber(2), at(2, kNow - 10)},   // newer than ours
                               {keyNumber(3), at(3, kNow - 20)},   // as old as ours
                               {keyNumber(4), at(4, loaded + 1)},  // stored by another run
                               {keyNumber(5), at(5, loaded)},      // known to us, then dropped
                               {keyNumber(6), at(6, loaded - 1)},  // known to us, then dropped
                               {keyNumber(7), at(-1, kNow)},       // not a size
                           }));
  PosixPrivateFolders folders;
  testing::RecordingLog log;
  ASSERT_TRUE(cachefile::save(folders,
                              cacheOf({{keyNumber(1), at(10, kNow - 20)},
                                       {keyNumber(2), at(20, kNow - 20)},
                                       {keyNumber(3), at(30, kNow - 20)}}),
                              path, {loaded, kNow}, log));
  EXPECT_EQ(onDisk(path), (cachefile::Entries{{keyNumber(1), at(10, kNow - 20)},
                                              {keyNumber(2), at(2, kNow - 10)},
                                              {keyNumber(3), at(30, kNow - 20)},
                                              {keyNumber(4), at(4, loaded + 1)}}));
  EXPECT_THAT(log.lines(), IsEmpty());

  // A file that does not decode is replaced by our entries alone.
  testing::writeFile(path, testing::Bytes(100, 'x'));
  ASSERT_TRUE(cachefile::save(folders, cacheOf(range(0, 3)), path, {loaded, kNow}, log));
  EXPECT_EQ(onDisk(path), range(0, 3));
}

TEST(CacheFileMerge, TheLimitsApplyToTheMergedEntries) {
  const std::size_t limit = FolderSizeCache::entryLimit;
  // Theirs: limit entries, stored since our load, each a second apart; ours: 100 newer.
  cachefile::Entries theirs;
  for (std::size_t n = 0; n < limit; ++n) {
    theirs[keyNumber(n)] = Entry{{1, false}, kNow - 5000 + static_cast<double>(n)};
  }
  const auto ours = range(limit, 100);
  const auto merged = cachefile::merge(ours, theirs, {kNow - 10000, kNow});
  ASSERT_EQ(merged.size(), limit);
  for (std::size_t n = 0; n < limit + 100; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(merged.contains(keyNumber(n)), n >= 100);  // the earliest 100 go
  }

  // Entries expired by now go, ours and theirs alike.
  const auto day = 86400.0;
  const auto aged = cachefile::merge(range(0, 2, kNow - 31 * day), range(2, 2, kNow - 31 * day),
                                     {kNow - 40 * day, kNow});
  EXPECT_THAT(aged, IsEmpty());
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
            cachefile::save(folders, cacheOf(range(i * 1000, 200)), path, {kNow - 1, kNow}, log);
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

// Saves killed in the middle leave their temporaries; the next save removes those that are
// old enough to be certainly dead, and leaves a recent one (another run may be writing it).
TEST(CacheFileLeftovers, TemporariesOfKilledSavesGoAtTheNextSave) {
  TemporaryFolder f;
  const std::string folder = f / "local.dapplin.RedudaZevur";
  const std::string path = folder + "/sizes-v1.plist";
  const auto full = cacheOf(range(0, FolderSizeCache::entryLimit));
  for (int kill = 0; kill < 100 && temporaries(folder).size() < 3; ++kill) {
    const std::size_t known = temporaries(folder).size();
    const pid_t child = ::fork();
    if (child == 0) {
      PosixPrivateFolders folders;
      testing::RecordingLog log;
      for (;;) cachefile::save(folders, full, path, {kNow, kNow}, log);
    }
    // The writer dies as soon as a new temporary shows: it is writing it then, and the kill
    // usually lands before the rename. Not a timing rule; the deadline only ends a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries(folder).size() <= known && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  auto left = temporaries(folder);
  ASSERT_GE(left.size(), 3u) << "the kills never caught a save between write and rename";

  // All but the last are made two hours old; the last stays as recent as it is.
  const std::string recent = left.back();
  left.pop_back();
  for (const auto& name : left) {
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
  }
  PosixPrivateFolders folders;
  testing::RecordingLog log;
  ASSERT_TRUE(cachefile::save(folders, cacheOf(range(0, 1)), path, {kNow, kNow}, log));
  EXPECT_EQ(temporaries(folder), std::vector<std::string>{recent});
  EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace dapplin
