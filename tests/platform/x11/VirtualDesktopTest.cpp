// The private desktop the desktop tests run under: it comes up with what was asked for, and
// ends exactly what it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/support/VirtualDesktop.hpp"

namespace dapplin::testing {
namespace {

// Signal 0 delivers nothing and only checks whether the pid can be signalled. A process that has
// ended but was not yet waited for still counts as alive here.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(VirtualDesktopTest, StartsWhatWasAskedForAndEndsExactlyThat) {
  VirtualDesktop::Options options;
  options.compositor = true;
  options.statusNotifierWatcher = true;
  options.logind = true;
  options.accessibilityBus = true;
  auto started = VirtualDesktop::start(options);
  // The skip reason is looked at before the error, so a start that reports one skips the test
  // instead of failing it. The desktop is dereferenced only after both checks.
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  auto& desktop = *started.desktop;

  // Read from the test's own environment, so start() has to change this process and not just the
  // children it launches.
  EXPECT_EQ(std::getenv("DISPLAY"), desktop.display());
  EXPECT_EQ(desktop.run({"xdpyinfo"}).status, 0);
  EXPECT_TRUE(desktop.compositorRunning());
  const auto watcher = desktop.run(
      {"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
       "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
       "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"});
  // gdbus prints the reply as a one-element tuple holding a variant, followed by a newline, hence
  // this exact text.
  EXPECT_EQ(watcher.output, "(<true>,)\n");
  const auto session =
      desktop.run({"gdbus", "call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                   VirtualDesktop::kSessionPath, "--method", "org.freedesktop.DBus.Properties.Get",
                   "org.freedesktop.login1.Session", "Active"});
  EXPECT_EQ(session.output, "(<true>,)\n");
  EXPECT_EQ(desktop
                .run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                      "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"})
                .status,
            0);

  // The compositor can come and go while the desktop runs.
  EXPECT_TRUE(desktop.stopCompositor());
  EXPECT_FALSE(desktop.compositorRunning());
  EXPECT_TRUE(desktop.startCompositor());

  const pid_t sleeper = desktop.spawn("sleeper", {"sleep", "600"});
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(alive(sleeper));
  // Copied before the reset, because the reference desktop dangles once the object is destroyed.
  const std::string root = desktop.root();
  started.desktop.reset();
  // Holds only if the child was waited for as well as killed, since a zombie would still answer
  // signal 0.
  EXPECT_FALSE(alive(sleeper));
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(std::getenv("XDG_SESSION_ID"), nullptr);
}

TEST(VirtualDesktopTest, ALostServerEndsItsClients) {
  auto started = VirtualDesktop::start({});
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  auto& desktop = *started.desktop;
  const pid_t client = desktop.spawn("xev", {"xev", "-root"});
  ASSERT_GT(client, 0);
  desktop.killServer();
  const auto ended = desktop.waitFor(client, 10);
  ASSERT_TRUE(ended);
  // A status without a value also differs from 0, so only a normal exit with 0 fails here.
  EXPECT_NE(ended->status, std::optional<int>(0));
}

}  // namespace
}  // namespace dapplin::testing
