// A native Thunar (GTK3) on a private headless sway: its rows' accessible extents, which
// are relative to its window, land on the rows of the compositor's screen (grim) once the
// origin sway's tree gives for GTK3 is added.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>

#include "Dapplin/platform/atspi/LibAtspiClient.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/wayland/SwayTree.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin::sway {
namespace {

using testing::Box;
using testing::VirtualDesktop;

constexpr double kDeadline = 40;
// Elements looked at below the application before giving up on a cell.
constexpr int kMaxElements = 3000;

// The first table cell named `name` below `application`, breadth first.
std::optional<ElementHandle> findCell(AtspiClient& client, const ElementHandle& application,
                                      const std::string& name) {
  std::deque<ElementHandle> queue{application};
  for (int seen = 0; !queue.empty() && seen < kMaxElements; ++seen) {
    const ElementHandle element = queue.front();
    queue.pop_front();
    if (client.role(element) == std::optional<std::string>("table cell") &&
        client.name(element) == std::optional<std::string>(name)) {
      return element;
    }
    const int count = client.childCount(element).value_or(0);
    for (int i = 0; i < count && i < 200; ++i) {
      if (auto child = client.childAt(element, i)) queue.push_back(*child);
    }
  }
  return std::nullopt;
}

// Whether a pixel is text: dark in every channel (a selection's blue is not).
bool dark(std::uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) < 90 && ((rgb >> 8) & 0xFF) < 90 && (rgb & 0xFF) < 90;
}
bool anyDark(const testing::Screenshot& shot, const Box& box) {
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.x + box.width; ++x) {
      if (dark(shot.at(x, y))) return true;
    }
  }
  return false;
}
// A row's text is centred in it: whether the text pixels in `box` are, within a few
// pixels (a box half a row off holds parts of two rows' text, off centre).
constexpr double kCentreTolerance = 3;
bool textCentredIn(const testing::Screenshot& shot, const Box& box) {
  double sum = 0;
  int count = 0;
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.x + box.width; ++x) {
      if (dark(shot.at(x, y))) {
        sum += y;
        ++count;
      }
    }
  }
  return count > 0 && std::abs(sum / count - (box.y + box.height / 2.0)) <= kCentreTolerance;
}

TEST(NativeExtentsOnSwayTest, GtkThreeRowsLandOnTheScreensRows) {
  if (!testing::installed("thunar")) GTEST_SKIP() << "thunar is not installed";
  testing::TempTree tree;
  tree.file("shown/alpha/a.bin", 10);
  tree.file("shown/beta/b.bin", 10);
  VirtualDesktop::Options options;
  options.server = VirtualDesktop::Server::sway;
  options.accessibilityBus = true;
  auto started = VirtualDesktop::start(options);
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  auto& desktop = *started.desktop;
  const auto on = testing::turnAccessibilityOn(desktop);
  ASSERT_TRUE(on) << on.error();
  for (const auto& command : testing::kThunar.settings) ASSERT_EQ(desktop.run(command).status, 0);
  desktop.spawn("thunar", {"thunar", tree.path("shown")},
                {{"GDK_BACKEND", "wayland"}, {"GSETTINGS_BACKEND", "dconf"}});

  // Thunar's window, put where its place is known and left there.
  std::optional<Window> window;
  ASSERT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        desktop.run({"swaymsg", "[app_id=thunar] move position 40 40"});
        const auto windows = parseTree(desktop.run({"swaymsg", "-t", "get_tree"}).output);
        if (!windows) return false;
        for (const Window& each : *windows) {
          if (each.appId == std::optional<std::string>("thunar") && each.content.x < 50 &&
              each.content.y < 80) {
            window = each;
          }
        }
        return window.has_value();
      },
      kDeadline))
      << desktop.logOf("thunar");

  ThreadDispatch dispatch;
  const auto client = makeLibAtspiClient(dispatch.mainQueue());
  ASSERT_TRUE(client);
  std::optional<Rect> alpha, beta;
  ASSERT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        for (const ElementHandle& application : client->applications()) {
          if (client->processId(application) != std::optional<std::int32_t>(window->pid)) continue;
          const auto first = findCell(*client, application, "alpha");
          const auto second = findCell(*client, application, "beta");
          if (first && second) {
            alpha = client->extents(*first);
            beta = client->extents(*second);
          }
        }
        return alpha && beta && alpha->width > 0 && beta->y > alpha->y;
      },
      kDeadline))
      << "Thunar's rows are not on the accessibility bus";

  const Point origin = accessibleOrigin(Toolkit::gtk3, *window);
  const auto onScreen = [&](const Rect& cell) {
    return Box{static_cast<int>(origin.x + cell.x), static_cast<int>(origin.y + cell.y),
               static_cast<int>(cell.width), static_cast<int>(cell.height)};
  };
  const Box first = onScreen(*alpha), second = onScreen(*beta);
  // Below the last row the list is empty.
  const Box below{second.x, second.y + second.height, second.width, 2 * second.height};
  const Box all{first.x, first.y, first.width, below.y + below.height - first.y};
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto shot = testing::screenshot(desktop, all);
        return shot && textCentredIn(*shot, first) && textCentredIn(*shot, second) &&
               !anyDark(*shot, below);
      },
      kDeadline))
      << "the rows are not where their extents and the origin say: alpha " << first.x << ","
      << first.y << " beta " << second.x << "," << second.y << " window content "
      << window->content.x << "," << window->content.y << " offset " << window->surfaceOffset.x
      << "," << window->surfaceOffset.y;
}

}  // namespace
}  // namespace dapplin::sway
