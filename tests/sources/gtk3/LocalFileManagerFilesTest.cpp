// Where the local files of a GTK file manager are found: the home folder and the settings
// folder come from the same rules as the program's own folders, so an empty or relative
// $HOME or $XDG_CONFIG_HOME never makes a reading depend on the current folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using Value = std::optional<std::string>;

// Sets an environment variable (or unsets it, for none) for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const Value& value) : name(name) {
    if (const char* old = std::getenv(name)) was = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { was ? ::setenv(name, was->c_str(), 1) : ::unsetenv(name); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name;
  Value was;
};

// Runs in `folder` for the life of the object.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder)
      : was(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentFolder() { std::filesystem::current_path(was); }

 private:
  std::filesystem::path was;
};

Value passwordHome() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return std::nullopt;
  return std::string(entry->pw_dir);
}

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Each variable absolute, empty, relative or unset, with a bookmarks file planted at every
// place a wrong rule would read: below the current folder (where a relative value leads),
// below $HOME/.config and below an absolute $XDG_CONFIG_HOME.
TEST(LocalFileManagerFiles, HomeAndBookmarksFollowTheBaseFolderRules) {
  testing::TempTree tree;
  const std::string home = tree.path("home");
  write(tree.path("work/rel/gtk-3.0/bookmarks"), "file:///from-the-current-folder\n");
  write(tree.path("work/.config/gtk-3.0/bookmarks"), "file:///from-a-relative-home\n");
  write(home + "/.config/gtk-3.0/bookmarks", "file:///from-home\n");
  write(tree.path("xdg/gtk-3.0/bookmarks"), "file:///from-xdg\n");
  const ScopedCurrentFolder inWork(tree.path("work"));

  // Expected: the home folder ("PASSWORD" for the password database's entry) and the
  // bookmarks read ("OTHER" for none of the planted files).
  struct Case {
    const char* name;
    Value home, xdgConfigHome;
    Value home_, bookmarks;
  };
  const Case cases[] = {
      {"HOME absolute, no XDG variable", home, std::nullopt, home, "file:///from-home\n"},
      {"HOME with a trailing slash", home + "/", std::nullopt, home, "file:///from-home\n"},
      {"XDG variable absolute", home, tree.path("xdg"), home, "file:///from-xdg\n"},
      {"XDG variable relative", home, "rel", home, "file:///from-home\n"},
      {"XDG variable empty", home, "", home, "file:///from-home\n"},
      {"HOME empty, XDG variable relative", "", "rel", "PASSWORD", "OTHER"},
      {"HOME relative, XDG variable unset", ".", std::nullopt, "PASSWORD", "OTHER"},
      {"HOME unset, XDG variable absolute", std::nullopt, tree.path("xdg"), "PASSWORD",
       "file:///from-xdg\n"},
  };
  const Value password = passwordHome();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedVariable homeVariable("HOME", c.home);
    const ScopedVariable xdgVariable("XDG_CONFIG_HOME", c.xdgConfigHome);
    const auto files = makeLocalFileManagerFiles();

    EXPECT_EQ(files->homeFolder(), c.home_ == "PASSWORD" ? password : c.home_);
    const Value bookmarks = files->bookmarksText();
    if (c.bookmarks == "OTHER") {
      // Whatever the password database's home holds, never a file found through the
      // current folder.
      EXPECT_NE(bookmarks, "file:///from-the-current-folder\n");
      EXPECT_NE(bookmarks, "file:///from-a-relative-home\n");
    } else {
      EXPECT_EQ(bookmarks, c.bookmarks);
    }
  }
}

}  // namespace
}  // namespace dapplin
