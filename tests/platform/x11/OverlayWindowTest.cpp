// The X11 overlay panel on a private desktop: where its pixels land on a screenshot, with
// and without a compositor; clicks through it; its place in the stacking order as the
// window manager raises, unmaps and destroys the frame below it.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dapplin/platform/pango/CairoDrawingContext.hpp"
#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "Dapplin/platform/x11/X11OverlayWindow.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::VirtualDesktop;

constexpr double kDeadline = 10;
constexpr int kScreenHeight = 800;

// The overlay's frame in top-left coordinates, the red box it draws inside, and a faint one
// (a quarter of the red's alpha, as the soft edge of an anti-aliased letter has).
constexpr Rect kOverlay{250, 200, 120, 40};
constexpr Rect kDrawn{10, 10, 30, 20};
constexpr Rect kFaint{60, 10, 20, 20};

class OverlayWindowTest : public ::testing::Test {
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
    x11 = X11Desktop::open(nullptr, nullptr, [] {});
    ASSERT_TRUE(x11);
    makeOverlay();
    ASSERT_TRUE(window);
    connection = xcb_connect(nullptr, nullptr);
  }
  // A new overlay (in place of the one before), drawing the two boxes.
  void makeOverlay() {
    overlay = x11->makeOverlayWindow();
    window = dynamic_cast<x11::X11OverlayWindow*>(overlay.get());
    overlay->setDrawCallback([](DrawingContext& context, const Rect&) {
      cairo_t* cairo = static_cast<CairoDrawingContext&>(context).cairo();
      cairo_set_source_rgb(cairo, 1, 0, 0);
      cairo_rectangle(cairo, kDrawn.x, kDrawn.y, kDrawn.width, kDrawn.height);
      cairo_fill(cairo);
      cairo_set_source_rgba(cairo, 1, 0, 0, 0.25);
      cairo_rectangle(cairo, kFaint.x, kFaint.y, kFaint.width, kFaint.height);
      cairo_fill(cairo);
    });
    // The panel's frame has its origin at the bottom-left of the primary screen.
    overlay->setFrame(
        Rect{kOverlay.x, kScreenHeight - kOverlay.maxY(), kOverlay.width, kOverlay.height});
  }
  void TearDown() override {
    if (connection) xcb_disconnect(connection);
  }

  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  static bool waitUntil(const std::function<bool()>& condition) {
    return VirtualDesktop::waitUntil(condition, kDeadline, pump);
  }

  // The colour at a point of the screen as a screenshot shows it ("#FF0000").
  static std::string pixel(double x, double y) {
    const auto shot = desktop->run(
        {"import", "-window", "root", "-crop",
         "1x1+" + std::to_string(static_cast<int>(x)) + "+" + std::to_string(static_cast<int>(y)),
         "-depth", "8", "txt:-"});
    const auto at = shot.output.find('#', shot.output.find('\n'));
    return at == std::string::npos ? "" : shot.output.substr(at, 7);
  }
  // The colours of the overlay's frame on the screen, row by row, from one screenshot: a
  // screenshot costs a program's start, which a busy machine makes slow, so a check of
  // several pixels takes one.
  static std::vector<std::string> overlayPixels() {
    return desktop->screenColours(static_cast<int>(kOverlay.x), static_cast<int>(kOverlay.y),
                                  static_cast<int>(kOverlay.width),
                                  static_cast<int>(kOverlay.height));
  }
  static std::string at(const std::vector<std::string>& colours, double x, double y) {
    const auto index = static_cast<std::size_t>(y) * static_cast<std::size_t>(kOverlay.width) +
                       static_cast<std::size_t>(x);
    return index < colours.size() ? colours[index] : "";
  }
  // What a screenshot's colour is: "red", "white", "black", "pink" (a faint red over white)
  // or the colour itself.
  static std::string kind(const std::string& colour) {
    if (colour.size() != 7) return "(" + colour + ")";
    const auto channel = [&](int i) {
      return std::stoi(colour.substr(static_cast<std::size_t>(1 + 2 * i), 2), nullptr, 16);
    };
    const int r = channel(0);
    const int g = channel(1);
    const int b = channel(2);
    if (r >= 0xf0 && g >= 0xf0 && b >= 0xf0) return "white";
    if (r < 0x20 && g < 0x20 && b < 0x20) return "black";
    if (r >= 0xf0 && g < 0x20 && b < 0x20) return "red";
    if (r >= 0xf0 && g >= 0x80 && g < 0xf0 && std::abs(g - b) < 0x10) return "pink";
    return colour;
  }
  // The drawn box, the faint one and the undrawn pixels around them as the screen shows
  // them: "drawn red, faint pink, around white".
  static std::string shown() {
    const auto colours = overlayPixels();
    return "drawn " + kind(at(colours, kDrawn.midX(), kDrawn.midY())) + ", faint " +
           kind(at(colours, kFaint.midX(), kFaint.midY())) + ", around " + kind(at(colours, 5, 5)) +
           " " + kind(at(colours, 50, 30)) + " " + kind(at(colours, 100, 35));
  }

  // The root's children, bottom to top, and the top-level window holding `client`.
  std::vector<xcb_window_t> stacking() const {
    std::vector<xcb_window_t> order;
    auto* tree = xcb_query_tree_reply(
        connection,
        xcb_query_tree(connection, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root),
        nullptr);
    if (!tree) return order;
    const auto* children = xcb_query_tree_children(tree);
    order.assign(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    return order;
  }
  xcb_window_t frameOf(xcb_window_t client) const {
    const auto order = stacking();
    for (xcb_window_t window = client;;) {
      if (std::find(order.begin(), order.end(), window) != order.end()) return window;
      auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
      if (!tree) return XCB_NONE;
      window = tree->parent;
      std::free(tree);
    }
  }
  // Whether the overlay sits directly above the frame of `client`.
  bool directlyAbove(xcb_window_t client) const {
    const auto order = stacking();
    const auto frame = std::find(order.begin(), order.end(), frameOf(client));
    return frame != order.end() && frame + 1 != order.end() && *(frame + 1) == window->windowId();
  }
  // Makes `client` the active window.
  static bool activate(xcb_window_t client) {
    return desktop->run({"xdotool", "windowactivate", "--sync", std::to_string(client)}).status ==
           0;
  }
  bool viewable() const {
    auto* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window->windowId()), nullptr);
    const bool result = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return result;
  }

  static inline std::unique_ptr<VirtualDesktop> desktop;
  static inline std::string skipReason;
  static inline std::string failure;
  std::unique_ptr<X11Desktop> x11;
  std::unique_ptr<OverlayWindow> overlay;
  x11::X11OverlayWindow* window = nullptr;
  xcb_connection_t* connection = nullptr;
};

