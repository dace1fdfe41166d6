// What keeps a walk inside its tree and its memory and descriptors bounded: the identity of
// each folder checked when it is opened again, every failure marking the result
// incomplete, listings that give no kinds, and the bounds on open and pending folders,
// each shown on a real tree through a walk that can fail or watch single operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/sizing/FolderSize.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CountingFolderWalk.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using testing::CountingFolderWalk;
using testing::reckonAllocatedBytes;
using testing::TempTree;
namespace fs = std::filesystem;
using Operation = CountingFolderWalk::Operation;

PosixFolderWalk primitives;

std::optional<FolderSize> measureThrough(FolderWalk& walk, const std::string& path,
                                         unsigned threads = 1) {
  const Cancellation never;
  return measure(path, never, walk, threads);
}

std::string text(const std::optional<FolderSize>& size) {
  if (!size) return "-";
  return std::to_string(size->bytes) + (size->incomplete ? " incomplete" : " complete");
}

// A chain top/d1/d2/.../d<levels> with a file at every level ("f<level>", a few KiB each)
// and "bottom" in the deepest folder.
void makeChain(const TempTree& tree, int levels) {
  std::string path = "top";
  for (int level = 0; level <= levels; ++level) {
    tree.file(path + "/f" + std::to_string(level),
              static_cast<std::size_t>(4096 * (level % 3 + 1)));
    if (level < levels) path += "/d" + std::to_string(level + 1);
  }
  tree.file(path + "/bottom", 6000);
}

std::string chainPath(int levels) {
  std::string path = "top";
  for (int level = 1; level <= levels; ++level) path += "/d" + std::to_string(level);
  return path;
}

// The starting folder swapped for another between the walk's look at its path and its
// opening: the folder opened is not the one looked at, and nothing of it is counted.
TEST(WalkSafety, AStartingFolderSwappedBeforeItIsOpenedIsNotMeasured) {
  TempTree tree;
  tree.file("top/own", 8000);
  tree.file("other/big", 1 << 20);
  CountingFolderWalk walk(primitives);
  walk.beforeOpenPath = [&](const std::string&) {
    ASSERT_EQ(renameat2(AT_FDCWD, tree.path("top").c_str(), AT_FDCWD, tree.path("other").c_str(),
                        RENAME_EXCHANGE),
              0);
  };
  EXPECT_EQ(measureThrough(walk, tree.path("top")), (FolderSize{0, true}));
  EXPECT_EQ(measureThrough(primitives, tree.path("other")),
            (FolderSize{reckonAllocatedBytes(tree.path("other")), false}));
}

// An ancestor moved out of the tree while the walk is far below it, beyond the folders it
// keeps open: on the way back up, ".." leads elsewhere. What was counted stands, nothing of
// where ".." leads now is counted, and the result says it is incomplete.
TEST(WalkSafety, AnAncestorMovedAwayDuringTheWalkEndsItIncomplete) {
  constexpr int kLevels = 30;  // far more than the folders a walk keeps open
  TempTree tree;
  makeChain(tree, kLevels);
  tree.file("outside/big", 1 << 20);
  tree.file("outside/d2/f", 1 << 20);
  for (int i = 0; i < 20; ++i) tree.file("outside/s" + std::to_string(i) + "/g", 1 << 16);
  const std::int64_t whole = reckonAllocatedBytes(tree.path("top"));
  CountingFolderWalk walk(primitives);
  walk.beforeStatus = [&](std::uint64_t, const std::string& name) {
    if (name != "bottom") return;
    ASSERT_EQ(std::rename(tree.path(chainPath(3)).c_str(), tree.path("outside/d3").c_str()), 0);
  };
  EXPECT_EQ(text(measureThrough(walk, tree.path("top"))), std::to_string(whole) + " incomplete");
}

