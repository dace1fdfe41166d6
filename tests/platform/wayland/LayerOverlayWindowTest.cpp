// The layer-shell overlay on a private headless sway: its pixels land where its frame says
// on the compositor's screen (grim), over a native window, and they leave out the part of
// that window another window in front covers, following the stacking order as the windows
// are raised, until the panel is ordered out.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/pango/CairoDrawingContext.hpp"
#include "Dapplin/platform/wayland/LayerOverlayWindow.hpp"
#include "Dapplin/platform/wayland/SwayDesktop.hpp"
#include "Dapplin/platform/wayland/SwayTree.hpp"
#include "Dapplin/platform/wayland/WaylandConnection.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin::wayland {
namespace {

using testing::Box;
using testing::VirtualDesktop;

constexpr double kDeadline = 20;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr std::uint32_t kRed = 0xFF0000;
const std::string kWindowProgram =
    DAPPLIN_SOURCE_DIR "/tests/support/programs/dapplin-test-wayland-window";

class LayerOverlayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VirtualDesktop::Options options;
    options.server = VirtualDesktop::Server::sway;
    options.width = kScreenWidth;
    options.height = kScreenHeight;
    auto started = VirtualDesktop::start(options);
    if (started.skipReason) GTEST_SKIP() << *started.skipReason;
    ASSERT_FALSE(started.error) << *started.error;
    desktop = std::move(started.desktop);
    auto opened = WaylandConnection::open("", nullptr);
    ASSERT_TRUE(opened) << opened.error();
    connection = std::move(*opened);
    ipc = sway::makeSocketIpc(std::getenv("SWAYSOCK"));
    ASSERT_TRUE(ipc);
    sway = std::make_unique<sway::SwayDesktop>(dispatch.mainQueue(), *ipc);
    overlay = std::make_unique<LayerOverlayWindow>(*connection, screens, sway->windowList(),
                                                   dispatch.mainQueue());
    overlay->setDrawCallback([](DrawingContext& context, const Rect&) {
      cairo_t* cairo = static_cast<CairoDrawingContext&>(context).cairo();
      cairo_set_source_rgb(cairo, 1, 0, 0);
      cairo_paint(cairo);
    });
  }

  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  static bool waitUntil(const std::function<bool()>& condition) {
    return VirtualDesktop::waitUntil(condition, kDeadline, pump);
  }

  // A native window with application id `name` at x, y (its border's corner); its place
  // on screen as sway's tree gives it, once it is there.
  std::optional<sway::Window> openWindow(const std::string& name, int x, int y) {
    desktop->spawn(name, {kWindowProgram, name},
                   {{"GDK_BACKEND", "wayland"}, {"NO_AT_BRIDGE", "1"}});
    std::optional<sway::Window> found;
    const bool placed = VirtualDesktop::waitUntil(
        [&] {
          desktop->run({"swaymsg", "[app_id=" + name + "] move position " + std::to_string(x) +
                                       " " + std::to_string(y)});
          const auto tree = sway::parseTree(desktop->run({"swaymsg", "-t", "get_tree"}).output);
          if (!tree) return false;
          for (const sway::Window& window : *tree) {
            if (window.appId == name && window.content.x > x && window.content.x < x + 10 &&
                window.content.y > y && window.content.y < y + 10) {
              found = window;
            }
          }
          return found.has_value();
        },
        kDeadline);
    if (!placed) return std::nullopt;
    return found;
  }

  // Whether the screen shows red at each of `red` and not at each of `notRed`, in one
  // screenshot of the whole output.
  bool screenShows(const std::vector<std::pair<int, int>>& red,
                   const std::vector<std::pair<int, int>>& notRed) const {
    const auto shot = testing::screenshot(*desktop, Box{0, 0, kScreenWidth, kScreenHeight});
    if (!shot) return false;
    for (const auto& [x, y] : red) {
      if (shot->at(x, y) != kRed) return false;
    }
    for (const auto& [x, y] : notRed) {
      if (shot->at(x, y) == kRed) return false;
    }
    return true;
  }

  // The panel's frame for a rectangle of the output (top-left origin).
  static Rect panelFrame(const Rect& onOutput) {
    return Rect{onOutput.x, kScreenHeight - onOutput.maxY(), onOutput.width, onOutput.height};
  }

  std::unique_ptr<VirtualDesktop> desktop;
  ThreadDispatch dispatch;
  SimulatedScreens screens{Rect{0, 0, kScreenWidth, kScreenHeight}};
  std::unique_ptr<WaylandConnection> connection;
  std::unique_ptr<sway::Ipc> ipc;
  std::unique_ptr<sway::SwayDesktop> sway;
  std::unique_ptr<LayerOverlayWindow> overlay;
};

TEST_F(LayerOverlayWindowTest, ItShowsOverTheWindowLessWhatWindowsInFrontCover) {
  const auto under = openWindow("under", 100, 100);
  ASSERT_TRUE(under) << desktop->logOf("under") << desktop->logOf("sway");
  const Rect content = under->content;
  overlay->setFrame(panelFrame(content));
  overlay->orderAbove(under->id);
  EXPECT_TRUE(overlay->isVisible());

  // Its pixels are where its frame says, and nowhere outside it.
  const int left = static_cast<int>(content.x), top = static_cast<int>(content.y);
  const int right = static_cast<int>(content.maxX()) - 1;
  const int bottom = static_cast<int>(content.maxY()) - 1;
  EXPECT_TRUE(waitUntil([&] {
    return screenShows({{left, top}, {right, bottom}, {left + 200, top + 150}},
                       {{left - 1, top}, {right + 1, bottom}, {left, bottom + 1}});
  })) << "the overlay is not where its frame says";

  // A window in front over its lower right part: the overlay leaves that part out.
  const auto above = openWindow("above", left + 200, top + 150);
  ASSERT_TRUE(above) << desktop->logOf("above");
  const int coveredX = static_cast<int>(above->content.x) + 50;
  const int coveredY = static_cast<int>(above->content.y) + 50;
  EXPECT_TRUE(waitUntil([&] {
    return screenShows({{left + 10, top + 10}, {right, top + 10}},
                       {{coveredX, coveredY}, {right - 5, bottom - 5}});
  })) << "the overlay is drawn over the window in front: it shows in "
      << ::testing::PrintToString(overlay->visibleParts()) << " of " << content.x << ","
      << content.y << " " << content.width << "x" << content.height << "; in front "
      << above->content.x << "," << above->content.y << " " << above->content.width << "x"
      << above->content.height << "\n"
      << desktop->run({"swaymsg", "-t", "get_tree"}).output;

  // The window below raised again: all of it shows the overlay.
  desktop->run({"swaymsg", "[app_id=under] focus"});
  EXPECT_TRUE(waitUntil([&] {
    return screenShows({{left + 10, top + 10}, {coveredX, coveredY}}, {});
  })) << "the overlay did not follow the stacking order";

  overlay->orderOut();
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_TRUE(waitUntil([&] {
    return screenShows({}, {{left + 10, top + 10}});
  })) << "the overlay stayed on screen";
}

TEST_F(LayerOverlayWindowTest, AWindowNotOnScreenLeavesThePanelUnclipped) {
  overlay->setFrame(panelFrame(Rect{300, 300, 40, 20}));
  overlay->orderAbove(424242);
  EXPECT_TRUE(waitUntil([&] { return screenShows({{300, 300}, {339, 319}}, {{340, 320}}); }));
  EXPECT_EQ(overlay->visibleParts(), std::vector<Rect>{(Rect{0, 0, 40, 20})});
}

}  // namespace
}  // namespace dapplin::wayland
