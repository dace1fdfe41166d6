// Sway's layout tree read into windows front to back, from a tree recorded on a headless
// sway (a native GTK window focused above an XWayland one, both floating) and from small
// trees that show one rule each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Dapplin/platform/wayland/SwayTree.hpp"

namespace dapplin::sway {
namespace {

// The open is not checked: a file that can't be read gives an empty string, which parseTree
// refuses, so the test stops at its first assertion on the parse result.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(DAPPLIN_FIXTURES_DIR) + "/sway/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One label per window in the order parseTree gave them, so comparing the result checks the
// stacking as well as which windows are there. The app id wins, then the X11 class; "?" marks a
// window with neither.
std::vector<std::string> names(const std::vector<Window>& windows) {
  std::vector<std::string> out;
  for (const Window& window : windows) {
    out.push_back(window.appId ? *window.appId : window.x11Class.value_or("?"));
  }
  return out;
}

TEST(SwayTree, ARecordedTreeGivesEachWindowsContentAndTheStackingOrder) {
  const auto windows = parseTree(fixture("two-floating.json"));
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 2u);
  // Focused last, so in front: the native window, then the one under XWayland.
  const Window& native = (*windows)[0];
  EXPECT_EQ(native.appId, std::optional<std::string>("nativeone"));
  EXPECT_EQ(native.x11Window, std::nullopt);
  EXPECT_TRUE(native.focused);
  EXPECT_TRUE(native.floating);
  EXPECT_EQ(native.pid, 15011);
  // rect 100,125 404x302 with the surface 2 px in, below the title bar sway leaves out.
  EXPECT_EQ(native.content, (Rect{102, 125, 400, 300}));
  const Window& x11 = (*windows)[1];
  EXPECT_EQ(x11.x11Class, std::optional<std::string>("Dapplin-test-wayland-window"));
  EXPECT_EQ(x11.x11Window, std::optional<std::uint32_t>(4194307));
  EXPECT_FALSE(x11.focused);
  EXPECT_EQ(x11.content, (Rect{440, 250, 400, 300}));

  // The entries keep the front-to-back order of the windows, so entry 0 is the native one. Its
  // number is sway's container id, and its bounds are the surface without sway's border.
  const auto entries = windowListEntries(*windows);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(integerField(entries[0].ownerPID), std::optional<std::int64_t>(15011));
  EXPECT_EQ(integerField(entries[0].layer), std::optional<std::int64_t>(0));
  EXPECT_EQ(integerField(entries[0].number), std::optional<std::int64_t>(native.id));
  EXPECT_EQ(std::get<Rect>(*entries[0].bounds), native.content);
  EXPECT_EQ(focusedApplication(*windows),
            (std::optional<RunningApplication>(RunningApplication{"nativeone", 15011})));

  // In front of the XWayland window, by its X11 id or its container id: the native one.
  const auto inFront = std::optional(std::vector<Rect>{native.content});
  EXPECT_EQ(contentInFrontOf(*windows, 4194307), inFront);
  EXPECT_EQ(contentInFrontOf(*windows, x11.id), inFront);
  // An empty list and no value mean different things: nothing is in front of the frontmost window,
  // while 99 is the id of no window in the tree.
  EXPECT_EQ(contentInFrontOf(*windows, native.id), std::optional(std::vector<Rect>{}));
  EXPECT_EQ(contentInFrontOf(*windows, 99), std::nullopt);
}

// A container as sway describes it: `extra` is more JSON fields.
std::string con(int id, const std::string& appId, const std::string& extra = "") {
  // The pid is derived from the id (con 2 has pid 102), and every container has the same 10x10
  // rectangle, so only names and order tell them apart. `extra` is spliced in after the last field
  // and must therefore bring its own leading comma, as in `,"visible":false`.
  return R"({"id":)" + std::to_string(id) + R"(,"type":"con","pid":)" + std::to_string(100 + id) +
         R"(,"app_id":")" + appId +
         R"(","rect":{"x":0,"y":0,"width":10,"height":10},"window_rect":{"x":0,"y":0,"width":10,"height":10},"nodes":[],"floating_nodes":[])" +
         extra + "}";
}
std::string tree(const std::string& workspaces) {
  return R"({"type":"root","nodes":[{"type":"output","name":"HEADLESS-1","nodes":[)" + workspaces +
         "]}]}";
}
// `tiled` and `floating` are spliced into JSON arrays as they stand: several containers need
// commas between them, and an empty string leaves the array empty.
std::string workspace(const std::string& name, const std::string& tiled,
                      const std::string& floating) {
  return R"({"type":"workspace","name":")" + name + R"(","nodes":[)" + tiled +
         R"(],"floating_nodes":[)" + floating + "]}";
}

