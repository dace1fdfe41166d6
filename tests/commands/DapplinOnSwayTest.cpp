// dapplin in a Wayland session, on a private headless sway: a file manager under XWayland
// gets the labels dapplin-measure gives, drawn where the compositor shows its rows, clicks
// pass through them, and they hide while a native window is in front; a file manager that
// runs as a native Wayland window gets no labels but a message that says how to start it
// so that it does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Dapplin/platform/ByteCountFormatter.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::Box;
using testing::PrintedRow;
using testing::TempTree;
using testing::VirtualDesktop;

const std::string kBin = DAPPLIN_BIN_DIR;
constexpr double kDeadline = 40;
using Table = std::vector<PrintedRow>;
constexpr const char* kNotice = "Dapplin cannot show folder sizes in Thunar here";

class DapplinOnSwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::installed("thunar")) GTEST_SKIP() << "thunar is not installed";
    tree.file("shown/alpha/a.bin", 3000000);
    tree.file("shown/beta/b.bin", 20000);
    VirtualDesktop::Options options;
    options.server = VirtualDesktop::Server::sway;
    options.accessibilityBus = true;
    options.notifications = true;
    auto started = VirtualDesktop::start(options);
    if (started.skipReason) GTEST_SKIP() << *started.skipReason;
    ASSERT_FALSE(started.error) << *started.error;
    desktop = std::move(started.desktop);
    const auto on = testing::turnAccessibilityOn(*desktop);
    ASSERT_TRUE(on) << on.error();
  }

  void startDapplin() {
    dapplinPid = desktop->spawn("dapplin", {kBin + "/dapplin", "--print-labels"});
  }
  testing::PrintedLabels printed() const {
    return testing::parsePrintedLabels(desktop->logOf("dapplin"));
  }
  void quitDapplin() {
    desktop->terminate(dapplinPid);
    const auto ended = desktop->waitFor(dapplinPid, kDeadline);
    EXPECT_TRUE(ended && ended->status == 0) << desktop->logOf("dapplin");
  }
  std::string measured(const std::string& folder) const {
    const auto ran = desktop->run({kBin + "/dapplin-measure", tree.path(folder)});
    std::istringstream fields(ran.output);
    long long bytes = -1;
    fields >> bytes;
    return ByteCountFormatter().stringFromByteCount(bytes);
  }
  std::size_t tablesSoFar() const { return printed().tables.size(); }
  // Whether a table printed after the first `after` is one that `wanted` accepts.
  bool waitForTable(std::size_t after, const std::function<bool(const Table&)>& wanted) {
    return VirtualDesktop::waitUntil(
        [&] {
          const auto tables = printed().tables;
          for (std::size_t i = after; i < tables.size(); ++i) {
            if (wanted(tables[i])) return true;
          }
          return false;
        },
        kDeadline);
  }
  void swaymsg(const std::string& command) {
    EXPECT_EQ(desktop->run({"swaymsg", command}).status, 0) << command;
  }
  void xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(desktop->run(argv).status, 0) << ::testing::PrintToString(argv);
  }

  TempTree tree;
  std::unique_ptr<VirtualDesktop> desktop;
  pid_t dapplinPid = 0;
};

// The list's boxes by name in the last table, once every folder of the list has its label.
std::map<std::string, Box> boxesByName(const Table& table) {
  std::map<std::string, Box> boxes;
  for (const auto& row : table) {
    if (row.box && row.where != "sidebar") boxes[row.name] = *row.box;
  }
  return boxes;
}

