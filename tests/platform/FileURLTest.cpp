/*
 * Checks how URL text becomes a decoded path, how dots and doubled slashes are resolved, and how a
 * path is written back as text. Parsing can fail and returns an optional, while building from a
 * path gives a URL directly. Either way a trailing slash marks a folder, and path() leaves that
 * slash out.
 */
#include <gtest/gtest.h>

#include "Dapplin/platform/FileURL.hpp"

namespace dapplin {
namespace {

TEST(FileURL, ParsesAndDecodes) {
  struct Case {
    const char* text;
    bool parses;
    bool file;
    const char* path;
    bool directory;
    const char* last;
  };
  const Case cases[] = {
      {"file:///Users/me/My%20Folder/", true, true, "/Users/me/My Folder", true, "My Folder"},
      {"file://localhost/Applications/", true, true, "/Applications", true, "Applications"},
      {"FILE:///tmp/x", true, true, "/tmp/x", false, "x"},
      {"file:/short/form/", true, true, "/short/form", true, "form"},
      {"file:///", true, true, "/", true, "/"},
      {"file:///Volumes/Data//", true, true, "/Volumes/Data", true, "Data"},
      {"file:///caf%C3%A9/", true, true, "/café", true, "café"},
      {"file://nas/share/", true, false, "/share", true, "share"},
      {"https://example.org/a/", true, false, "/a", true, "a"},
      {"smb://server/docs/", true, false, "/docs", true, "docs"},
      {"/Users/me/", false, false, "", false, ""},
      {"docs", false, false, "", false, ""},
      {"", false, false, "", false, ""},
      {"file:///bad%zz/", false, false, "", false, ""},
      {"file:///nul%00/", false, false, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = FileURL::parse(c.text);
    ASSERT_EQ(url.has_value(), c.parses);
    if (!url) continue;
    EXPECT_EQ(url->isFileURL(), c.file);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->hasDirectoryPath(), c.directory);
    EXPECT_EQ(url->lastPathComponent(), c.last);
  }
}

TEST(FileURL, StandardizesDotsAndSlashes) {
  // A final "." or ".." names a folder, so "/a/b/.." becomes "/a/" with its slash, and ".." at the
  // root stays there.
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/me/Projects/", "/Users/me/Projects/"},
      {"/Users/me/./Projects/", "/Users/me/Projects/"},
      {"/Users/me/../you/", "/Users/you/"},
      {"/Users//me///x", "/Users/me/x"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/../..", "/"},
      {"/", "/"},
  };
  for (const auto& [path, standardized] : cases) {
    SCOPED_TRACE(path);
    const auto url = FileURL::fromPath(path).standardized();
    EXPECT_EQ(url, FileURL::fromPath(standardized));
  }
  EXPECT_EQ(FileURL::fromPath("/a/b/../c/").standardized().path(), "/a/c");
}

TEST(FileURL, WritesItselfBackAsAString) {
  const auto url = FileURL::parse("file:///Users/me/My%20Folder/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "file:///Users/me/My%20Folder/");
  EXPECT_EQ(FileURL::parse(url->absoluteString()), url);
  // fromPath takes its text literally, so the percent sign belongs to the name and must be written
  // as %25, or parsing would read it as the start of an escape.
  EXPECT_EQ(FileURL::fromPath("/a b/100%/").absoluteString(), "file:///a%20b/100%25/");
}

}  // namespace
}  // namespace dapplin
