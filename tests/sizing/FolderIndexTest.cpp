// The folder index must give, after any change, exactly what a full walk gives. The tests
// drive one index with the changes a watcher reports for single operations, each of which
// the index answers without walking everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/sizing/FolderIndex.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

std::string describe(const std::optional<FolderSize>& size) {
  if (!size) return "none";
  return std::to_string(size->bytes) + (size->incomplete ? " incomplete" : " complete");
}

void writeFile(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(bytes, 'x');
}

// ---------------------------------------------------------------------------------------
// One operation at a time, with the changes the watcher reports for it.

struct Case {
  const char* name;
  std::function<void(const TempTree&)> operation;
  // What the watcher reports, relative to the measured folder.
  std::vector<FolderIndex::Change> reported;
};

// A tree of more records than one: every folder below "m" holds a few files, so that with
// records of fewer than four entries each folder is a record of its own.
void makeTree(const TempTree& tree) {
  for (const char* folder : {"m/a/a1", "m/a/a2", "m/b/b1/deep", "m/c", "outside/moved"}) {
    tree.folder(folder);
  }
  for (const char* file :
       {"m/top", "m/a/f1", "m/a/f2", "m/a/a1/f", "m/a/a1/g", "m/a/a2/f", "m/a/a2/g", "m/b/f",
        "m/b/b1/f", "m/b/b1/g", "m/b/b1/deep/f", "m/b/b1/deep/g", "m/b/b1/deep/h", "m/c/f", "m/c/g",
        "outside/f", "outside/moved/f"}) {
    tree.file(file, 5000);
  }
}

const std::vector<Case>& singleOperations() {
  static const std::vector<Case> cases = {
      {"a file created", [](const TempTree& t) { t.file("m/a/new", 9000); }, {{"a/new", false}}},
      {"a file written",
       [](const TempTree& t) { writeFile(t.path("m/a/a1/f"), 70000); },
       {{"a/a1/f", false}}},
      {"a file truncated",
       [](const TempTree& t) { fs::resize_file(t.path("m/b/b1/g"), 0); },
       {{"b/b1/g", false}}},
      {"a file made sparse",
       [](const TempTree& t) {
         fs::remove(t.path("m/c/f"));
         t.sparseFile("m/c/f", 1 << 24);
       },
       {{"c/f", false}}},
      {"a file removed", [](const TempTree& t) { fs::remove(t.path("m/top")); }, {{"top", false}}},
      {"a file moved to another folder",
       [](const TempTree& t) { fs::rename(t.path("m/a/f1"), t.path("m/b/b1/deep/f1")); },
       {{"a/f1", false}, {"b/b1/deep/f1", false}}},
      {"a folder moved within",
       [](const TempTree& t) { fs::rename(t.path("m/b/b1"), t.path("m/c/b1")); },
       {{"b/b1", true}, {"c/b1", true}}},
      {"a folder moved out",
       [](const TempTree& t) { fs::rename(t.path("m/a/a2"), t.path("outside/a2")); },
       {{"a/a2", true}}},
      {"a folder moved in",
       [](const TempTree& t) { fs::rename(t.path("outside/moved"), t.path("m/a/a1/moved")); },
       {{"a/a1/moved", true}}},
      {"a folder made with files",
       [](const TempTree& t) {
         t.file("m/b/made/x", 3000);
         t.file("m/b/made/inner/y", 3000);
       },
       {{"b/made", true}, {"b/made/x", false}, {"b/made/inner", true}, {"b/made/inner/y", false}}},
      {"a folder removed whole",
       [](const TempTree& t) { fs::remove_all(t.path("m/b/b1")); },
       {{"b/b1/deep/f", false}, {"b/b1/deep", true}, {"b/b1", true}}},
      // The file's first folder is told nothing: only the new link's folder changes.
      {"a hard link made in another folder",
       [](const TempTree& t) { fs::create_hard_link(t.path("m/a/a1/g"), t.path("m/c/link")); },
       {{"c/link", false}}},
      {"a hard link made in the same folder",
       [](const TempTree& t) { fs::create_hard_link(t.path("m/c/g"), t.path("m/c/link")); },
       {{"c/link", false}}},
      {"a hard link made from outside",
       [](const TempTree& t) { fs::create_hard_link(t.path("outside/f"), t.path("m/a/link")); },
       {{"a/link", false}}},
  };
  return cases;
}

