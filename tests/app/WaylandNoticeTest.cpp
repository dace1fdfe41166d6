// The notice for a file manager that runs as a native Wayland window: which session is a
// Wayland one, when a file manager's window counts as native, and that it is said once
// with the command that helps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/app/WaylandNotice.hpp"
#include "tests/support/CallLog.hpp"
#include "tests/support/FakeShellServices.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordedAtspiClient.hpp"
#include "tests/support/RecordingLog.hpp"

namespace dapplin {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Compositor = SessionKind::Compositor;

// The compositor is found separately from the session's kind: a Wayland session with no known
// compositor still counts as Wayland. In "ubuntu:GNOME" the desktop name is one item of a list
// split by colons.
TEST(SessionKind, FromTheSessionsVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    bool wayland;
    Compositor compositor;
  };
  const Case cases[] = {
      {"an X11 session",
       {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}},
       false,
       Compositor::unknown},
      {"a Wayland display", {{"WAYLAND_DISPLAY", "wayland-1"}}, true, Compositor::unknown},
      {"the session type alone", {{"XDG_SESSION_TYPE", "wayland"}}, true, Compositor::unknown},
      {"an empty display is none", {{"WAYLAND_DISPLAY", ""}}, false, Compositor::unknown},
      {"sway by its socket",
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
       true,
       Compositor::sway},
      {"Plasma",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
       true,
       Compositor::kwin},
      {"GNOME among others",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       true,
       Compositor::gnome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands in for getenv: a missing variable gives a null pointer, one set to nothing gives an
    // empty string, and the cases need both. The pointer leads into the case's own map, which
    // outlives the call.
    const auto kind = SessionKind::fromEnvironment([&](const char* name) -> const char* {
      const auto found = c.variables.find(name);
      return found == c.variables.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(kind.wayland, c.wayland);
    EXPECT_EQ(kind.compositor, c.compositor);
  }
}

// The X display's windows, by owner; absent when `listed` is false.
class OwnersWindowList final : public WindowList {
 public:
  std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
    // No list and an empty list mean different things. Without a list nothing can be said about
    // the file manager; an empty one shows that it owns no X11 window, which makes it native.
    if (!listed) return std::nullopt;
    std::vector<WindowListEntry> windows;
    for (const std::int64_t pid : owners) {
      WindowListEntry entry;
      entry.ownerPID = pid;
      // All entries share layer 0, so the owner's pid is the only thing in which they differ.
      entry.layer = std::int64_t{0};
      windows.push_back(entry);
    }
    return windows;
  }
  std::vector<std::int64_t> owners;
  bool listed = true;
};

// Defined before Session, whose default argument uses kThunar, and kept as named objects because
// the command test below takes their addresses.
const SupportedFileManager kThunar = SupportedFileManager::named("thunar");
const SupportedFileManager kDolphin = SupportedFileManager::named("dolphin");

// A running Thunar, played back from a recording, with all that the notice needs around it. The
// notice is declared last so that it goes before the services it was given. Tests change the
// windows, the notifier and the client after construction and before start, and the notice has to
// see those changes.
struct Session {
  explicit Session(std::vector<SupportedFileManager> fileManagers = {kThunar}) {
    notice = std::make_unique<WaylandNotice>(WaylandNotice::Services{
        dispatch.mainQueue(), client, windows, notifier, log, SessionKind{true}, fileManagers});
  }
  void start() {
    // Starting only queues work on the main queue. Running it until idle lets the first look
    // finish, so that a test can check the result right away.
    notice->start();
    dispatch.runUntilIdle();
  }
  ElementHandle frame() const { return client.find("frame"); }
  void activate() {
    client.emit("window:activate", frame());
    dispatch.runUntilIdle();
  }
  // Replaces the frame's states, leaving visible without showing. That is how a minimized window
  // looks, and the notice must not take it for one on screen.
  void hideFrame() { client.setStates(frame(), {AtspiState::visible}); }

