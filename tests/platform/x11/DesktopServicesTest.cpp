// The X11 workspace, window list, event monitor and screens against a private desktop with
// real client windows, driven as a user would with xdotool.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::VirtualDesktop;

constexpr double kDeadline = 10;

class DesktopServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = VirtualDesktop::start({});
    skipReason = started.skipReason.value_or("");
    failure = started.error.value_or("");
    desktop = std::move(started.desktop);
  }
  static void TearDownTestSuite() { desktop.reset(); }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_TRUE(failure.empty()) << failure;
    x11 = X11Desktop::open(nullptr, nullptr, [this] { ++lost; });
    ASSERT_TRUE(x11);
    own = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(own), 0);
  }
  void TearDown() override {
    if (own) xcb_disconnect(own);  // which destroys the test's own windows
  }

  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  static bool waitUntil(const std::function<bool()>& condition) {
    return VirtualDesktop::waitUntil(condition, kDeadline, pump);
  }
  static void activate(const VirtualDesktop::Window& window) { activate(window.id); }
  static void activate(std::uint32_t id) {
    ASSERT_EQ(desktop->run({"xdotool", "windowactivate", "--sync", std::to_string(id)}).status, 0);
  }
  // Everything the X server did before now has been heard: what a window manager did that
  // the test saw on the screen is then handled too.
  void heardAllSoFar() {
    x11->sync();
    x11->dispatchPending();
  }

  xcb_atom_t ownAtom(const char* name) const {
    auto* reply = xcb_intern_atom_reply(
        own, xcb_intern_atom(own, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }
  // A window of the test process itself (so all of them have one pid), WM_CLASS class
  // `name`, with window types and states set before it maps, as a program sets them; its id
  // once it is on screen, 0 when it does not come.
  struct OwnWindow {
    std::string name;
    std::vector<const char*> types = {};
    std::vector<const char*> states = {};
    bool overrideRedirect = false;
  };
  std::uint32_t ownWindow(const OwnWindow& wanted) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(own)).data;
    const xcb_window_t window = xcb_generate_id(own);
    const std::uint32_t values[] = {screen->white_pixel, wanted.overrideRedirect ? 1u : 0u};
    xcb_create_window(own, XCB_COPY_FROM_PARENT, window, screen->root, 300, 200, 200, 150, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const std::string wmClass = "dapplin-tests" + std::string(1, '\0') + wanted.name + '\0';
    xcb_change_property(own, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    const auto atoms = [&](const std::vector<const char*>& names) {
      std::vector<xcb_atom_t> result;
      for (const char* each : names) result.push_back(ownAtom(each));
      return result;
    };
    for (const auto& [property, names] : {std::pair{"_NET_WM_WINDOW_TYPE", wanted.types},
                                          std::pair{"_NET_WM_STATE", wanted.states}}) {
      if (names.empty()) continue;
      const auto list = atoms(names);
      xcb_change_property(own, XCB_PROP_MODE_REPLACE, window, ownAtom(property), XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
    }
    xcb_map_window(own, window);
    xcb_flush(own);
    // On screen, and (but for an override-redirect window) managed: WM_STATE set.
    const xcb_atom_t wmState = ownAtom("WM_STATE");
    const bool shown = VirtualDesktop::waitUntil(
        [&] {
          auto* attributes =
              xcb_get_window_attributes_reply(own, xcb_get_window_attributes(own, window), nullptr);
          const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
          std::free(attributes);
          if (!viewable || wanted.overrideRedirect) return viewable;
          auto* state = xcb_get_property_reply(
              own, xcb_get_property(own, 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
              nullptr);
          const bool managed = state && state->type != XCB_NONE;
          std::free(state);
          return managed;
        },
        kDeadline);
    return shown ? window : 0;
  }

  static inline std::unique_ptr<VirtualDesktop> desktop;
  static inline std::string skipReason;
  static inline std::string failure;
  std::unique_ptr<X11Desktop> x11;
  xcb_connection_t* own = nullptr;  // the test's own windows
  int lost = 0;
};

// What the workspace told, in order: "activate NAME PID", "deactivate NAME PID", "space".
struct Heard {
  std::vector<std::string> lines;
  static std::string describe(const char* what, const std::optional<RunningApplication>& app) {
    if (!app) return what;
    return std::string(what) + " " + app->bundleIdentifier.value_or("?") + " " +
           std::to_string(app->processIdentifier);
  }
};

TEST_F(DesktopServicesTest, FrontmostApplicationAndItsNotificationsFollowTheActiveWindow) {
  const auto first = desktop->openWindow("FirstApp", 100, 100, 300, 200);
  const auto second = desktop->openWindow("SecondApp", 500, 150, 300, 200);
  ASSERT_TRUE(first && second) << desktop->logOf("FirstApp") << desktop->logOf("SecondApp");
  activate(*first);
  ASSERT_TRUE(waitUntil([&] {
    const auto front = x11->workspace().frontmostApplication();
    return front && front->processIdentifier == first->pid;
  }));
  EXPECT_EQ(x11->workspace().frontmostApplication()->bundleIdentifier, "FirstApp");
  pump();

  Heard heard;
  auto& workspace = x11->workspace();
  const auto record = [&](WorkspaceNotification name, const char* what) {
    return workspace.addObserver(name, [&heard, what](const auto& app) {
      heard.lines.push_back(Heard::describe(what, app));
    });
  };
  record(WorkspaceNotification::didActivateApplication, "activate");
  record(WorkspaceNotification::didDeactivateApplication, "deactivate");
  record(WorkspaceNotification::activeSpaceDidChange, "space");

  activate(*second);
  ASSERT_TRUE(waitUntil([&] { return heard.lines.size() >= 2; }));
  EXPECT_EQ(heard.lines,
            (std::vector<std::string>{"deactivate FirstApp " + std::to_string(first->pid),
                                      "activate SecondApp " + std::to_string(second->pid)}));
  EXPECT_EQ(workspace.frontmostApplication(),
            (RunningApplication{"SecondApp", static_cast<std::int32_t>(second->pid)}));

  heard.lines.clear();
  ASSERT_EQ(desktop->run({"xdotool", "set_desktop", "1"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return !heard.lines.empty(); }));
  // Leaving the desktop of the active window also leaves no window active.
  EXPECT_EQ(heard.lines.front(), "space");
  ASSERT_EQ(desktop->run({"xdotool", "set_desktop", "0"}).status, 0);
  desktop->terminate(first->pid);
  desktop->terminate(second->pid);
  desktop->waitFor(first->pid, kDeadline);
  desktop->waitFor(second->pid, kDeadline);
}

// One application (one process) with two windows of other classes, as a program's main
// window and its dialog: going from one to the other is no change of application; going to
// another program's window is.
TEST_F(DesktopServicesTest, AnotherWindowOfTheSameApplicationIsNoChangeOfApplication) {
  const auto main = ownWindow({"SameApp"});
  const auto dialog = ownWindow({"SameAppDialog"});
  const auto other = desktop->openWindow("OtherApp", 500, 150, 300, 200);
  ASSERT_TRUE(main && dialog && other);
  const auto pid = static_cast<std::int32_t>(::getpid());
  activate(main);
  ASSERT_TRUE(waitUntil([&] {
    return x11->workspace().frontmostApplication() == RunningApplication{"SameApp", pid};
  }));
  heardAllSoFar();

  Heard heard;
  auto& workspace = x11->workspace();
  for (const auto& [name, what] :
       {std::pair{WorkspaceNotification::didActivateApplication, "activate"},
        std::pair{WorkspaceNotification::didDeactivateApplication, "deactivate"}}) {
    workspace.addObserver(name, [&heard, what = what](const auto& app) {
      heard.lines.push_back(Heard::describe(what, app));
    });
  }
  // The dialog made active as the window manager would, straight from the main window: a
  // window manager moving the focus may leave no window active for a moment (openbox does on
  // a busy machine), which is a change of application indeed.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(own)).data->root;
  xcb_change_property(own, XCB_PROP_MODE_REPLACE, root, ownAtom("_NET_ACTIVE_WINDOW"),
                      XCB_ATOM_WINDOW, 32, 1, &dialog);
  xcb_flush(own);
  ASSERT_TRUE(waitUntil([&] {
    return x11->workspace().frontmostApplication() == RunningApplication{"SameAppDialog", pid};
  }));
  // Handled before the next change: the workspace reads the active window when it hears of
  // a change, and would read the next one already.
  heardAllSoFar();
  EXPECT_EQ(heard.lines, std::vector<std::string>{});
  activate(*other);
  ASSERT_TRUE(waitUntil([&] { return heard.lines.size() >= 2; }));
  heardAllSoFar();
  EXPECT_EQ(heard.lines,
            (std::vector<std::string>{"deactivate SameAppDialog " + std::to_string(pid),
                                      "activate OtherApp " + std::to_string(other->pid)}));
  desktop->terminate(other->pid);
  desktop->waitFor(other->pid, kDeadline);
}

// "Absolute upper-left X:  100" and the like, from xwininfo.
Rect xwininfoBounds(const std::string& text) {
  const auto value = [&](const std::string& key) {
    const auto at = text.find(key);
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + key.size()));
  };
  return Rect{value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
              value("Height:")};
}

TEST_F(DesktopServicesTest, WindowListGoesFrontToBackWithTheClientsBounds) {
  const auto back = desktop->openWindow("BackApp", 50, 60, 320, 240);
  const auto front = desktop->openWindow("FrontApp", 200, 120, 400, 300);
  ASSERT_TRUE(back && front);
  activate(*back);
  activate(*front);

  const auto windows = x11->windowList().onScreenWindows();
  ASSERT_TRUE(windows);
  std::vector<std::int64_t> order;
  for (const auto& entry : *windows) {
    ASSERT_TRUE(entry.number && std::holds_alternative<std::int64_t>(*entry.number));
    const auto number = std::get<std::int64_t>(*entry.number);
    for (const auto& window : {*back, *front}) {
      if (number != window.id) continue;
      SCOPED_TRACE(number);
      order.push_back(number);
      const auto info = desktop->run({"xwininfo", "-id", std::to_string(window.id)});
      ASSERT_EQ(info.status, 0);
      EXPECT_EQ(std::get<Rect>(*entry.bounds), xwininfoBounds(info.output));
      EXPECT_EQ(std::get<std::int64_t>(*entry.ownerPID), window.pid);
      EXPECT_EQ(std::get<std::int64_t>(*entry.layer), 0);
    }
  }
  EXPECT_EQ(order, (std::vector<std::int64_t>{front->id, back->id}));
  desktop->terminate(back->pid);
  desktop->terminate(front->pid);
  desktop->waitFor(back->pid, kDeadline);
  desktop->waitFor(front->pid, kDeadline);
}

// Each window's layer as the window server's levels order them: normal windows 0, those kept
// above the others 3, docks 20, override-redirect windows (menus, tooltips) 101; the
// desktop's own window is no window of the list.
TEST_F(DesktopServicesTest, TheWindowListGivesEachKindOfWindowItsLayer) {
  struct Case {
    OwnWindow window;
    std::optional<std::int64_t> layer;
  };
  const std::vector<Case> cases = {
      {{"Normal"}, 0},
      {{"KeptAbove", {}, {"_NET_WM_STATE_ABOVE"}}, 3},
      {{"Dock", {"_NET_WM_WINDOW_TYPE_DOCK"}}, 20},
      {{"Menu", {}, {}, /*overrideRedirect=*/true}, 101},
      {{"Desktop", {"_NET_WM_WINDOW_TYPE_DESKTOP"}}, std::nullopt},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.window.name);
    const auto id = ownWindow(each.window);
    ASSERT_NE(id, 0u);
    const auto windows = x11->windowList().onScreenWindows();
    ASSERT_TRUE(windows);
    std::optional<std::int64_t> layer;
    for (const auto& entry : *windows) {
      if (std::get<std::int64_t>(*entry.number) == id) layer = std::get<std::int64_t>(*entry.layer);
    }
    EXPECT_EQ(layer, each.layer);
    xcb_destroy_window(own, id);
    xcb_flush(own);
  }
}