TEST_F(DapplinOnSwayTest, AFileManagerUnderXWaylandIsLabelledAndClickedThrough) {
  auto opened = testing::openFileManager(*desktop, testing::kThunar, tree.path("shown"));
  ASSERT_TRUE(opened) << desktop->logOf("thunar")
                      << desktop->run({"swaymsg", "-t", "get_tree"}).output;
  const Box window{opened->x, opened->y, opened->width, opened->height};
  const auto before = testing::screenshot(*desktop, window);
  ASSERT_TRUE(before) << "grim took no screenshot";
  startDapplin();

  // The labels dapplin-measure gives, inside the window.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"alpha", measured("shown/alpha")}, {"beta", measured("shown/beta")}};
  std::vector<std::pair<std::string, std::string>> labels;
  std::map<std::string, Box> boxes;
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto all = printed();
        labels = all.listLabels();
        std::sort(labels.begin(), labels.end());
        if (all.tables.empty()) return false;
        boxes = boxesByName(all.tables.back());
        return labels == expected && boxes.size() == 2;
      },
      kDeadline))
      << ::testing::PrintToString(labels) << "\n"
      << desktop->logOf("dapplin");
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& [name, box] : boxes) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(window.contains(box.x, box.y, 0) &&
                window.contains(box.x + box.width - 1, box.y + box.height - 1, 0));
  }

  // The compositor shows them: the screen changed inside each label's box, and only there
  // and in the rows' own places.
  const Box beta = boxes.at("beta");
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto now = testing::screenshot(*desktop, window);
        if (!now) return false;
        for (const auto& [name, box] : boxes) {
          bool changed = false;
          for (int y = box.y; y < box.y + box.height && !changed; ++y) {
            for (int x = box.x; x < box.x + box.width && !changed; ++x) {
              changed = now->at(x, y) != before->at(x, y);
            }
          }
          if (!changed) return false;
        }
        return true;
      },
      kDeadline))
      << "a label is not on the compositor's screen";

  // A click on the label reaches Thunar: the row under it is selected.
  const int beside = beta.x - 20;
  const int middle = beta.y + beta.height / 2;
  const auto unselected = testing::screenshot(*desktop, Box{beside, middle, 1, 1});
  ASSERT_TRUE(unselected);
  xdotool(
      {"mousemove", std::to_string(beta.x + beta.width / 2), std::to_string(middle), "click", "1"});
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto now = testing::screenshot(*desktop, Box{beside, middle, 1, 1});
        return now && now->at(beside, middle) != unselected->at(beside, middle);
      },
      kDeadline))
      << "the row under the label was not selected";

  // A native window in front hides the labels (XWayland then has no active window), and
  // Thunar back in front shows them again.
  std::size_t after = tablesSoFar();
  const pid_t native = desktop->spawn(
      "native",
      {DAPPLIN_SOURCE_DIR "/tests/support/programs/dapplin-test-wayland-window", "native"},
      {{"GDK_BACKEND", "wayland"}, {"NO_AT_BRIDGE", "1"}});
  EXPECT_TRUE(waitForTable(after, [](const Table& table) { return table.empty(); }))
      << desktop->logOf("native") << desktop->logOf("dapplin");
  after = tablesSoFar();
  swaymsg("[pid=" + std::to_string(opened->pid) + "] focus");
  EXPECT_TRUE(waitForTable(after, [](const Table& table) { return !boxesByName(table).empty(); }))
      << desktop->logOf("dapplin");
  desktop->terminate(native);

  // A file manager under XWayland needs no advice.
  EXPECT_EQ(desktop->logOf("dapplin").find(kNotice), std::string::npos);
  quitDapplin();
}

TEST_F(DapplinOnSwayTest, ANativeWindowInFrontOfTheFileManagerHidesTheLabelsUnderIt) {
  auto opened = testing::openFileManager(*desktop, testing::kThunar, tree.path("shown"));
  ASSERT_TRUE(opened) << desktop->logOf("thunar");
  // Thunar tiled, so a floating native window stays in front of it while it has the focus.
  const std::string thunar = "[pid=" + std::to_string(opened->pid) + "]";
  swaymsg(thunar + " floating disable");
  startDapplin();
  std::map<std::string, Box> boxes;
  ASSERT_TRUE(waitForTable(0, [&](const Table& table) {
    boxes = boxesByName(table);
    return boxes.size() == 2;
  })) << desktop->logOf("dapplin");

  // The native window over beta's label and not over alpha's, in front of a focused Thunar.
  const pid_t native = desktop->spawn(
      "native",
      {DAPPLIN_SOURCE_DIR "/tests/support/programs/dapplin-test-wayland-window", "native"},
      {{"GDK_BACKEND", "wayland"}, {"NO_AT_BRIDGE", "1"}});
  const Box beta = boxes.at("beta");
  const Box alpha = boxes.at("alpha");
  const int top = alpha.y + alpha.height + 2;
  ASSERT_LT(top, beta.y + beta.height / 2);
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        return desktop
                   ->run({"swaymsg", "[app_id=native] move position " +
                                         std::to_string(beta.x - 40) + " " + std::to_string(top)})
                   .status == 0;
      },
      kDeadline))
      << desktop->logOf("native");
  std::size_t after = tablesSoFar();
  swaymsg(thunar + " focus");
  EXPECT_TRUE(waitForTable(after, [](const Table& table) {
    return boxesByName(table).size() == 2;
  })) << desktop->logOf("dapplin");

  // Where the native window covers beta's label the screen shows the window alone (one
  // colour); alpha's label is still drawn.
  // Inside the window's 2-pixel border.
  const Box covered{beta.x, top + 4, beta.width, beta.y + beta.height - (top + 4)};
  ASSERT_GT(covered.height, 4);
  const auto plain = [&](const Box& box) {
    const auto shot = testing::screenshot(*desktop, box);
    if (!shot) return false;
    for (int y = box.y; y < box.y + box.height; ++y) {
      for (int x = box.x; x < box.x + box.width; ++x) {
        if (shot->at(x, y) != shot->at(box.x, box.y)) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] { return covered.height > 0 && plain(covered) && !plain(alpha); }, kDeadline))
      << "a label is drawn over the native window in front: beta " << beta.x << "," << beta.y << " "
      << beta.width << "x" << beta.height << ", the window from y " << top;
  desktop->terminate(native);
  quitDapplin();
}