// The labels show as drawn, and nothing else of the overlay, while a compositor stops and
// starts under them: with one, the faint box is blended with the window below; without,
// the window is cut to its drawn pixels (the faint box, under half its alpha, goes), and
// never a pixel turns black.
TEST_F(OverlayWindowTest, ShowsOnlyItsDrawnPixelsAsTheCompositorStopsAndStarts) {
  const auto below = desktop->openWindow("Below", 200, 150, 400, 300);
  ASSERT_TRUE(below);
  // The labels first show with a compositor running.
  ASSERT_TRUE(desktop->startCompositor());
  makeOverlay();
  overlay->orderAbove(below->id);
  EXPECT_TRUE(overlay->isVisible());
  const std::string blended = "drawn red, faint pink, around white white white";
  const std::string cut = "drawn red, faint white, around white white white";
  struct Step {
    const char* name;
    std::function<bool()> change;
    const std::string& expected;
  };
  const std::vector<Step> steps = {
      {"a compositor runs as the labels show", [] { return true; }, blended},
      {"it stops", [] { return desktop->stopCompositor(); }, cut},
      {"one starts", [] { return desktop->startCompositor(); }, blended},
      {"it stops again", [] { return desktop->stopCompositor(); }, cut},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.change());
    std::string last;
    EXPECT_TRUE(waitUntil([&] { return (last = shown()) == step.expected; })) << last;
  }
  overlay->orderOut();
  pump();
  EXPECT_TRUE(waitUntil(
      [&] { return pixel(kOverlay.x + kDrawn.midX(), kOverlay.y + kDrawn.midY()) == "#FFFFFF"; }));
  desktop->terminate(below->pid);
  desktop->waitFor(below->pid, kDeadline);
}

