/*
 * Measures real folder trees built for each test and compares the results with the space the file
 * system reports as allocated. A result takes one of three forms: no value when the path is not
 * one to measure or the walk was cancelled, a complete size, or a lower bound marked incomplete.
 * Cases that need other rights or a mount of their own run in a child process, which sends its
 * result back as text. Expected sizes are read from the files once they are made, so they hold
 * whatever block size the file system uses.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/sizing/FolderSize.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CountingFolderWalk.hpp"
#include "tests/support/MountNamespace.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// st_blocks counts units of 512 bytes whatever the block size of the file system, so 8 blocks are
// 4096 bytes. lstat does not follow a link, and if it fails the zeroed struct gives 0 beside the
// failed check.
std::int64_t allocated(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return static_cast<std::int64_t>(info.st_blocks) * 512;
}

PosixFolderWalk primitives;

std::optional<FolderSize> measureNow(const std::string& path, unsigned threads = 0) {
  const Cancellation never;
  return measure(path, never, primitives, threads);
}

// Measures in a child that has dropped root, so permission bits count; the result comes
// back as "-" or "BYTES incomplete|complete".
std::optional<FolderSize> measureUnprivileged(const std::string& path) {
  const auto reply = testing::runInChild(
      [&] {
        const auto size = measureNow(path);
        if (!size) return std::string("-");
        return std::to_string(size->bytes) + (size->incomplete ? " incomplete" : " complete");
      },
      true);
  EXPECT_TRUE(reply) << "the unprivileged child did not report";
  if (!reply || *reply == "-") return std::nullopt;
  const auto space = reply->find(' ');
  // For "4096 incomplete" the space is at 4: the digits before it are parsed and the word after it
  // sets the flag.
  return FolderSize{std::stoll(reply->substr(0, space)), reply->substr(space + 1) == "incomplete"};
}

int openDescriptors() {
  int count = 0;
  // The iterator's own descriptor is counted too, equally in each call, so it is the difference
  // between two counts that means something.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(Measure, CountsAllocatedBytesOfRegularFiles) {
  TempTree tree;
  tree.folder("empty");
  tree.file("one-byte/a", 1);
  tree.sparseFile("sparse/big", 1ull << 30);
  tree.file("links-inside/a", 1 << 20);
  fs::create_hard_link(tree.path("links-inside/a"), tree.path("links-inside/b"));
  tree.file("outside", 1 << 20);
  tree.folder("links-split");
  fs::create_hard_link(tree.path("outside"), tree.path("links-split/a"));
  tree.file("symlinks/small", 10);
  fs::create_symlink(tree.path("outside"), tree.path("symlinks/to-big-file"));
  fs::create_symlink(tree.path("links-inside"), tree.path("symlinks/to-folder"));
  fs::create_symlink(tree.path("nowhere"), tree.path("symlinks/dangling"));
  // Opening a FIFO to read normally blocks until a writer comes, so a walk that did so would hang
  // here.
  mkfifo(tree.path("symlinks/fifo").c_str(), 0644);

  struct Case {
    const char* name;
    std::string folder;
    std::int64_t bytes;
  };
  const Case cases[] = {
      {"empty folder is a complete zero", "empty", 0},
      {"a one-byte file counts its whole allocation", "one-byte",
       allocated(tree.path("one-byte/a"))},
      {"a sparse file counts only what is allocated", "sparse", allocated(tree.path("sparse/big"))},
      {"two links inside count once", "links-inside", allocated(tree.path("links-inside/a"))},
      {"one link inside, one outside, counts fully", "links-split",
       allocated(tree.path("outside"))},
      {"links, FIFOs and their targets add nothing", "symlinks",
       allocated(tree.path("symlinks/small"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(measureNow(tree.path(c.folder)), (FolderSize{c.bytes, false}));
    // Checks the table itself against a second, separate count of the same folder.
    EXPECT_EQ(c.bytes, testing::reckonAllocatedBytes(tree.path(c.folder)));
  }
  // Without these two facts the cases above would prove little: on a file system that allocated
  // the exact length, or had no sparse files, allocated and apparent size would be the same.
  EXPECT_GT(allocated(tree.path("one-byte/a")), 1);
  EXPECT_LT(allocated(tree.path("sparse/big")), 1 << 20);
  // From the root both names of "outside" lie inside the tree, so its blocks count once.
  EXPECT_EQ(measureNow(tree.root().string()),
            (FolderSize{testing::reckonAllocatedBytes(tree.root()), false}));
}

TEST(Measure, StartingPathsThatAreNotFolders) {
  TempTree tree;
  tree.file("folder/file", 5000);
  fs::create_symlink(tree.path("folder"), tree.path("link-to-folder"));
  struct Case {
    const char* name;
    std::string path;
    std::optional<FolderSize> expected;
  };
  // No value means the path is something this measurement does not apply to; a zero marked
  // incomplete means it could not be looked at.
  const Case cases[] = {
      {"a symbolic link to a folder", tree.path("link-to-folder"), std::nullopt},
      {"a regular file", tree.path("folder/file"), std::nullopt},
      {"a missing path", tree.path("missing"), FolderSize{0, true}},
      {"an empty path", "", FolderSize{0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(measureNow(c.path), c.expected);
  }
}

TEST(Measure, PackagesAreNeverWalked) {
  TempTree tree;
  for (const char* package :
       {"Tool.app", "Tool.app/", "Kit.FRAMEWORK", "Extra.bundle", "Effect.plugin", "Driver.kext"}) {
    SCOPED_TRACE(package);
    // "Tool.app/" gives a doubled slash here, which names the same file as the round before.
    tree.file(std::string(package) + "/Contents/binary", 4096);
    EXPECT_EQ(measureNow(tree.path(package)), std::nullopt);
  }
  tree.file("notes.apps/a", 4096);
  tree.file(".app/a", 4096);
  EXPECT_TRUE(measureNow(tree.path("notes.apps")));
  EXPECT_TRUE(measureNow(tree.path(".app")));  // a hidden folder, not a bundle
  // A package inside a measured folder is counted like any folder.
  EXPECT_EQ(measureNow(tree.root().string())->bytes, testing::reckonAllocatedBytes(tree.root()));
}

TEST(Measure, UnreadablePartsGiveALowerBoundMarkedIncomplete) {
  TempTree tree;
  tree.file("top/readable/a", 10000);
  tree.file("top/locked/secret", 10000);
  chmod(tree.path("top/locked").c_str(), 0);
  tree.file("closed/a", 10000);
  chmod(tree.path("closed").c_str(), 0);

  // A folder that can be listed but not entered: its entries cannot be looked at.
  tree.file("listed/readable/a", 10000);
  tree.file("listed/shut/secret", 10000);
  chmod(tree.path("listed/shut").c_str(), 0444);

  // The locked folder adds nothing to the bytes and just sets the flag, so the sum is the readable
  // file alone.
  EXPECT_EQ(measureUnprivileged(tree.path("top")),
            (FolderSize{allocated(tree.path("top/readable/a")), true}));
  EXPECT_EQ(measureUnprivileged(tree.path("closed")), (FolderSize{0, true}));
  EXPECT_EQ(measureUnprivileged(tree.path("listed")),
            (FolderSize{allocated(tree.path("listed/readable/a")), true}));
}

TEST(Measure, CancelledBeforeTheCallGivesNothing) {
  TempTree tree;
  tree.file("a", 100);
  Cancellation cancelled;
  cancelled.cancel();
  EXPECT_EQ(measure(tree.root().string(), cancelled, primitives), std::nullopt);
}

TEST(Measure, CancelledDuringTheWalkGivesNothingAndReleasesTheWalk) {
  TempTree tree;
  constexpr int kFolders = 400;
  for (int i = 0; i < kFolders; ++i) {
    for (int j = 0; j < 20; ++j) tree.file("d" + std::to_string(i) + "/f" + std::to_string(j), 1);
  }
  // The walk opens the folders one by one; as soon as it has opened the first, cancel it.
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (int i = 0; i < kFolders; ++i) {
    inotify_add_watch(watch, tree.path("d" + std::to_string(i)).c_str(), IN_OPEN);
  }
  // Taken after the watch is open, so that its descriptor is in both counts.
  const int before = openDescriptors();
  Cancellation cancellation;
  // Starts as a value, so that an empty result can only come from the call.
  std::optional<FolderSize> result{FolderSize{-1, false}};
  std::thread scan([&] { result = measure(tree.root().string(), cancellation, primitives, 4); });
  char buffer[4096];
  // Blocks until a watched folder is opened, which shows the walk is under way before it is
  // cancelled.
  ASSERT_GT(read(watch, buffer, sizeof buffer), 0);
  cancellation.cancel();
  // The thread writes result, so it must have ended before result is read or descriptors are
  // counted.
  scan.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(openDescriptors(), before);
  close(watch);
}

// A file system mounted inside the tree is looked at (its mount point is an entry of its
// folder) and left there: nothing inside it is examined or opened.
TEST(Measure, AMountedVolumeInsideAddsNothing) {
  TempTree tree;
  tree.file("folder/own", 8192);
  tree.folder("folder/mnt");
  const auto reply = testing::runInChild(
      [&]() -> std::string {
        if (auto refused = testing::enterPrivateMountNamespace()) return "refused: " + *refused;
        if (mount("tmpfs", tree.path("folder/mnt").c_str(), "tmpfs", 0, "size=16m") != 0) {
          return std::string("refused: a tmpfs: ") + std::strerror(errno);
        }
        const std::string big = tree.path("folder/mnt/big");
        FILE* out = std::fopen(big.c_str(), "w");
        for (int i = 0; i < 1000; ++i) std::fputs("0123456789", out);
        std::fclose(out);
        fs::create_directory(tree.path("folder/mnt/inner"));
        std::fclose(std::fopen(tree.path("folder/mnt/inner/deep").c_str(), "w"));
        // With zero blocks the file would add nothing even if it were counted, and the test would
        // prove nothing.
        if (allocated(big) == 0) return "tmpfs allocates nothing";
        return testing::measureRecordingNames(tree.path("folder"), primitives);
      },
      false);
  ASSERT_TRUE(reply);
  // The prefix is nine characters, so the rest is the reason alone.
  if (reply->starts_with("refused: ")) DAPPLIN_MOUNTING_REFUSED(reply->substr(9));
  EXPECT_EQ(*reply, std::to_string(allocated(tree.path("folder/own"))) +
                        " complete; examined: mnt own; opened:");
}

TEST(Measure, SaturatingAddition) {
  struct Case {
    std::int64_t a, b, expected;
  };
  // kMax - 1 plus 1 reaches the limit exactly; kMax - 1 plus 2 would overflow, which is undefined
  // for signed integers, and has to stop at kMax.
  const Case cases[] = {
      {0, 0, 0},           {1, 2, 3},          {kMax - 1, 1, kMax},
      {kMax - 1, 2, kMax}, {kMax, kMax, kMax}, {kMax, 0, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(saturatingAdd(c.a, c.b), c.expected);
  }
}

}  // namespace
}  // namespace dapplin