  testing::CallLog calls;
  testing::ManualDispatch dispatch;
  testing::RecordedAtspiClient client{dispatch.mainQueue(), "atspi/thunar-edge.json"};
  OwnersWindowList windows;
  testing::FakeNotifier notifier{calls};
  testing::RecordingLog log;
  std::unique_ptr<WaylandNotice> notice;
};

TEST(WaylandNotice, SaysItOnceForAFileManagerOnScreenThatOwnsNoX11Window) {
  // The arrange step runs before the notice starts. Both flags give the total so far and not what
  // was added: a row with true and true expects one notification at the start and still just one
  // after the activation.
  struct Case {
    const char* name;
    std::function<void(Session&)> arrange;
    bool saidAtStart;
    bool saidOnActivation;
  };
  const Case cases[] = {
      {"native and on screen", [](Session&) {}, true, true},
      {"on screen behind other windows",
       [](Session& s) {
         // Showing and visible, but not active: a window need not be in front to count as on
         // screen.
         s.client.setStates(s.frame(), {AtspiState::showing, AtspiState::visible});
       },
       true, true},
      {"under XWayland: its pid owns a window",
       [](Session& s) {
         // The file manager's pid comes second, after an unrelated one, so looking at the first
         // window alone would not find it.
         s.windows.owners = {7, s.client.pid()};
       },
       false, false},
      {"another program's window does not count",
       [](Session& s) { s.windows.owners = {s.client.pid() + 1}; }, true, true},
      {"no window list: nothing is known", [](Session& s) { s.windows.listed = false; }, false,
       false},
      {"not on screen (minimized, or a daemon's): only once it is activated",
       [](Session& s) { s.hideFrame(); }, false, true},
      {"an application it does not read",
       [](Session& s) { s.client.setName(s.client.application(), "mousepad"); }, false, false},
      {"the name in another case is the same application",
       [](Session& s) { s.client.setName(s.client.application(), "Thunar"); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    c.arrange(session);
    session.start();
    // In the minimized case this is 0 and the count after the activation is 1, although the
    // frame's states have not changed: the activation itself is taken as proof that the window is
    // there.
    EXPECT_EQ(session.notifier.shown.size(), c.saidAtStart ? 1u : 0u);
    session.activate();
    EXPECT_EQ(session.notifier.shown.size(), c.saidOnActivation ? 1u : 0u);
    // Once only, however often it comes to the front.
    session.activate();
    session.activate();
    EXPECT_EQ(session.notifier.shown.size(), c.saidOnActivation ? 1u : 0u);
    // Unlike the tray notice, this one writes a log line along with the notification too, so the
    // two counts match in each case.
    EXPECT_EQ(session.log.lines().size(), session.notifier.shown.size());
  }
}

// With the notification refused, the log line must carry the whole command, since it is then the
// only place where the user can find it.
TEST(WaylandNotice, WithoutANotificationServiceTheLogSaysIt) {
  Session session;
  session.notifier.served = false;
  session.start();
  ASSERT_EQ(session.log.lines().size(), 1u);
  EXPECT_THAT(session.log.lines()[0],
              HasSubstr("Start Thunar under XWayland with: thunar -q; GDK_BACKEND=x11 thunar"));
}

TEST(WaylandNotice, AWindowJustMadeIsLookedAtAgainAMomentLater) {
  Session session;
  // Hidden first, so that the look at the start finds nothing to report and leaves the one notice
  // for the new window.
  session.hideFrame();
  session.start();
  // Announced as it is made, before it shows.
  session.client.emit("window:create", session.frame());
  session.dispatch.runUntilIdle();
  EXPECT_THAT(session.notifier.shown, IsEmpty());
  session.client.setStates(session.frame(), {AtspiState::showing, AtspiState::visible});
  // Changing the states sends no event here. Only the delayed second look can notice that the
  // window now shows, and a millisecond early it has not run yet.
  session.dispatch.advanceBy(WaylandNotice::kRecheckDelay - 0.001);
  EXPECT_THAT(session.notifier.shown, IsEmpty());
  session.dispatch.advanceBy(0.001);
  EXPECT_EQ(session.notifier.shown.size(), 1u);
}

// Two things could still reach a notice that is gone: the subscription to window events and the
// second look waiting on the timer. The second case leaves that look pending when the notice is
// destroyed.
TEST(WaylandNotice, NothingIsSaidAfterTheNoticeIsGone) {
  struct Case {
    const char* name;
    const char* before;  // an event before the notice goes, if any
  };
  for (const Case& c : {Case{"an activation after", nullptr},
                        Case{"a look again after a window made before", "window:create"}}) {
    SCOPED_TRACE(c.name);
    Session session;
    session.hideFrame();
    session.start();
    if (c.before) session.client.emit(c.before, session.frame());
    // Delivers the event while the notice still exists, so that the second look is really
    // scheduled before the reset below.
    session.dispatch.runUntilIdle();
    // Makes the window one that a living notice would report. With the frame still hidden, silence
    // would prove nothing about the second look.
    session.client.setStates(session.frame(), {AtspiState::showing, AtspiState::visible});
    session.notice.reset();
    session.client.emit("window:activate", session.frame());
    // Runs the queued activation and also reaches the time at which the second look was due.
    session.dispatch.advanceBy(WaylandNotice::kRecheckDelay);
    EXPECT_THAT(session.notifier.shown, IsEmpty());
  }
}

TEST(WaylandNotice, TheCommandStartsTheFileManagerUnderXWayland) {
  struct Case {
    const SupportedFileManager* fileManager;
    Compositor compositor;
    std::string command;
    bool saysGnome;
  };
  const Case cases[] = {
      {&kThunar, Compositor::sway, "thunar -q; GDK_BACKEND=x11 thunar", false},
      {&kDolphin, Compositor::kwin, "QT_QPA_PLATFORM=xcb dolphin", false},
      {&kThunar, Compositor::gnome, "thunar -q; GDK_BACKEND=x11 thunar", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Thunar keeps one running instance that later starts join, hence the -q to end it first.
    // GDK_BACKEND and QT_QPA_PLATFORM make GTK and Qt programs choose X11.
    EXPECT_EQ(WaylandNotice::xwaylandCommand(*c.fileManager), c.command);
    const std::string body = WaylandNotice::body(*c.fileManager, SessionKind{true, c.compositor});
    EXPECT_THAT(body, HasSubstr(c.fileManager->title + " runs as a Wayland window"));
    // The space after the command keeps punctuation off its end, where it would be copied along
    // with it.
    EXPECT_THAT(body, HasSubstr("under XWayland with: " + c.command + " "));
    EXPECT_THAT(body, HasSubstr("X11 session"));
    // GNOME gets a remark of its own in the body, and the other compositors must not show it.
    EXPECT_EQ(body.find("GNOME") != std::string::npos, c.saysGnome);
  }
}

}  // namespace
}  // namespace dapplin