TEST_F(OverlayWindowTest, ClicksPassThroughAndTheOverlayFollowsTheFrame) {
  const auto target = desktop->openWindow("Target", 100, 100, 400, 300);
  const auto other = desktop->openWindow("Other", 420, 120, 300, 300);
  ASSERT_TRUE(target && other);
  ASSERT_TRUE(activate(other->id));
  overlay->orderAbove(target->id);
  ASSERT_TRUE(waitUntil([&] { return directlyAbove(target->id) && viewable(); }));

  // A click on the drawn pixels reaches the window below, which the window manager raises.
  const int clickX = static_cast<int>(kOverlay.x + kDrawn.midX());
  const int clickY = static_cast<int>(kOverlay.y + kDrawn.midY());
  ASSERT_EQ(desktop
                ->run({"xdotool", "mousemove", "--sync", std::to_string(clickX),
                       std::to_string(clickY), "click", "1"})
                .status,
            0);
  auto* place = xcb_translate_coordinates_reply(
      connection,
      xcb_translate_coordinates(connection, target->id,
                                xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root, 0,
                                0),
      nullptr);
  ASSERT_TRUE(place);
  const std::string press = "press 1 " + std::to_string(clickX - place->dst_x) + " " +
                            std::to_string(clickY - place->dst_y);
  std::free(place);
  ASSERT_TRUE(waitUntil([&] { return desktop->logOf("Target").find(press) != std::string::npos; }))
      << desktop->logOf("Target");
  EXPECT_TRUE(waitUntil([&] {
    const auto order = stacking();
    return std::find(order.begin(), order.end(), frameOf(target->id)) >
               std::find(order.begin(), order.end(), frameOf(other->id)) &&
           directlyAbove(target->id);
  }));

  // Another window raised in front stays in front of the overlay. The window manager may
  // make it active before it raises it, and the overlay was directly above the target
  // before: only both together show that the raise has happened and been answered.
  ASSERT_TRUE(activate(other->id));
  EXPECT_TRUE(waitUntil([&] {
    const auto order = stacking();
    return std::find(order.begin(), order.end(), frameOf(other->id)) >
               std::find(order.begin(), order.end(), window->windowId()) &&
           directlyAbove(target->id);
  }));

  // An unmapped frame takes the overlay with it; the next order brings it back.
  ASSERT_EQ(desktop->run({"xdotool", "windowunmap", "--sync", std::to_string(target->id)}).status,
            0);
  EXPECT_TRUE(waitUntil([&] { return !overlay->isVisible() && !viewable(); }));
  ASSERT_EQ(desktop->run({"xdotool", "windowmap", "--sync", std::to_string(target->id)}).status, 0);
  overlay->orderAbove(target->id);
  EXPECT_TRUE(waitUntil([&] { return directlyAbove(target->id) && viewable(); }));

  // So does a destroyed one.
  desktop->terminate(target->pid);
  desktop->waitFor(target->pid, kDeadline);
  EXPECT_TRUE(waitUntil([&] { return !overlay->isVisible() && !viewable(); }));
  desktop->terminate(other->pid);
  desktop->waitFor(other->pid, kDeadline);
}

