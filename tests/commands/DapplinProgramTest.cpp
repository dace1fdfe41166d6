// dapplin run as a user runs it, on a private desktop: its command line, one instance per
// session, and its ends (a signal, like the Quit item; a lost X server).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::VirtualDesktop;

const std::string kProgram = std::string(DAPPLIN_BIN_DIR) + "/dapplin";
constexpr double kDeadline = 10;
// The sanitizers slow everything down several times; the second holds for a normal build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kOneSecond = 4;
#else
constexpr double kOneSecond = 1;
#endif

TEST(DapplinProgramTest, VersionHelpAndAWrongArgument) {
  struct Case {
    const char* argument;
    int status;
    const char* output;
  };
  for (const Case& c : {Case{"--version", 0, "dapplin 0.1.0\n"},
                        Case{"--help", 0, "usage: dapplin [--print-labels] [--native-wayland]\n"},
                        Case{"--frobnicate", 2, ""}}) {
    SCOPED_TRACE(c.argument);
    const std::string command = kProgram + " " + c.argument + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(output.substr(0, std::string(c.output).size()), c.output);
  }
}

class DapplinOnDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = VirtualDesktop::start({});
    if (started.skipReason) GTEST_SKIP() << *started.skipReason;
    ASSERT_FALSE(started.error) << *started.error;
    desktop = std::move(started.desktop);
  }

  // Whether some process holds the session's lock.
  bool lockHeld() const {
    const std::string path = desktop->environment().at("XDG_RUNTIME_DIR") + "/dapplin.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }
  pid_t startDapplin(const std::string& name) {
    const pid_t pid = desktop->spawn(name, {kProgram});
    EXPECT_TRUE(VirtualDesktop::waitUntil([&] { return lockHeld(); }, kDeadline))
        << desktop->logOf(name);
    return pid;
  }

  std::unique_ptr<VirtualDesktop> desktop;
};

TEST_F(DapplinOnDesktopTest, ASecondInstanceExitsAndASignalQuitsTheFirst) {
  const pid_t first = startDapplin("first");
  const pid_t second = desktop->spawn("second", {kProgram});
  const auto secondEnded = desktop->waitFor(second, kDeadline);
  ASSERT_TRUE(secondEnded);
  EXPECT_EQ(secondEnded->status, 1);
  EXPECT_EQ(desktop->logOf("second"), "dapplin: already running in this session\n");

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t running = signal == SIGTERM ? first : startDapplin("again");
    ::kill(running, signal);
    const auto ended = desktop->waitFor(running, kDeadline);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0);
    EXPECT_FALSE(lockHeld());
  }
}

// A script that stops reading the labels (`| head`) ends the run as the Quit item does,
// even before anything was written, instead of leaving it running for no one.
TEST_F(DapplinOnDesktopTest, AClosedOutputEndsItAsQuitDoes) {
  const pid_t shell = desktop->spawn(
      "piped",
      {"bash", "-c", "\"$0\" --print-labels | head -c 0; echo status:${PIPESTATUS[0]}", kProgram});
  const auto ended = desktop->waitFor(shell, kDeadline);
  ASSERT_TRUE(ended) << "still running after its output was closed";
  EXPECT_EQ(desktop->logOf("piped"), "status:0\n");
  EXPECT_FALSE(lockHeld());
}

// Without a window manager no window is ever active, so no label can show: the program says
// why, once, and goes on (a window manager may come).
TEST(DapplinWithoutAWindowManagerTest, SaysOnceWhyNoLabelShows) {
  auto started = VirtualDesktop::start({.windowManager = false});
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  auto& desktop = *started.desktop;
  const pid_t running = desktop.spawn("dapplin", {kProgram});
  const std::string said = "no window manager tells which window is active";
  ASSERT_TRUE(VirtualDesktop::waitUntil(
      [&] { return desktop.logOf("dapplin").find(said) != std::string::npos; }, kDeadline))
      << desktop.logOf("dapplin");
  ::kill(running, SIGTERM);
  const auto ended = desktop.waitFor(running, kDeadline);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0);
  const std::string log = desktop.logOf("dapplin");
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
}

// How long the thread `task` ("PID", or "thread-self") has waited for a processor since it
// started, from the kernel's scheduler statistics, which stay readable for a process that
// ended until it is reaped; 0 where the kernel keeps none.
double secondsWaitingForAProcessor(const std::string& task) {
  std::ifstream statistics("/proc/" + task + "/schedstat");
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (!(statistics >> running >> waiting)) return 0;
  return static_cast<double>(waiting) / 1e9;
}

// The second is the program's own time: from the server's kill to the program's end, less the
// time its main thread (which hears of the loss, saves and ends) waited for a processor and
// the time this test waited to see the end. On a busy machine those are the load's, not
// the program's; a loss heard late through a timer, or a hang in ending, is still counted.
TEST_F(DapplinOnDesktopTest, ALostXServerEndsItWithinASecond) {
  const pid_t running = startDapplin("dapplin");
  // A plain X client beside it, which ends as soon as it reads the closed connection: the
  // loss can be heard.
  const auto peer = desktop->openWindow("peer", 0, 0, 40, 40);
  ASSERT_TRUE(peer);
  const std::string program = std::to_string(running);
  const auto lost = std::chrono::steady_clock::now();
  const double programWaitedBefore = secondsWaitingForAProcessor(program);
  const double testWaitedBefore = secondsWaitingForAProcessor("thread-self");
  desktop->killServer();
  ASSERT_TRUE(VirtualDesktop::waitForEndUnreaped(running, kDeadline))
      << "still running " << kDeadline << " s after the server was gone";
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();
  const double programWaited = secondsWaitingForAProcessor(program) - programWaitedBefore;
  const double testWaited = secondsWaitingForAProcessor("thread-self") - testWaitedBefore;
  const double own = wall - programWaited - testWaited;
  EXPECT_LT(own, kOneSecond) << "it took " << wall << " s, of which it waited " << programWaited
                             << " s for a processor and this test " << testWaited << " s";
  ASSERT_TRUE(desktop->waitFor(peer->pid, kDeadline)) << "a plain X client outlived the server";
  const auto ended = desktop->waitFor(running, kDeadline);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 1) << "signal " << ended->signal.value_or(0) << "\n"
                              << desktop->logOf("dapplin");
  EXPECT_NE(desktop->logOf("dapplin").find("the connection to the X server was lost"),
            std::string::npos)
      << desktop->logOf("dapplin");
}

}  // namespace
}  // namespace dapplin