TEST(SwayTree, FrontToBackAndOnlyWhatIsOnScreen) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> windows;
  };
  // Sway lists floating windows bottom to top, so they are read backwards: "low" then "high" in
  // the JSON comes out as "high", "low", with the tiled window behind both. Tiled windows do not
  // overlap and keep their layout order. Fullscreen outranks even floating. A tree without windows
  // on screen is an empty list, not an error.
  const Case cases[] = {
      {"floating above tiled, the last floating in front",
       tree(workspace("1", con(1, "tiled"), con(2, "low") + "," + con(3, "high"))),
       {"high", "low", "tiled"}},
      {"tiled windows inside split containers, in layout order",
       tree(workspace("1",
                      R"({"type":"con","nodes":[)" + con(1, "left") + "," + con(2, "right") +
                          R"(],"floating_nodes":[]})",
                      "")),
       {"left", "right"}},
      {"a fullscreen window before every other",
       tree(workspace("1", con(1, "full", R"(,"fullscreen_mode":1)"), con(2, "float"))),
       {"full", "float"}},
      {"a hidden workspace's windows are not on screen",
       tree(workspace("1", con(1, "shown"), "") + "," +
            workspace("2", con(2, "hidden", R"(,"visible":false)"), "")),
       {"shown"}},
      {"the scratchpad's windows neither",
       tree(workspace("__i3_scratch", "", con(1, "stashed", R"(,"visible":false)"))),
       {}},
      {"a container without a pid is no window", tree(workspace("1", R"({"type":"con"})", "")), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto windows = parseTree(c.json);
    ASSERT_TRUE(windows) << windows.error();
    EXPECT_EQ(names(*windows), c.windows);
  }
}

TEST(SwayTree, EachToolkitsExtentsCountFromItsOwnOrigin) {
  // Content at 102,125 (sway's border and title bar left out); the GTK3 window keeps 24,20
  // of shadow around it in its surface.
  const std::string shadowed =
      R"({"id":1,"type":"con","pid":101,"app_id":"thunar","rect":{"x":100,"y":100,"width":404,"height":327},"window_rect":{"x":2,"y":25,"width":400,"height":300},"geometry":{"x":24,"y":20,"width":400,"height":300},"nodes":[],"floating_nodes":[]})";
  const std::string x11 =
      R"({"id":2,"type":"con","pid":102,"window":4194307,"window_properties":{"class":"Thunar"},"rect":{"x":500,"y":100,"width":404,"height":327},"window_rect":{"x":2,"y":25,"width":400,"height":300},"geometry":{"x":502,"y":125,"width":400,"height":300},"nodes":[],"floating_nodes":[]})";
  // Both windows float and the X11 one is listed last, so it is in front and comes out at index 0.
  const auto windows = parseTree(tree(workspace("1", "", shadowed + "," + x11)));
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 2u);
  const Window& native = (*windows)[1];
  const Window& underX = (*windows)[0];
  // For a native window, geometry is the place of its content within its own surface, here 24,20
  // past the shadow. For the X11 window it is a place on the screen (502,125, the same as 500+2,
  // 100+25), so it must not be read as an offset.
  EXPECT_EQ(native.surfaceOffset, (Point{24, 20}));
  EXPECT_EQ(underX.surfaceOffset, (Point{0, 0}));
  struct Case {
    const char* name;
    Toolkit toolkit;
    const Window& window;
    Point origin;
  };
  // The content starts at 100+2, 100+25 = 102,125. GTK3 counts from the surface's corner, shadow
  // included: 102-24, 125-20 = 78,105. The last case shows that XWayland is decided before the
  // toolkit: the GTK3 sum would give 502,125, but those extents are already on the screen and need
  // nothing added.
  const Case cases[] = {
      {"GTK3: the surface, shadow included", Toolkit::gtk3, native, {78, 105}},
      {"GTK4: the window's outline", Toolkit::gtk4, native, {102, 125}},
      {"Qt: the client area", Toolkit::qt, native, {102, 125}},
      {"under XWayland: screen extents", Toolkit::gtk3, underX, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accessibleOrigin(c.toolkit, c.window), c.origin);
  }
}

// In turn: no text, JSON cut short, valid JSON that is not an object, and an object whose type is
// not "root".
TEST(SwayTree, WhatIsNoTreeIsAnError) {
  for (const char* text : {"", "{", "[]", R"({"type":"output"})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseTree(text));
  }
  EXPECT_EQ(focusedApplication({}), std::nullopt);
}

}  // namespace
}  // namespace dapplin::sway
