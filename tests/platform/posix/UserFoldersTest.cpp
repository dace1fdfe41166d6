/*
 * Runs one table of environments through cacheFolder, configFolder and homeFolder and compares the
 * answers with the expected paths. Every row runs twice, once for each base folder, with its XDG
 * value placed in the variable that belongs to that folder. The password database is a callback
 * that counts its calls, so the test also fixes when that lookup may happen.
 */
#include <gtest/gtest.h>

#include "Dapplin/platform/posix/UserFolders.hpp"

namespace dapplin {
namespace {

using Folder = std::optional<std::string>;

// The cache and the settings folder follow the same rules, each from its own variable.
TEST(BaseFolders, XdgVariableThenHomeThenThePasswordDatabase) {
  struct Case {
    const char* name;
    Folder xdg, home, password;
    Folder home_, base;  // expected: the home folder and the base folder below it
  };
  // A final DOT in an expected path stands for the folder name of the current run, so
  // "/home/u/DOT" is checked as "/home/u/.cache" and as "/home/u/.config". Expected paths are
  // absolute and normalised: "/x/../home/base" must come back as "/home/base".
  const Case cases[] = {
      {"XDG variable absolute", "/x/base", "/home/u", "/pw", "/home/u", "/x/base"},
      {"XDG variable with a trailing slash", "/x/base/", "/home/u", "/pw", "/home/u", "/x/base"},
      {"XDG variable empty", "", "/home/u", "/pw", "/home/u", "/home/u/DOT"},
      {"XDG variable relative", "base", "/home/u", "/pw", "/home/u", "/home/u/DOT"},
      {"XDG variable unset", std::nullopt, "/home/u/", "/pw", "/home/u", "/home/u/DOT"},
      {"HOME unset", std::nullopt, std::nullopt, "/pw", "/pw", "/pw/DOT"},
      {"HOME empty", std::nullopt, "", "/pw", "/pw", "/pw/DOT"},
      {"HOME relative", std::nullopt, "u", "/pw", "/pw", "/pw/DOT"},
      {"HOME is the root", std::nullopt, "/", "/pw", "/", "/DOT"},
      {"no home anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a relative home in the password database", std::nullopt, std::nullopt, "pw", std::nullopt,
       std::nullopt},
      {"no home, but an XDG variable", "/x/base", std::nullopt, std::nullopt, std::nullopt,
       "/x/base"},
      {"XDG variable with a dot", "/x/./base", "/home/u", "/pw", "/home/u", "/x/base"},
      {"XDG variable with a dot-dot", "/x/../home/base", "/home/u", "/pw", "/home/u", "/home/base"},
      {"XDG variable with doubled slashes and a final dot", "//x//base/.", "/home/u", "/pw",
       "/home/u", "/x/base"},
      {"XDG variable climbing above the root", "/../../base", "/home/u", "/pw", "/home/u", "/base"},
      {"HOME with a dot", std::nullopt, "/x/./home", "/pw", "/x/home", "/x/home/DOT"},
      {"HOME with a dot-dot", std::nullopt, "/x/y/../home/", "/pw", "/x/home", "/x/home/DOT"},
      {"HOME all dots", std::nullopt, "/./..", "/pw", "/", "/DOT"},
      {"a password home with a dot", std::nullopt, std::nullopt, "/pw/./u", "/pw/u", "/pw/u/DOT"},
  };
  for (const auto& c : cases) {
    for (const std::string dot : {".cache", ".config"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + dot);
      // Counted afresh for each run, since the check below expects exactly 0 or 1.
      int asked = 0;
      UserFoldersEnvironment environment{c.home, std::nullopt, std::nullopt, [&] {
                                           ++asked;
                                           return c.password;
                                         }};
      (dot == ".cache" ? environment.xdgCacheHome : environment.xdgConfigHome) = c.xdg;
      Folder expected = c.base;
      // Swaps the last three characters for the folder name, so "/DOT" becomes "/.cache". Rows
      // that expect the XDG folder itself, or no folder, pass through unchanged.
      if (expected && expected->ends_with("DOT")) expected->replace(expected->size() - 3, 3, dot);
      EXPECT_EQ(dot == ".cache" ? cacheFolder(environment) : configFolder(environment), expected);
      // The password database is asked only when neither variable does.
      const bool needed =
          !(c.xdg && c.xdg->starts_with("/")) && !(c.home && c.home->starts_with("/"));
      // This check must come before homeFolder, which may consult the database itself: an absolute
      // XDG variable settles the base folder but says nothing about the home folder.
      EXPECT_EQ(asked, needed ? 1 : 0);
      EXPECT_EQ(homeFolder(environment), c.home_);
    }
  }
}

}  // namespace
}  // namespace dapplin