// A window's moves and resizes are told; being raised or lowered, which configures its
// frame as well, is not, and nothing is told once the watch is gone.
TEST_F(DesktopServicesTest, AWatchedWindowsMovesAndResizesAreToldAndRestackingIsNot) {
  const auto watched = desktop->openWindow("Watched", 60, 60, 300, 200);
  const auto other = desktop->openWindow("Other", 100, 100, 300, 200);
  ASSERT_TRUE(watched && other);
  int told = 0;
  auto watch = x11->windowList().watchBounds(watched->id, [&] { ++told; });
  ASSERT_TRUE(watch);
  const std::string id = std::to_string(watched->id);
  // Whether the window list shows `front` in front of `back`.
  const auto inFront = [&](std::uint32_t front, std::uint32_t back) {
    const auto windows = x11->windowList().onScreenWindows();
    if (!windows) return false;
    for (const auto& entry : *windows) {
      const auto number = std::get<std::int64_t>(*entry.number);
      if (number == front) return true;
      if (number == back) return false;
    }
    return false;
  };

  activate(*other);
  ASSERT_TRUE(waitUntil([&] { return inFront(other->id, watched->id); }));
  activate(*watched);
  ASSERT_TRUE(waitUntil([&] { return inFront(watched->id, other->id); }));
  heardAllSoFar();
  EXPECT_EQ(told, 0);
  ASSERT_EQ(desktop->run({"xdotool", "windowmove", "--sync", id, "90", "70"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return told >= 1; }));
  const int afterMove = told;
  ASSERT_EQ(desktop->run({"xdotool", "windowsize", "--sync", id, "340", "220"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return told > afterMove; }));

  watch.reset();
  const int before = told;
  ASSERT_EQ(desktop->run({"xdotool", "windowmove", "--sync", id, "120", "90"}).status, 0);
  heardAllSoFar();
  EXPECT_EQ(told, before);
  EXPECT_FALSE(x11->windowList().watchBounds(0x7fffff, [] {}));  // no such window
  desktop->terminate(watched->pid);
  desktop->terminate(other->pid);
  desktop->waitFor(watched->pid, kDeadline);
  desktop->waitFor(other->pid, kDeadline);
}

