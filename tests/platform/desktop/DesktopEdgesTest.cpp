// The desktop's edges on a private desktop: the login session from a logind stand-in, the
// accessibility switch on the accessibility bus, and the URL opener's refusals.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dapplin/platform/desktop/AccessibilityBridge.hpp"
#include "Dapplin/platform/desktop/AtspiTrust.hpp"
#include "Dapplin/platform/desktop/GioUrlOpener.hpp"
#include "Dapplin/platform/desktop/LogindSession.hpp"
#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::TempTree;
using testing::VirtualDesktop;

constexpr double kDeadline = 10;

// Runs whatever is ready on GLib's default main context and returns once nothing is left, without
// blocking. Waits that depend on a D-Bus signal pass this in, since the signal's handler runs only
// when the context is iterated.
void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Answers every alert with its first button, and counts them.
class FirstButtonAlerts final : public Alerts {
 public:
  // The alerts keep a reference to this counter, so this object has to outlive those it makes. It
  // counts alerts that were run, not merely created.
  int shown = 0;
  std::unique_ptr<Alert> makeAlert() override {
    class Answer final : public Alert {
     public:
      explicit Answer(int& shown) : shown(shown) {}
      void setMessageText(const std::string&) override {}
      void setInformativeText(const std::string&) override {}
      void addButtonWithTitle(const std::string&) override {}
      ModalResponse runModal() override {
        ++shown;
        return kAlertFirstButton;
      }

     private:
      int& shown;
    };
    return std::make_unique<Answer>(shown);
  }
};

TEST(DesktopEdgesTest, SessionActivityFromLogindReachesTheWorkspaceObservers) {
  auto started = VirtualDesktop::start({.windowManager = false, .logind = true});
  // A skip reason means the test cannot run on this machine and is no failure; an error means that
  // it should have run.
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  auto& desktop = *started.desktop;
  auto x11 = X11Desktop::open(nullptr, nullptr, [] {});
  ASSERT_TRUE(x11);
  std::vector<std::string> heard;
  x11->workspace().addObserver(WorkspaceNotification::sessionDidResignActive,
                               [&](const auto&) { heard.push_back("resign"); });
  x11->workspace().addObserver(WorkspaceNotification::sessionDidBecomeActive,
                               [&](const auto&) { heard.push_back("become"); });
  // Declared after x11, whose workspace the callback uses, so it is destroyed first and cannot
  // call into a desktop that is gone.
  LogindSession session([&](bool active) { x11->workspace().sessionActivityChanged(active); });
  EXPECT_TRUE(session.active());

  const auto flip = [&](const char* value) {
    return desktop
        .run({"gdbus", "call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
              VirtualDesktop::kSessionPath, "--method",
              "org.freedesktop.DBus.Mock.UpdateProperties", "org.freedesktop.login1.Session",
              std::string("{'Active': <") + value + ">}"})
        .status;
  };
  ASSERT_EQ(flip("false"), 0);
  // Waiting for the first notification before flipping back keeps the two changes apart, so the
  // order in heard is certain.
  ASSERT_TRUE(VirtualDesktop::waitUntil([&] { return heard.size() == 1; }, kDeadline, pump));
  EXPECT_FALSE(session.active());
  ASSERT_EQ(flip("true"), 0);
  ASSERT_TRUE(VirtualDesktop::waitUntil([&] { return heard.size() == 2; }, kDeadline, pump));
  EXPECT_EQ(heard, (std::vector<std::string>{"resign", "become"}));
}

TEST(DesktopEdgesTest, WithoutLogindTheSessionIsActive) {
  auto started = VirtualDesktop::start({.windowManager = false});
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  // No system bus of the desktop's, and none of the machine's that knows this session.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", TRUE);
  // The address has to be replaced before this constructor runs. The callback fails the test if it
  // is called at all, since there is no session whose state could change.
  LogindSession session([](bool) { ADD_FAILURE() << "no change without logind"; });
  EXPECT_TRUE(session.active());
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(DesktopEdgesTest, TrustIsToolkitAccessibilityAndThePromptTurnsItOn) {
  auto started = VirtualDesktop::start({.windowManager = false, .accessibilityBus = true});
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  FirstButtonAlerts alerts;
  AtspiTrust trust(alerts);
  EXPECT_FALSE(trust.isProcessTrusted());
  // The prompt asks once, turns accessibility on, and still answers for the moment asked.
  EXPECT_FALSE(trust.isProcessTrustedWithPrompt());
  EXPECT_EQ(alerts.shown, 1);
  // The switch takes effect some time after the prompt returns, so the answer is polled for
  // instead of being read once.
  EXPECT_TRUE(VirtualDesktop::waitUntil([&] { return trust.isProcessTrusted(); }, kDeadline));
  EXPECT_TRUE(trust.isProcessTrustedWithPrompt());
  // Still 1: once trust is granted, asking with a prompt shows no further alert.
  EXPECT_EQ(alerts.shown, 1);
}

TEST(DesktopEdgesTest, TheUrlOpenerRefusesWhatItCannotOpen) {
  GioUrlOpener opener;
  // No settings program of a desktop is installed on the test machine.
  const std::string path = g_getenv("PATH") ? g_getenv("PATH") : "";
  g_setenv("PATH", "/nonexistent", TRUE);
  for (const char* url : {"not a location",
                          "x-apple.systempreferences:com.apple.preference.security?"
                          "Privacy_Accessibility"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(opener.openURL(url));
  }
  g_setenv("PATH", path.c_str(), TRUE);
}

TEST(DesktopEdgesTest, TheProgramKeepsTheBridgeOutButWhatItStartsGetsTheEnvironmentItFound) {
  // A stand-in for the desktop's accessibility settings that tells what it was given.
  TempTree tree;
  tree.folder("bin");
  const std::string told = tree.path("told");
  const std::string program = tree.path("bin/xfce4-accessibility-settings");
  tree.file("bin/xfce4-accessibility-settings", 0);
  {
    std::ofstream script(program);
    // The shell form ${NAME-unset} prints "unset" only when the variable does not exist, so an
    // empty value would be noticed. The answer is written under another name and then moved, so
    // once the awaited file exists it is complete.
    script << "#!/bin/sh\necho \"${NO_AT_BRIDGE-unset}\" > '" << told << ".part'\n"
           << "mv '" << told << ".part' '" << told << "'\n";
  }
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string path = g_getenv("PATH") ? g_getenv("PATH") : "";
  g_setenv("PATH", (tree.path("bin") + ":" + path).c_str(), TRUE);
  g_setenv("XDG_CURRENT_DESKTOP", "XFCE", TRUE);
  // Cleared before the call below, so the environment found at that point is one without the
  // variable.
  g_unsetenv("NO_AT_BRIDGE");

  keepAccessibilityBridgeOut();
  EXPECT_STREQ(g_getenv("NO_AT_BRIDGE"), "1");
  GioUrlOpener opener;
  // The variable is 1 in this process by now, yet the program started here must see it as it was
  // before, which is not set.
  ASSERT_TRUE(opener.openURL(std::string(GioUrlOpener::kAccessibilitySettingsScheme) +
                             ":com.apple.preference.universalaccess"));
  ASSERT_TRUE(VirtualDesktop::waitUntil([&] { return std::filesystem::exists(told); }, 20));
  std::string value;
  std::ifstream(told) >> value;
  EXPECT_EQ(value, "unset");
  g_setenv("PATH", path.c_str(), TRUE);
}

}  // namespace
}  // namespace dapplin
