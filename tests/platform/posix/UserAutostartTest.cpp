// The user's own autostart entry behind "Start at Login", on a temporary configuration
// folder found by the same rules as the program's settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Dapplin/platform/posix/UserAutostart.hpp"
#include "Dapplin/platform/posix/UserFolders.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string readText(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class UserAutostartTest : public ::testing::Test {
 protected:
  // The configuration folder of a user whose home is in the temporary tree and who set no
  // XDG_CONFIG_HOME: HOME/.config, which does not exist yet.
  std::string config() const {
    UserFoldersEnvironment environment;
    environment.home = tree.path("home");
    return *configFolder(environment);
  }
  fs::path entry() const { return fs::path(config()) / "autostart" / "dapplin.desktop"; }

  testing::TempTree tree;
};

TEST_F(UserAutostartTest, OnWritesAValidEntryThatStartsTheProgramAndOffRemovesIt) {
  tree.folder("home");
  UserAutostart autostart(config(), "/opt/dapplin/bin/dapplin");
  EXPECT_EQ(autostart.entryPath(), entry().string());
  EXPECT_FALSE(autostart.isEnabled());

  // The folders are made as needed.
  ASSERT_TRUE(autostart.setEnabled(true).has_value());
  EXPECT_TRUE(autostart.isEnabled());
  const std::string text = readText(entry());
  EXPECT_THAT(text, HasSubstr("\nExec=\"/opt/dapplin/bin/dapplin\"\n"));
  EXPECT_EQ(std::system(("desktop-file-validate " + entry().string()).c_str()), 0) << text;
  // Turning it on again gives the same entry, and leaves nothing else behind.
  ASSERT_TRUE(autostart.setEnabled(true).has_value());
  EXPECT_EQ(readText(entry()), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), {}), 1);

  ASSERT_TRUE(autostart.setEnabled(false).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart.isEnabled());
  // Off when already off is done as well.
  EXPECT_TRUE(autostart.setEnabled(false).has_value());
}

TEST_F(UserAutostartTest, AProgramPathWithReservedCharactersStaysOneArgument) {
  tree.folder("home");
  UserAutostart autostart(config(), "/home/a b/$x `y` \"q\"\\/dapplin");
  ASSERT_TRUE(autostart.setEnabled(true).has_value());
  const std::string text = readText(entry());
  EXPECT_THAT(text,
              HasSubstr("\nExec=\"/home/a b/\\\\$x \\\\`y\\\\` \\\\\"q\\\\\"\\\\\\\\/dapplin\"\n"));
  EXPECT_EQ(std::system(("desktop-file-validate " + entry().string()).c_str()), 0) << text;
}

TEST_F(UserAutostartTest, AnEntryTheSessionSwitchedOffCountsAsOffAndOnWritesItAnew) {
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    SCOPED_TRACE(line);
    tree.folder("home/.config/autostart");
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Dapplin\nExec=dapplin\n"
                           << line << "\n";
    UserAutostart autostart(config(), "/usr/bin/dapplin");
    EXPECT_FALSE(autostart.isEnabled());
    ASSERT_TRUE(autostart.setEnabled(true).has_value());
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_THAT(readText(entry()), Not(HasSubstr(line)));
  }
}

TEST_F(UserAutostartTest, FailuresSayWhyAndLeaveTheStateAsItWas) {
  // The configuration folder's place is taken by a file: nothing can be made below it.
  tree.folder("home");
  std::ofstream(config()) << "not a folder";
  UserAutostart blocked(config(), "/usr/bin/dapplin");
  const auto made = blocked.setEnabled(true);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().error, FolderError::failed);
  EXPECT_THAT(made.error().detail, HasSubstr("Not a directory"));
  EXPECT_FALSE(blocked.isEnabled());

  // A folder the user may not write in: the entry is neither written nor removed. Root
  // writes anywhere, so the attempts run as an unprivileged user who owns the folder.
  tree.folder("other/.config/autostart");
  const fs::path folder = tree.path("other/.config/autostart");
  std::ofstream(folder / "dapplin.desktop") << "[Desktop Entry]\nType=Application\nName=D\n"
                                               "Exec=dapplin\n";
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  if (::geteuid() == 0) {
    for (const fs::path& item : {folder, folder / "dapplin.desktop"}) {
      ASSERT_EQ(::chown(item.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0);
    }
  }
  const auto reply = testing::runInChild(
      [&] {
        UserAutostart locked(tree.path("other/.config"), "/usr/bin/dapplin");
        std::string seen = locked.isEnabled() ? "on" : "off";
        const auto off = locked.setEnabled(false);
        seen += off.has_value() ? " removed" : " kept: " + off.error().detail;
        seen += locked.isEnabled() ? ", on" : ", off";
        return seen;
      },
      true);
  ASSERT_TRUE(reply) << "the unprivileged child crashed or did not report";
  EXPECT_EQ(*reply,
            "on kept: " + (folder / "dapplin.desktop").string() + ": Permission denied, on");
  ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace dapplin
