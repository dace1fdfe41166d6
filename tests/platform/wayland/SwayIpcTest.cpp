// Sway's IPC: the protocol's framing, and the real socket on a private headless sway (the
// tree's windows where the X server and the compositor put them, events on a subscribed
// connection, a moved window seen by the polling watch).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Dapplin/platform/wayland/SwayDesktop.hpp"
#include "Dapplin/platform/wayland/SwayIpc.hpp"
#include "Dapplin/platform/wayland/SwayTree.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin::sway {
namespace {

using testing::VirtualDesktop;

TEST(SwayIpcFraming, MessagesComeOffTheBufferWholeAndInOrder) {
  std::string buffer = frame(Message::getTree, "") + frame(Message::runCommand, "focus");
  const std::string whole = buffer;
  // Header: the magic string, then length and type in the host's order.
  ASSERT_EQ(whole.size(), 14u + 14u + 5u);
  EXPECT_EQ(whole.substr(0, 6), "i3-ipc");
  // Fed a byte at a time, nothing comes off until a message is whole.
  std::string partial;
  std::vector<std::pair<std::uint32_t, std::string>> taken;
  for (const char byte : whole) {
    partial += byte;
    auto next = unframe(partial);
    ASSERT_TRUE(next) << next.error();
    if (*next) taken.push_back(**next);
  }
  EXPECT_EQ(taken, (std::vector<std::pair<std::uint32_t, std::string>>{{4u, ""}, {0u, "focus"}}));
  EXPECT_TRUE(partial.empty());

  for (const char* bad : {"i3-ipX", "HTTP/1.1 200", "x"}) {
    SCOPED_TRACE(bad);
    std::string nonsense = bad;
    EXPECT_FALSE(unframe(nonsense));
  }
}

TEST(SwayIpcFraming, NoSocketNoConnection) {
  EXPECT_EQ(makeSocketIpc("/nonexistent/sway-ipc.sock"), nullptr);
  EXPECT_EQ(EventStream::open("/nonexistent/sway-ipc.sock", {"window"}), nullptr);
}

// A stand-in for sway's socket: listens in a temporary folder, and the test answers each
// request itself.
class FakeSwaySocket {
 public:
  FakeSwaySocket() : path(folder.path("sway-ipc.sock")) {
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 4) == 0;
  }
  ~FakeSwaySocket() {
    for (const int each : accepted) ::close(each);
    ::close(listener);
  }
  // The next connection the client made.
  int accept() {
    accepted.push_back(::accept(listener, nullptr, nullptr));
    return accepted.back();
  }
  // Reads one whole request off `client`: its payload.
  static std::string readRequest(int client) {
    std::string buffer;
    for (;;) {
      auto taken = unframe(buffer);
      if (!taken) return "?";
      if (*taken) return (*taken)->second;
      char chunk[256];
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return "?";
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  static void reply(int client, const std::string& bytes) {
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  testing::TempTree folder;
  std::string path;
  int listener = -1;
  bool bound = false;
  std::vector<int> accepted;
};

TEST(SwayIpcSocket, AReplyThatCameTooLateIsNotTakenForTheNextRequests) {
  FakeSwaySocket sway;
  ASSERT_TRUE(sway.bound);
  const auto ipc = makeSocketIpc(sway.path);
  ASSERT_TRUE(ipc);
  const int client = sway.accept();
  // Nobody answers in time: the request gives up.
  const auto late = ipc->request(Message::getTree, "first");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "sway did not answer");
  EXPECT_EQ(FakeSwaySocket::readRequest(client), "first");
  // Its reply comes after all, ahead of the next request's.
  FakeSwaySocket::reply(
      client, frame(Message::getTree, "for the first") + frame(Message::getTree, "for the second"));
  const auto next = ipc->request(Message::getTree, "second");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "for the second");
}

TEST(SwayIpcSocket, AfterAReplyThatIsNoReplyTheNextRequestConnectsAgain) {
  FakeSwaySocket sway;
  ASSERT_TRUE(sway.bound);
  auto ipc = makeSocketIpc(sway.path);
  ASSERT_TRUE(ipc);
  const int first = sway.accept();
  FakeSwaySocket::reply(first, "HTTP/1.1 400 Bad Request\r\n\r\n");
  const auto garbled = ipc->request(Message::getTree, "");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error(), "sway's reply does not start with i3-ipc");
  // The stream is dropped: the next request comes on a new connection and is answered
  // (each request, until the client goes: a busy machine may let one give up first).
  std::thread answer([&] {
    const int second = sway.accept();
    while (FakeSwaySocket::readRequest(second) != "?") {
      FakeSwaySocket::reply(second, frame(Message::getTree, "a tree"));
    }
  });
  Result<std::string, std::string> again = Unexpected(std::string("not asked"));
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        again = ipc->request(Message::getTree, "");
        return again.has_value();
      },
      10));
  ipc.reset();
  answer.join();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "a tree");
}

class SwayIpcOnSwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VirtualDesktop::Options options;
    options.server = VirtualDesktop::Server::sway;
    auto started = VirtualDesktop::start(options);
    if (started.skipReason) GTEST_SKIP() << *started.skipReason;
    ASSERT_FALSE(started.error) << *started.error;
    desktop = std::move(started.desktop);
    socket = desktop->environment().at("SWAYSOCK");
    ipc = makeSocketIpc(socket);
    ASSERT_TRUE(ipc);
  }
  // A plain GTK window on `backend` ("wayland" or "x11"), once sway lists it.
  std::optional<Window> open(const std::string& name, const std::string& backend) {
    desktop->spawn(name,
                   {DAPPLIN_SOURCE_DIR "/tests/support/programs/dapplin-test-wayland-window", name},
                   {{"GDK_BACKEND", backend}, {"NO_AT_BRIDGE", "1"}});
    std::optional<Window> found;
    VirtualDesktop::waitUntil(
        [&] {
          const auto reply = ipc->request(Message::getTree, "");
          if (!reply) return false;
          const auto windows = parseTree(*reply);
          if (!windows) return false;
          for (const Window& window : *windows) {
            // GTK names a native window by its program's name, an X11 one by its class.
            const bool x11 = window.x11Window.has_value();
            if (x11 == (backend == "x11") &&
                (x11 ? window.x11Class == "Dapplin-test-wayland-window" : window.appId == name)) {
              found = window;
            }
          }
          return found.has_value() && desktop->logOf(name).find("mapped") != std::string::npos;
        },
        30);
    return found;
  }
  void swaymsg(const std::string& command) {
    ASSERT_EQ(desktop->run({"swaymsg", command}).status, 0) << command;
  }

  std::unique_ptr<VirtualDesktop> desktop;
  std::string socket;
  std::unique_ptr<Ipc> ipc;
};

TEST_F(SwayIpcOnSwayTest, TheTreesSurfacesAreWhereTheWindowsAre) {
  const auto x11 = open("xwindow", "x11");
  ASSERT_TRUE(x11);
  ASSERT_TRUE(x11->x11Window);
  // The X server puts the window's client area where the tree puts its surface.
  const auto info = desktop->run({"xwininfo", "-id", std::to_string(*x11->x11Window)});
  int x = -1, y = -1, width = -1, height = -1;
  std::istringstream lines(info.output);
  for (std::string line; std::getline(lines, line);) {
    std::sscanf(line.c_str(), " Absolute upper-left X: %d", &x);
    std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &y);
    std::sscanf(line.c_str(), " Width: %d", &width);
    std::sscanf(line.c_str(), " Height: %d", &height);
  }
  EXPECT_EQ(x11->content, (Rect{double(x), double(y), double(width), double(height)}))
      << info.output;

  // A native window opened after it is focused, and in front of it.
  const auto native = open("nativewindow", "wayland");
  ASSERT_TRUE(native);
  testing::ManualDispatch dispatch;
  SwayDesktop sway(dispatch.mainQueue(), *ipc);
  const auto front = sway.workspace().frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundleIdentifier, std::optional<std::string>("nativewindow"));
  EXPECT_EQ(front->processIdentifier, native->pid);
  const auto entries = sway.windowList().onScreenWindows();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(integerField((*entries)[0].number), std::optional<std::int64_t>(native->id));
  EXPECT_EQ(integerField((*entries)[1].number), std::optional<std::int64_t>(x11->id));
}

TEST_F(SwayIpcOnSwayTest, FocusComesAsAnEventAndAMoveByPolling) {
  const auto first = open("firstwindow", "wayland");
  const auto second = open("secondwindow", "wayland");
  ASSERT_TRUE(first && second);
  auto events = EventStream::open(socket, {"window"});
  ASSERT_TRUE(events);
  swaymsg("[app_id=firstwindow] focus");
  std::vector<std::string> seen;
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        pollfd entry{events->descriptor(), POLLIN, 0};
        ::poll(&entry, 1, 100);
        auto taken = events->take();
        if (!taken) return false;
        for (const auto& [type, json] : *taken) {
          if (type == 3 && json.find("\"change\": \"focus\"") != std::string::npos &&
              json.find("firstwindow") != std::string::npos) {
            seen.push_back(json);
          }
        }
        return !seen.empty();
      },
      30));

  // Sway sends no event for a move: the watch, asking at its rate, sees it.
  testing::ManualDispatch dispatch;
  SwayDesktop sway(dispatch.mainQueue(), *ipc);
  int changes = 0;
  auto watch = sway.windowList().watchBounds(first->id, [&] { ++changes; });
  ASSERT_TRUE(watch);
  dispatch.advanceBy(SwayDesktop::kBoundsPollInterval);
  EXPECT_EQ(changes, 0);
  swaymsg("[app_id=firstwindow] move position 300 200");
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        dispatch.advanceBy(SwayDesktop::kBoundsPollInterval);
        return changes > 0;
      },
      30));
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace dapplin::sway
