/*
 * Checks the text rules for paths: splitting into parent and last component, joining again,
 * testing whether one path lies inside another, and tidying spellings. The expected values depend
 * only on the strings given, and the root gets its own rows because it is the one path whose slash
 * cannot be dropped.
 */
#include <gtest/gtest.h>

#include "Dapplin/platform/Path.hpp"

namespace dapplin {
namespace {

// The root is the case every copy of these rules once had to spell out by hand.
TEST(Path, ParentChildAndLastComponentAgreeAtTheRoot) {
  struct Case {
    const char* path;
    const char* parent;
    const char* last;
  };
  const Case cases[] = {
      {"/", "/", "/"},       {"/a", "/", "a"},
      {"/a/b", "/a", "b"},   {"/a/b c/d.txt", "/a/b c", "d.txt"},
      {"name", ".", "name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parentFolder(c.path), c.parent);
    EXPECT_EQ(lastComponent(c.path), c.last);
    // Joining back is checked only below the root: the root is its own parent, and the relative
    // "name" gets "." as a parent it never spelled out.
    if (std::string(c.path) != "/" && isAbsolutePath(c.path)) {
      EXPECT_EQ(childPath(parentFolder(c.path), lastComponent(c.path)), c.path);
    }
  }
  EXPECT_EQ(childPath("/", "a"), "/a");
  EXPECT_EQ(childPath("/a", "b"), "/a/b");
}

TEST(Path, InsideMeansStrictlyBelowAWholeComponent) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  // Sharing leading characters is not enough: "/ab" starts with "/a" but is another component. A
  // trailing slash does count, so "/a/" is inside "/a".
  const Case cases[] = {
      {"/a/b", "/a", true},       {"/a/b/c", "/a", true}, {"/a", "/a", false},
      {"/ab", "/a", false},       {"/a", "/", true},      {"/", "/", false},
      {"relative/a", "/", false}, {"/a", "/a/b", false},  {"/a/", "/a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(isInside(c.path, c.folder), c.inside);
  }
}

TEST(Path, PlainSpellings) {
  struct Case {
    const char* given;
    const char* normal;
    const char* trimmed;
  };
  // Trimming removes only slashes at the end, so "/a/../b" keeps its dots, while normalising
  // resolves them to "/b" and drops any ".." above the root.
  const Case cases[] = {
      {"/", "/", "/"},
      {"//", "/", "/"},
      {"/a/", "/a", "/a"},
      {"/a///", "/a", "/a"},
      {"/a/./b", "/a/b", "/a/./b"},
      {"/a/../b", "/b", "/a/../b"},
      {"/../../b", "/b", "/../../b"},
      {"//x//y/.", "/x/y", "//x//y/."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(lexicallyNormal(c.given), c.normal);
    EXPECT_EQ(withoutTrailingSlash(c.given), c.trimmed);
  }
  EXPECT_TRUE(isAbsolutePath("/a"));
  EXPECT_FALSE(isAbsolutePath(""));
  EXPECT_FALSE(isAbsolutePath("a/b"));
}

}  // namespace
}  // namespace dapplin