TEST_F(DesktopServicesTest, ButtonsAndWheelArriveWhileAnotherClientHoldsTheGrab) {
  const auto grabber = desktop->openWindow("Grabber", 10, 10, 200, 200, /*grab=*/true);
  ASSERT_TRUE(grabber);
  std::vector<int> types;
  const std::uint64_t all = (1ull << kLeftMouseDown) | (1ull << kLeftMouseUp) |
                            (1ull << kScrollWheel) | (1ull << kOtherMouseUp);
  const auto handle =
      x11->eventMonitor().addGlobalMonitor(all, [&](int type) { types.push_back(type); });
  ASSERT_TRUE(handle);
  // Only the types a monitor asked for reach it.
  std::vector<int> scrolls;
  const auto scrollOnly = x11->eventMonitor().addGlobalMonitor(
      1ull << kScrollWheel, [&](int type) { scrolls.push_back(type); });
  ASSERT_TRUE(scrollOnly);
  x11->dispatchPending();
  // The wheel down and up, then left and right (a tilted wheel or a touchpad's sideways
  // scroll: buttons 6 and 7), each step one scroll.
  for (const char* button : {"1", "4", "5", "6", "7", "3"}) {
    ASSERT_EQ(desktop->run({"xdotool", "click", button}).status, 0);
  }
  ASSERT_TRUE(waitUntil([&] { return types.size() >= 7; }));
  heardAllSoFar();
  EXPECT_EQ(types, (std::vector<int>{kLeftMouseDown, kLeftMouseUp, kScrollWheel, kScrollWheel,
                                     kScrollWheel, kScrollWheel, kOtherMouseUp}));
  EXPECT_EQ(scrolls, (std::vector<int>(4, kScrollWheel)));
  // The grab held: the presses went to the grabbing client.
  EXPECT_NE(desktop->logOf("Grabber").find("press 1"), std::string::npos);

  x11->eventMonitor().removeMonitor(*handle);
  x11->eventMonitor().removeMonitor(*scrollOnly);
  ASSERT_EQ(desktop->run({"xdotool", "click", "1"}).status, 0);
  heardAllSoFar();
  EXPECT_EQ(types.size(), 7u);
  desktop->terminate(grabber->pid);
  desktop->waitFor(grabber->pid, kDeadline);
}