TEST_F(DapplinOnSwayTest, WithNativeWaylandANativeFileManagerIsLabelledInItsRows) {
  if (!testing::installed("wtype")) GTEST_SKIP() << "wtype is not installed";
  // Headless sway has no keyboard, and a native window without the keyboard focus is never
  // active: a virtual keyboard (wtype's, kept while it waits) gives the seat one.
  desktop->spawn("keyboard", {"wtype", "-s", "600000", ""});
  for (const auto& command : testing::kThunar.settings) {
    ASSERT_EQ(desktop->run(command).status, 0);
  }
  desktop->spawn("thunar", {"thunar", tree.path("shown")},
                 {{"GDK_BACKEND", "wayland"}, {"GSETTINGS_BACKEND", "dconf"}});
  // Thunar's content on screen, once it stays where it is put.
  Box window;
  ASSERT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        desktop->run({"swaymsg", "[app_id=thunar] move position 40 40"});
        const auto tree = desktop->run({"swaymsg", "-t", "get_tree"}).output;
        const auto at = tree.find("\"app_id\": \"thunar\"");
        if (at == std::string::npos) return false;
        // The container's rect comes before its app_id, its window_rect after the rect.
        const auto rect = tree.rfind("\"rect\": {", at);
        const auto inner = tree.find("\"window_rect\": {", rect);
        int x = 0, y = 0, w = 0, h = 0, ix = 0, iy = 0, iw = 0, ih = 0;
        if (std::sscanf(tree.c_str() + rect,
                        "\"rect\": { \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d", &x, &y,
                        &w, &h) != 4 ||
            std::sscanf(tree.c_str() + inner,
                        "\"window_rect\": { \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d",
                        &ix, &iy, &iw, &ih) != 4) {
          return false;
        }
        window = Box{x + ix, y + iy, iw, ih};
        return x == 40 && y == 40;
      },
      kDeadline))
      << desktop->logOf("thunar");
  const auto before = testing::screenshot(*desktop, window);
  ASSERT_TRUE(before);
  dapplinPid = desktop->spawn("dapplin", {kBin + "/dapplin", "--print-labels", "--native-wayland"});

  // The labels dapplin-measure gives, inside the window, and on the compositor's screen.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"alpha", measured("shown/alpha")}, {"beta", measured("shown/beta")}};
  std::map<std::string, Box> boxes;
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto all = printed();
        auto labels = all.listLabels();
        std::sort(labels.begin(), labels.end());
        if (all.tables.empty()) return false;
        boxes = boxesByName(all.tables.back());
        return labels == expected && boxes.size() == 2;
      },
      kDeadline))
      << desktop->logOf("dapplin");
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& [name, box] : boxes) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(window.contains(box.x, box.y, 0) &&
                window.contains(box.x + box.width - 1, box.y + box.height - 1, 0))
        << box.x << "," << box.y << " in " << window.x << "," << window.y;
  }
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto now = testing::screenshot(*desktop, window);
        if (!now) return false;
        for (const auto& [name, box] : boxes) {
          bool changed = false;
          for (int y = box.y; y < box.y + box.height && !changed; ++y) {
            for (int x = box.x; x < box.x + box.width && !changed; ++x) {
              changed = now->at(x, y) != before->at(x, y);
            }
          }
          if (!changed) return false;
        }
        return true;
      },
      kDeadline))
      << "a label is not on the compositor's screen";
  EXPECT_EQ(desktop->logOf("dapplin").find(kNotice), std::string::npos);
  quitDapplin();
}

TEST_F(DapplinOnSwayTest, ANativeFileManagerGetsTheCommandThatStartsItUnderXWayland) {
  for (const auto& command : testing::kThunar.settings) {
    ASSERT_EQ(desktop->run(command).status, 0);
  }
  const pid_t thunar = desktop->spawn("thunar", {"thunar", tree.path("shown")},
                                      {{"GDK_BACKEND", "wayland"}, {"GSETTINGS_BACKEND", "dconf"}});
  ASSERT_GT(thunar, 0);
  // Thunar's window is on screen, and not on the X display.
  ASSERT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        return desktop->run({"swaymsg", "-t", "get_tree"}).output.find("\"app_id\": \"thunar\"") !=
               std::string::npos;
      },
      kDeadline))
      << desktop->logOf("thunar");
  startDapplin();

  const std::string command = "thunar -q; GDK_BACKEND=x11 thunar";
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        return desktop->logOf("notifications").find(kNotice) != std::string::npos &&
               desktop->logOf("dapplin").find(command) != std::string::npos;
      },
      kDeadline))
      << desktop->logOf("notifications") << desktop->logOf("dapplin");
  quitDapplin();
  EXPECT_TRUE(printed().listLabels().empty()) << desktop->logOf("dapplin");
}

}  // namespace
}  // namespace dapplin
