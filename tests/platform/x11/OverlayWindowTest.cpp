// The X11 overlay panel on a private desktop: where its pixels land on a screenshot, with
// and without a compositor; clicks through it; its place in the stacking order as the
// window manager raises, unmaps and destroys the frame below it.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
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

// The overlay's frame in top-left coordinates, and the red box it draws inside.
constexpr Rect kOverlay{250, 200, 120, 40};
constexpr Rect kDrawn{10, 10, 30, 20};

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
    overlay = x11->makeOverlayWindow();
    window = dynamic_cast<x11::X11OverlayWindow*>(overlay.get());
    ASSERT_TRUE(window);
    overlay->setDrawCallback([](DrawingContext& context, const Rect&) {
      cairo_t* cairo = static_cast<CairoDrawingContext&>(context).cairo();
      cairo_set_source_rgb(cairo, 1, 0, 0);
      cairo_rectangle(cairo, kDrawn.x, kDrawn.y, kDrawn.width, kDrawn.height);
      cairo_fill(cairo);
    });
    // The panel's frame has its origin at the bottom-left of the primary screen.
    overlay->setFrame(
        Rect{kOverlay.x, kScreenHeight - kOverlay.maxY(), kOverlay.width, kOverlay.height});
    connection = xcb_connect(nullptr, nullptr);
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
  // The drawn box red, and the overlay's undrawn pixels the white of the window below.
  static bool showsLabelsOverWhite() {
    const auto colours = overlayPixels();
    return at(colours, kDrawn.midX(), kDrawn.midY()) == "#FF0000" &&
           at(colours, 80, 30) == "#FFFFFF" && at(colours, 5, 5) == "#FFFFFF";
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

TEST_F(OverlayWindowTest, ShowsOnlyItsDrawnPixelsWithAndWithoutACompositor) {
  const auto below = desktop->openWindow("Below", 200, 150, 400, 300);
  ASSERT_TRUE(below);
  overlay->orderAbove(below->id);
  EXPECT_TRUE(overlay->isVisible());
  struct Case {
    const char* name;
    bool compositor;
  };
  for (const Case& step : {Case{"no compositor: a shaped window", false},
                           Case{"a compositor starts: transparent pixels", true},
                           Case{"the compositor stops: shaped again", false}}) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.compositor ? desktop->startCompositor() : desktop->stopCompositor());
    EXPECT_TRUE(waitUntil([&] { return window->shaped() == !step.compositor; }));
    EXPECT_TRUE(waitUntil(showsLabelsOverWhite))
        << pixel(kOverlay.x + kDrawn.midX(), kOverlay.y + kDrawn.midY()) << " "
        << pixel(kOverlay.x + 80, kOverlay.y + 30);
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
  ASSERT_EQ(desktop->run({"xdotool", "windowactivate", "--sync", std::to_string(other->id)}).status,
            0);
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
  ASSERT_EQ(desktop->run({"xdotool", "windowactivate", "--sync", std::to_string(other->id)}).status,
            0);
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
  const double primaryHeight = x11->screens().primaryScreenFrame()->height;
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