// A listing that fails, at its start or when it goes on after a pause, leaves out what it
// did not list, and says so.
TEST(WalkSafety, AFailedListingMarksTheResultIncomplete) {
  TempTree tree;
  tree.file("top/keep", 8000);
  tree.file("top/x/a", 20000);
  tree.file("top/x/y/b", 30000);
  // More subfolders than one listing keeps before walking them: its listing pauses and
  // goes on at its position afterwards.
  for (int i = 0; i < 300; ++i) tree.folder("top/wide/s" + std::to_string(i));
  const std::int64_t keep = reckonAllocatedBytes(tree.path("top/keep"));
  const std::int64_t whole = reckonAllocatedBytes(tree.path("top"));
  struct Case {
    const char* name;
    Operation operation;
    std::string folder;  // as it was opened: a name, or the starting folder's path
    std::int64_t bytes;
  };
  const Case cases[] = {
      {"a folder's listing fails", Operation::read, "x", keep},
      {"the starting folder's listing fails", Operation::read, tree.path("top"), 0},
      {"a paused listing cannot go on", Operation::seek, "wide", whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingFolderWalk walk(primitives);
    bool failed = false;
    walk.failure = [&](Operation operation, const std::string& folder) {
      if (operation != c.operation || folder != c.folder) return std::optional<FolderWalkError>();
      failed = true;
      return std::optional(FolderWalkError::other);
    };
    EXPECT_EQ(measureThrough(walk, tree.path("top")), (FolderSize{c.bytes, true}));
    EXPECT_TRUE(failed);
  }
}

// File systems whose listings carry no kinds (XFS without ftype, some FUSE file systems)
// list every entry as unknown: each is examined, and the sizes are those of any other
// file system, not 0.
TEST(WalkSafety, ListingsWithoutKindsMeasureTheSame) {
  TempTree tree;
  tree.file("top/a", 5000);
  tree.file("top/sub/b", 70000);
  tree.file("top/sub/deeper/c", 9000);
  for (int i = 0; i < 20; ++i) tree.file("top/many/d" + std::to_string(i) + "/e", 3000);
  fs::create_hard_link(tree.path("top/a"), tree.path("top/sub/a-again"));
  fs::create_symlink(tree.path("top/sub"), tree.path("top/link-to-folder"));
  fs::create_symlink(tree.path("top/a"), tree.path("top/link-to-file"));
  ASSERT_EQ(mkfifo(tree.path("top/fifo").c_str(), 0600), 0);
  const FolderSize expected{reckonAllocatedBytes(tree.path("top")), false};
  ASSERT_GT(expected.bytes, 70000);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    CountingFolderWalk walk(primitives);
    walk.listingsWithoutKinds = true;
    EXPECT_EQ(measureThrough(walk, tree.path("top"), threads), expected);
  }
}

// However deep the tree, one walking thread holds 16 folders open, and a 17th for the
// moment it is opened; shallower ones are closed and opened again through "..".
TEST(WalkSafety, AThreadHoldsSixteenFoldersOpen) {
  TempTree tree;
  makeChain(tree, 40);
  CountingFolderWalk walk(primitives);
  EXPECT_EQ(measureThrough(walk, tree.path("top")),
            (FolderSize{reckonAllocatedBytes(tree.path("top")), false}));
  EXPECT_EQ(walk.mostOpenFolders.load(), 17);
  EXPECT_EQ(walk.openFolders.load(), 0);
}

// A listing keeps at most 256 subfolders before it walks them, then goes on from where it
// paused: a folder of 512 subfolders is listed in two parts and a last, empty read; one of
// 513 in three parts and the read. Each empty subfolder is read once. The memory of a
// level is bounded however many subfolders it has.
TEST(WalkSafety, AListingKeepsAtMost256SubfoldersBeforeWalkingThem) {
  struct Case {
    int subfolders;
    std::uint64_t readsOfTheFolder;
  };
  for (const Case& c : {Case{255, 2}, Case{256, 2}, Case{512, 3}, Case{513, 4}}) {
    SCOPED_TRACE(c.subfolders);
    TempTree tree;
    for (int i = 0; i < c.subfolders; ++i) tree.folder("wide/s" + std::to_string(i));
    CountingFolderWalk walk(primitives);
    EXPECT_EQ(measureThrough(walk, tree.path("wide")), (FolderSize{0, false}));
    EXPECT_EQ(walk.listings.load(), static_cast<std::uint64_t>(c.subfolders) + c.readsOfTheFolder);
  }
}

// With no descriptor to spare, a thread closes the shallowest folder it holds and tries
// again, on its way down and on its way back up: a deep tree under a limit that leaves
// three descriptors free is measured whole.
TEST(WalkSafety, NoDescriptorLeftClosesAShallowerFolderAndTriesAgain) {
  TempTree tree;
  makeChain(tree, 40);
  for (int i = 0; i < 5; ++i) tree.file(chainPath(20) + "/side" + std::to_string(i) + "/g", 9000);
  const std::string whole = text(FolderSize{reckonAllocatedBytes(tree.path("top")), false});
  ASSERT_EQ(text(measureThrough(primitives, tree.path("top"))), whole);
  for (const int free : {2, 3, 5}) {
    SCOPED_TRACE(free);
    const auto reply = testing::runInChild(
        [&] {
          const auto open = static_cast<rlim_t>(
              std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
          // One of those listed was the listing's own, closed again.
          const rlimit few{open - 1 + static_cast<rlim_t>(free),
                           open - 1 + static_cast<rlim_t>(free)};
          if (setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("refused");
          return text(measureThrough(primitives, tree.path("top")));
        },
        false);
    EXPECT_EQ(reply, whole);
  }
}

}  // namespace
}  // namespace dapplin
