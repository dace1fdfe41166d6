// The desktop stand-ins of the headless demo: the user's folders, the application object
// and the status bar with the real delegate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "Dapplin/app/Dapplin.hpp"
#include "Dapplin/platform/glib/LoopApplication.hpp"
#include "Dapplin/platform/headless/HeadlessShell.hpp"
#include "Dapplin/platform/headless/HeadlessStatusBar.hpp"
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "Dapplin/platform/posix/UserFolders.hpp"
#include "tests/support/CallLog.hpp"
#include "tests/support/FakeShellServices.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordingFinderControl.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case rewrites user-dirs.dirs against the same folder tree and compares the titles in order.
// Home comes first, and the usual names fill in for entries the file leaves out.
TEST(UserFolders, TheHomeAndTheXdgFoldersThatExist) {
  testing::TempTree tree;
  const std::string home = tree.path("home");
  tree.folder("home/Desktop");
  tree.folder("home/Documents");
  tree.folder("home/Bilder");
  // Lies outside home, so it can only be found through the absolute path in the second case.
  tree.folder("elsewhere/Musik");
  tree.folder("config");
  const struct {
    const char* name;
    std::string userDirs;  // absent file when empty
    // The order does not follow the file: the second case names pictures before music, yet Musik
    // is expected ahead of Bilder.
    std::vector<std::string> titles;
  } cases[] = {
      {"no user-dirs.dirs: the usual names", "", {"home", "Desktop", "Documents"}},
      {"named folders, relative and absolute",
       "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_MUSIC_DIR=\"" +
           tree.path("elsewhere/Musik") + "\"\n",
       {"home", "Desktop", "Documents", "Musik", "Bilder"}},
      {"a folder switched off, one missing, a malformed line",
       "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Gone\"\nXDG_VIDEOS_DIR=Videos\n",
       {"home"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file; removing one that is not there is no error, so the first
    // round passes too.
    std::filesystem::remove(tree.path("config/user-dirs.dirs"));
    if (!c.userDirs.empty()) std::ofstream(tree.path("config/user-dirs.dirs")) << c.userDirs;
    std::vector<std::string> titles;
    for (const auto& folder : userFolders({home, tree.path("config"), std::nullopt, {}})) {
      titles.push_back(folder.title);
      EXPECT_TRUE(std::filesystem::is_directory(folder.path)) << folder.path;
    }
    EXPECT_EQ(titles, c.titles);
  }
  // With neither a home nor a config folder there is nothing to list, and the answer is empty
  // rather than an error.
  EXPECT_THAT(userFolders({std::nullopt, std::nullopt, std::nullopt, {}}), IsEmpty());
}

TEST(HeadlessShell, TheRealMenuCanBeOpenedAndItsQuitEndsTheRun) {
  // Declared first because the loop callbacks, the trust fake and the finder control refer to it;
  // one shared log also puts their calls in a single order.
  testing::CallLog log;
  testing::ManualDispatch dispatch;
  // Neither callback runs a real loop, they only log, so run() returns and the test can work the
  // menu afterwards.
  LoopApplication application([&] { log.add("loop runs"); }, [&] { log.add("loop ends"); });
  HeadlessStatusBar bar;
  HeadlessSymbols symbols;
  HeadlessAlerts alerts;
  PrintingUrlOpener opener;
  testing::FakeAccessibilityTrust trust(log);
  trust.trusted = true;
  testing::FixedBundleInfo bundle;
  InMemoryDefaults defaults;
  InMemoryLoginItem loginItem;
  // Filled by position, so the order must match the fields of ShellServices.
  const ShellServices services{
      application,          bar,      symbols, alerts, opener, trust, bundle, defaults,
      dispatch.mainQueue(), loginItem};
  auto delegate = Dapplin::make(
      services, [&] { return std::make_shared<testing::RecordingFinderControl>(log, false); });
  application.setDelegate(delegate);
  application.run();
  EXPECT_EQ(bar.imageName(), "folder");
  EXPECT_EQ(bar.toolTip(), "Dapplin \u00b7 Folder sizes in the file manager");
  // "-" is how the separator before the quit item is listed.
  EXPECT_THAT(bar.openMenu(), ElementsAre("Pause Folder Sizes", "Refresh Folder Sizes",
                                          "Start at Login", "-", "Quit Dapplin"));
  // Starting at login is kept in memory, and the menu shows it.
  ASSERT_TRUE(bar.choose("toggleStartAtLogin"));
  // Asks the same object that was handed over in the services, so the menu's choice must have
  // reached it.
  EXPECT_TRUE(loginItem.isEnabled());
  // An action the menu does not have is answered with false.
  EXPECT_FALSE(bar.choose("noSuchAction"));
  ASSERT_TRUE(bar.choose("quit"));
  const auto& calls = log.lines();
  // Stops the test before end() - 2 below could step in front of the first line.
  ASSERT_GE(calls.size(), 2u);
  // Only the tail matters: the controller must be prepared before the loop ends, with nothing
  // logged between or after.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("controller.prepareForTermination", "loop ends"));
}

}  // namespace
}  // namespace dapplin