TEST_F(DesktopServicesTest, ScreensPutThePrimaryMonitorFirstAndReportChanges) {
  auto& screens = x11->screens();
  EXPECT_EQ(screens.primaryScreenFrame(), (Rect{0, 0, 1280, 800}));
  int changes = 0;
  const auto token = x11->workspace().addObserver(WorkspaceNotification::screenParametersDidChange,
                                                  [&](const auto&) { ++changes; });
  // The output goes off and on again, as when a monitor is unplugged and plugged back.
  // (Xvfb refuses the smaller screen size that goes with it, and the tool says so.)
  desktop->run({"xrandr", "--output", "screen", "--off"});
  ASSERT_EQ(desktop->run({"xrandr", "--output", "screen", "--auto"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
  // Two monitors side by side, the right one primary.
  ASSERT_EQ(desktop->run({"xrandr", "--setmonitor", "left", "500/130x800/200+0+0", "none"}).status,
            0);
  ASSERT_EQ(
      desktop->run({"xrandr", "--setmonitor", "*right", "780/200x600/150+500+0", "none"}).status,
      0);
  const auto monitors = screens.monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(monitors.front(), (Rect{500, 0, 780, 600}));
  EXPECT_NE(std::find(monitors.begin(), monitors.end(), Rect{0, 0, 500, 800}), monitors.end());
  EXPECT_EQ(screens.primaryScreenFrame(), (Rect{0, 0, 780, 600}));
  desktop->run({"xrandr", "--delmonitor", "left"});
  desktop->run({"xrandr", "--delmonitor", "right"});
  EXPECT_EQ(screens.primaryScreenFrame(), (Rect{0, 0, 1280, 800}));
  x11->workspace().removeObserver(token);
}

TEST_F(DesktopServicesTest, ScreenPixelsAreWhatAScreenshotShows) {
  // Across a window's corner, so that the window and the root both show.
  const auto window = desktop->openWindow("pixels", 100, 100, 200, 100);
  ASSERT_TRUE(window);
  activate(*window);
  const Rect area{90, 90, 40, 30};
  const auto colours = desktop->screenColours(90, 90, 40, 30);
  ASSERT_EQ(colours.size(), 40u * 30u);
  const auto image = x11->screenPixels().grey(area);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 40);
  ASSERT_EQ(image->height, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const std::string& colour = colours[static_cast<std::size_t>(y * 40 + x)];
      const auto value = static_cast<unsigned>(std::stoul(colour.substr(1), nullptr, 16));
      const unsigned red = value >> 16, green = (value >> 8) & 0xff, blue = value & 0xff;
      const auto grey = static_cast<int>((299 * red + 587 * green + 114 * blue) / 1000);
      ASSERT_EQ(image->at(x, y), grey) << "at " << x << "," << y << ": " << colour;
    }
  }
  // Fractions round outward; what is not all on the screen gives nothing.
  const auto rounded = x11->screenPixels().grey(Rect{10.5, 10.5, 3, 2});
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->width, 4);
  EXPECT_EQ(rounded->height, 3);
  EXPECT_FALSE(x11->screenPixels().grey(Rect{1270, 10, 20, 10}));
  EXPECT_FALSE(x11->screenPixels().grey(Rect{-5, 10, 20, 10}));
  EXPECT_FALSE(x11->screenPixels().grey(Rect{10, 10, 0, 10}));
  desktop->terminate(window->pid);
}
}  // namespace
}  // namespace dapplin

namespace dapplin {
namespace {

TEST(LostConnectionTest, ALostServerIsReportedOnceAndTheServicesGoQuiet) {
  auto started = testing::VirtualDesktop::start({.windowManager = false});
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  int lost = 0;
  auto x11 = X11Desktop::open(nullptr, nullptr, [&] { ++lost; });
  ASSERT_TRUE(x11);
  std::vector<int> types;
  ASSERT_TRUE(
      x11->eventMonitor().addGlobalMonitor(~0ull, [&](int type) { types.push_back(type); }));
  started.desktop->killServer();
  ASSERT_TRUE(testing::VirtualDesktop::waitUntil([&] { return lost > 0; }, 10,
                                                 [] {
                                                   while (
                                                       g_main_context_iteration(nullptr, FALSE)) {
                                                   }
                                                 }));
  for (int i = 0; i < 3; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(x11->workspace().frontmostApplication(), std::nullopt);
  EXPECT_EQ(x11->windowList().onScreenWindows(), std::nullopt);
  EXPECT_FALSE(x11->eventMonitor().addGlobalMonitor(~0ull, [](int) {}));
  EXPECT_TRUE(types.empty());
}

}  // namespace
}  // namespace dapplin
