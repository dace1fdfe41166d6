#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/support/CacheFileHelpers.hpp"
#include "tests/support/RecordingLog.hpp"

namespace dapplin {
namespace {

using testing::keyNumber;

constexpr std::size_t kEntries = 512;
constexpr int kRounds = 120;
// Generation g is dated g, so no save of the test counts one as expired.
const cachefile::SaveContext kContext{{}, 0};
PosixPrivateFolders folders;

const std::vector<FolderSizeCache::Key>& keys() {
  static const auto all = [] {
    std::vector<FolderSizeCache::Key> k;
    for (std::size_t n = 0; n < kEntries; ++n) k.push_back(keyNumber(n));
    return k;
  }();
  return all;
}

// Generation g: every entry's size and date tell g, so a file mixing two saves shows.
FolderSizeCache generation(std::uint64_t g) {
  FolderSizeCache cache;
  for (std::size_t n = 0; n < kEntries; ++n) {
    cache.entries[keys()[n]] = FolderSizeCache::Entry{
        FolderSize{static_cast<std::int64_t>(g * 100000 + n), g % 2 == 1}, static_cast<Date>(g)};
  }
  return cache;
}

// The generation a file holds whole, or absent when it holds anything else.
std::optional<std::uint64_t> generationIn(const std::string& path) {
  const auto reading = cachefile::read(folders, path);
  if (!reading || reading->size() != kEntries) return std::nullopt;
  const auto g = static_cast<std::uint64_t>(reading->begin()->second.date);
  if (*reading != generation(g).entries) return std::nullopt;
  return g;
}

// A child saves new generations in a loop and reports each finished save through a pipe;
// it is killed with SIGKILL at a random moment. Afterwards the file must hold, whole,
// either the last generation the child reported or the one it was writing.
TEST(CacheFileCrashSafety, FileHoldsTheOldOrTheNewSaveAfterAnyKill) {
  testing::TemporaryFolder folder;
  const std::string path = folder / "local.dapplin.RedudaZevur/sizes-v1.plist";
  testing::RecordingLog log;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(cachefile::save(folders, generation(0), path, kContext, log));
  // Kill moments spread over about three saves, however fast this machine's disk is.
  const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delayMicroseconds(0, 3 * saveTime.count() + 100);

  std::uint64_t known = 0;  // the generation the file held before this round
  int newerSeen = 0;
  for (int round = 0; round < kRounds; ++round) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      testing::RecordingLog childLog;
      const std::uint64_t started = 0;
      if (::write(report[1], &started, sizeof started) != sizeof started) _exit(1);
      for (std::uint64_t g = known + 1;; ++g) {
        if (!cachefile::save(folders, generation(g), path, kContext, childLog)) _exit(1);
        if (::write(report[1], &g, sizeof g) != sizeof g) _exit(1);
      }
    }
    ::close(report[1]);
    std::uint64_t g;
    ASSERT_EQ(::read(report[0], &g, sizeof g), static_cast<ssize_t>(sizeof g));
    // Not a timing rule: only a random moment at which to kill the writer.
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped on its own in round " << round;

    std::uint64_t reported = known;
    while (::read(report[0], &g, sizeof g) == sizeof g) reported = g;
    ::close(report[0]);

    const auto held = generationIn(path);
    ASSERT_TRUE(held) << "round " << round << ": the file is torn, empty or mixed";
    EXPECT_TRUE(*held == reported || *held == reported + 1)
        << "round " << round << ": reported " << reported << ", file holds " << *held;
    if (*held > known) ++newerSeen;
    known = *held;
  }
  // The kills must have landed both before and after renames for the test to mean much.
  EXPECT_GT(newerSeen, 0);
  EXPECT_LT(newerSeen, kRounds);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace dapplin