TEST(FolderIndex, EachChangeGivesWhatAFullWalkGivesWithoutWalkingEverything) {
  PosixFolderWalk primitives;
  const Cancellation never;
  for (const Case& c : singleOperations()) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      TempTree tree;
      makeTree(tree);
      FolderIndex index(tree.path("m"), primitives, threads, 4);
      ASSERT_EQ(index.measure({}, never), measure(tree.path("m"), never, primitives, 1));
      c.operation(tree);
      const auto updated = index.measure(c.reported, never);
      EXPECT_EQ(describe(updated), describe(measure(tree.path("m"), never, primitives, 1)));
      EXPECT_FALSE(index.lastWork().fullWalk);
      // Nothing reported, nothing read.
      EXPECT_EQ(index.measure({}, never), updated);
      EXPECT_EQ(index.lastWork().folderReads, 0u);
    }
  }
}

// A hard link removed leaves its file counted once, through the link that is left.
TEST(FolderIndex, AHardLinkRemovedLeavesTheFileCountedOnce) {
  PosixFolderWalk primitives;
  const Cancellation never;
  TempTree tree;
  makeTree(tree);
  fs::create_hard_link(tree.path("m/a/a1/g"), tree.path("m/c/link"));
  FolderIndex index(tree.path("m"), primitives, 1, 4);
  ASSERT_EQ(index.measure({}, never), measure(tree.path("m"), never, primitives, 1));
  fs::remove(tree.path("m/c/link"));
  EXPECT_EQ(index.measure({{"c/link", false}}, never),
            measure(tree.path("m"), never, primitives, 1));
  writeFile(tree.path("m/a/a1/g"), 90000);
  EXPECT_EQ(index.measure({{"a/a1/g", false}}, never),
            measure(tree.path("m"), never, primitives, 1));
}

// A file written through one of its links, which then goes (alone or with its folder): the
// only report names the link that went, and the size is that of the link left.
TEST(FolderIndex, AFileWrittenThroughALinkThatThenGoesCountsItsNewSize) {
  PosixFolderWalk primitives;
  const Cancellation never;
  const struct {
    const char* name;
    const char* gone;
    std::vector<FolderIndex::Change> reported;
  } cases[] = {
      {"the link removed", "m/c/link", {{"c/link", false}}},
      {"its folder removed", "m/c", {{"c/link", false}, {"c", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    makeTree(tree);
    fs::create_hard_link(tree.path("m/a/a1/g"), tree.path("m/c/link"));
    FolderIndex index(tree.path("m"), primitives, 1, 4);
    ASSERT_EQ(index.measure({}, never), measure(tree.path("m"), never, primitives, 1));
    writeFile(tree.path("m/c/link"), 90000);
    fs::remove_all(tree.path(c.gone));
    EXPECT_EQ(describe(index.measure(c.reported, never)),
              describe(measure(tree.path("m"), never, primitives, 1)));
    EXPECT_FALSE(index.lastWork().fullWalk);
  }
}

// Past its bound the index keeps its largest parts as one record each, and stays exact.
TEST(FolderIndex, ShrinkingKeepsTheLargestPartsWholeAndStaysExact) {
  PosixFolderWalk primitives;
  const Cancellation never;
  TempTree tree;
  makeTree(tree);
  FolderIndex index(tree.path("m"), primitives, 1, 1);
  ASSERT_EQ(index.measure({}, never), measure(tree.path("m"), never, primitives, 1));
  const std::size_t before = index.memoryBytes();
  // One byte less: "m/b", the largest part, becomes one record.
  ASSERT_TRUE(index.shrinkTo(before - 1));
  EXPECT_LT(index.memoryBytes(), before);
  writeFile(tree.path("m/b/b1/deep/h"), 40000);
  EXPECT_EQ(index.measure({{"b/b1/deep/h", false}}, never),
            measure(tree.path("m"), never, primitives, 1));
  EXPECT_FALSE(index.lastWork().fullWalk);
  EXPECT_EQ(index.lastWork().subtreeWalks, 1u) << "the part kept whole is walked whole";
  writeFile(tree.path("m/a/a1/f"), 40000);
  EXPECT_EQ(index.measure({{"a/a1/f", false}}, never),
            measure(tree.path("m"), never, primitives, 1));
  EXPECT_EQ(index.lastWork().subtreeWalks, 0u) << "the rest is kept folder by folder";
  EXPECT_FALSE(index.shrinkTo(0)) << "even one record takes some memory";
  EXPECT_EQ(index.measure({}, never), measure(tree.path("m"), never, primitives, 1));
}

}  // namespace
}  // namespace dapplin