// The overlay stands directly above the frame of the window it was ordered above whatever
// comes between them, and leaves the screen with that window: minimised, destroyed before
// it was ever shown, or one the server refuses to stack the overlay above.
TEST_F(OverlayWindowTest, StaysDirectlyAboveTheFrameAndLeavesTheScreenWithIt) {
  const auto target = desktop->openWindow("Target", 100, 100, 400, 300);
  ASSERT_TRUE(target);
  ASSERT_TRUE(activate(target->id));
  overlay->orderAbove(target->id);
  ASSERT_TRUE(waitUntil([&] { return directlyAbove(target->id) && viewable(); }));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto shownAbove = [&](xcb_window_t client) {
    return waitUntil([&] { return overlay->isVisible() && directlyAbove(client) && viewable(); });
  };
  const auto hidden = [&] {
    return waitUntil([&] { return !overlay->isVisible() && !viewable(); });
  };

  // The root, which nothing stands above: the server refuses, as it does for a frame that
  // went away meanwhile. Asking to hear of the root's end leaves what the connection hears
  // on the root as it was (what happens to the frames, below).
  overlay->orderAbove(root);
  EXPECT_TRUE(hidden());
  overlay->orderAbove(target->id);
  EXPECT_TRUE(shownAbove(target->id));

  // A window (a menu) put directly above the frame, under the overlay: the overlay goes
  // back between them.
  const xcb_window_t menu = xcb_generate_id(connection);
  const std::uint32_t menuValues[] = {1};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, menu, root, 150, 150, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                    menuValues);
  xcb_map_window(connection, menu);
  const std::uint32_t aboveFrame[] = {frameOf(target->id), XCB_STACK_MODE_ABOVE};
  xcb_configure_window(connection, menu, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                       aboveFrame);
  xcb_flush(connection);
  EXPECT_TRUE(waitUntil([&] {
    const auto order = stacking();
    const auto frame = std::find(order.begin(), order.end(), frameOf(target->id));
    return order.end() - frame >= 3 && *(frame + 1) == window->windowId() && *(frame + 2) == menu;
  }));
  xcb_destroy_window(connection, menu);
  xcb_flush(connection);

  // Minimised: the frame is unmapped, not destroyed.
  ASSERT_EQ(
      desktop->run({"xdotool", "windowminimize", "--sync", std::to_string(target->id)}).status, 0);
  EXPECT_TRUE(hidden());
  ASSERT_TRUE(activate(target->id));
  overlay->orderAbove(target->id);
  EXPECT_TRUE(shownAbove(target->id));

  // A window not yet on screen (one being opened), destroyed before it ever shows: no
  // unmapping tells of it, only its end.
  const xcb_window_t opening = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, opening, root, 150, 150, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  // The overlay asks of it over another connection: only once this one has had a reply
  // does the window exist for every connection.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  overlay->orderAbove(opening);
  ASSERT_TRUE(waitUntil([&] { return overlay->isVisible() && viewable(); }));
  xcb_destroy_window(connection, opening);
  xcb_flush(connection);
  EXPECT_TRUE(hidden());

  desktop->terminate(target->pid);
  desktop->waitFor(target->pid, kDeadline);
}

// A connection read on a main context of its own (not the process's default one): the
// overlay's drawing pass is scheduled there, beside the connection's events.
TEST_F(OverlayWindowTest, DrawsOnTheMainContextOfItsConnection) {
  GMainContext* context = g_main_context_new();
  auto own = X11Desktop::open(nullptr, context, [] {});
  ASSERT_TRUE(own);
  auto ownOverlay = own->makeOverlayWindow();
  int drawn = 0;
  ownOverlay->setDrawCallback([&](DrawingContext&, const Rect&) { ++drawn; });
  ownOverlay->setFrame(Rect{0, 0, kOverlay.width, kOverlay.height});
  pump();
  EXPECT_EQ(drawn, 0) << "drawn from the default context";
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(drawn, 1);
  ownOverlay.reset();
  own.reset();
  g_main_context_unref(context);
}

TEST_F(OverlayWindowTest, TheFlipOfCoordinatesHoldsWithTheSecondMonitorPrimary) {
  // A primary monitor 600 high to the right of a taller one: the panel's bottom-left frame,
  // made with the primary screen's height, lands at the same top-left place on X.
  ASSERT_EQ(desktop->run({"xrandr", "--setmonitor", "left", "500/130x800/200+0+0", "none"}).status,
            0);
  ASSERT_EQ(
      desktop->run({"xrandr", "--setmonitor", "*right", "780/200x600/150+500+0", "none"}).status,
      0);
  const auto primary = x11->screens().primaryScreenFrame();
  ASSERT_TRUE(primary);
  const double primaryHeight = primary->height;
  EXPECT_EQ(primaryHeight, 600);
  overlay->setFrame(
      Rect{kOverlay.x, primaryHeight - kOverlay.maxY(), kOverlay.width, kOverlay.height});
  auto* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window->windowId()), nullptr);
  ASSERT_TRUE(geometry);
  EXPECT_EQ((Rect{static_cast<double>(geometry->x), static_cast<double>(geometry->y),
                  static_cast<double>(geometry->width), static_cast<double>(geometry->height)}),
            kOverlay);
  std::free(geometry);
  desktop->run({"xrandr", "--delmonitor", "left"});
  desktop->run({"xrandr", "--delmonitor", "right"});
}

}  // namespace
}  // namespace dapplin
