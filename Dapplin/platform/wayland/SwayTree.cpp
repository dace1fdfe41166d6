/*
 * Reads the JSON of a layout tree into one flat list of windows, front to back, and answers
 * questions from that list. parseTree walks from the root through outputs to workspaces; collect
 * then descends each workspace, and windowOf decides which nodes become windows. The remaining
 * functions work on the finished list alone and keep no state. contentInFrontOf relies on the
 * list's order, so it needs the list as parseTree returned it.
 */
#include "Dapplin/platform/wayland/SwayTree.hpp"

#include <nlohmann/json.hpp>

namespace dapplin::sway {
namespace {

using json = nlohmann::json;

// All four fields are checked before any is read, because get<double> throws on a missing or
// non-numeric value. A partial rectangle therefore counts as none.
std::optional<Rect> rectOf(const json& node, const char* key) {
  const auto found = node.find(key);
  if (found == node.end() || !found->is_object()) return std::nullopt;
  for (const char* field : {"x", "y", "width", "height"}) {
    if (!found->contains(field) || !(*found)[field].is_number()) return std::nullopt;
  }
  return Rect{(*found)["x"].get<double>(), (*found)["y"].get<double>(),
              (*found)["width"].get<double>(), (*found)["height"].get<double>()};
}

std::optional<std::string> stringOf(const json& node, const char* key) {
  const auto found = node.find(key);
  if (found == node.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Returns a reference, so the fallback is a static empty array that outlives the call. find gives
// end() on a value that is not an object, so such a node simply has no children.
const json& children(const json& node, const char* key) {
  static const json none = json::array();
  const auto found = node.find(key);
  return found != node.end() && found->is_array() ? *found : none;
}

// An application window is a container with a process; split containers have none.
std::optional<Window> windowOf(const json& node, bool floating) {
  const auto pid = node.find("pid");
  if (pid == node.end() || !pid->is_number_integer()) return std::nullopt;
  // With rect at (100, 50) and window_rect at (2, 0), the content starts at (102, 50). Without
  // either rectangle the content cannot be placed, and the node is not listed as a window.
  const auto outer = rectOf(node, "rect");
  const auto inner = rectOf(node, "window_rect");
  if (!outer || !inner) return std::nullopt;
  Window window;
  window.id = node.value("id", std::int64_t{0});
  window.pid = pid->get<std::int32_t>();
  window.appId = stringOf(node, "app_id");
  if (const auto properties = node.find("window_properties");
      properties != node.end() && properties->is_object()) {
    window.x11Class = stringOf(*properties, "class");
  }
  // The parser stores non-negative integers as unsigned, so a null or negative value leaves
  // x11Window absent, and the window is then treated as native.
  if (const auto x11 = node.find("window"); x11 != node.end() && x11->is_number_unsigned()) {
    window.x11Window = x11->get<std::uint32_t>();
  }
  // window_rect is relative to rect, which leaves out the title bar but not the border.
  window.content = Rect{outer->x + inner->x, outer->y + inner->y, inner->width, inner->height};
  // For an XWayland window sway's geometry is the X window's own, not an offset.
  if (const auto geometry = rectOf(node, "geometry"); geometry && !window.x11Window) {
    window.surfaceOffset = Point{geometry->x, geometry->y};
  }
  window.focused = node.value("focused", false);
  window.floating = floating;
  return window;
}

// The windows below `node`, in sway's order (first tiled, in layout order; then floating,
// bottom to top); each with whether it is fullscreen.
// Sway marks every window of a hidden workspace, and of the scratchpad, not visible.
void collect(const json& node, bool floating, std::vector<std::pair<Window, bool>>& out) {
  // The window test comes first because value() throws on a node that is not an object. A node
  // without the key counts as visible, and the descent below continues even when this node is
  // skipped.
  if (auto window = windowOf(node, floating); window && node.value("visible", true)) {
    const bool fullscreen = node.value("fullscreen_mode", 0) != 0;
    out.emplace_back(std::move(*window), fullscreen);
  }
  for (const json& child : children(node, "nodes")) collect(child, floating, out);
  // The flag is passed on as true, so windows nested in a floating container's splits count as
  // floating too.
  for (const json& child : children(node, "floating_nodes")) collect(child, true, out);
}

}  // namespace

Result<std::vector<Window>, std::string> parseTree(std::string_view text) {
  // The false argument makes malformed text yield a discarded value instead of an exception.
  const json tree = json::parse(text, nullptr, false);
  if (tree.is_discarded()) return Unexpected(std::string("the tree is not JSON"));
  if (!tree.is_object() || stringOf(tree, "type") != std::optional<std::string>("root")) {
    return Unexpected(std::string("the reply is not a layout tree"));
  }
  std::vector<Window> front;    // fullscreen windows
  std::vector<Window> floated;  // front to back
  std::vector<Window> tiled;
  for (const json& output : children(tree, "nodes")) {
    for (const json& workspace : children(output, "nodes")) {
      std::vector<std::pair<Window, bool>> windows;
      collect(workspace, false, windows);
      // collect lists floating windows bottom to top, so the walk runs backwards: tiled A, then
      // floating B and C, gives floated C, B.
      for (auto each = windows.rbegin(); each != windows.rend(); ++each) {
        if (auto& [window, fullscreen] = *each; fullscreen) {
          front.push_back(window);
        } else if (window.floating) {
          floated.push_back(window);
        }
      }
      // Tiled windows keep their layout order, so this second walk runs forwards.
      for (auto& [window, fullscreen] : windows) {
        if (!fullscreen && !window.floating) tiled.push_back(window);
      }
    }
  }
  // The groups are joined across all outputs: every fullscreen window precedes every floating one,
  // and those precede the tiled ones.
  std::vector<Window> all = std::move(front);
  all.insert(all.end(), floated.begin(), floated.end());
  all.insert(all.end(), tiled.begin(), tiled.end());
  return all;
}

Point accessibleOrigin(Toolkit toolkit, const Window& window) {
  if (window.x11Window) return Point{0, 0};
  const Point content{window.content.x, window.content.y};
  switch (toolkit) {
    case Toolkit::gtk3:
      // With content at (100, 50) and an offset of (26, 23), the origin is (74, 27).
      return Point{content.x - window.surfaceOffset.x, content.y - window.surfaceOffset.y};
    case Toolkit::gtk4:
    case Toolkit::qt:
      return content;
  }
  return content;
}

std::vector<WindowListEntry> windowListEntries(const std::vector<Window>& windows) {
  std::vector<WindowListEntry> entries;
  for (const Window& window : windows) {
    WindowListEntry entry;
    entry.number = window.id;
    entry.ownerPID = std::int64_t{window.pid};
    entry.layer = std::int64_t{0};
    entry.bounds = window.content;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::vector<Rect>> contentInFrontOf(const std::vector<Window>& windows,
                                                  std::int64_t number) {
  std::vector<Rect> inFront;
  for (const Window& window : windows) {
    // The X11 id is widened to 64 bits for the comparison, so a large number is not cut down to a
    // false match. For ids 5, 7, 9 and number 7 the result holds only 5's content; for 5 it is
    // empty, which differs from absent.
    if (window.id == number || (window.x11Window && std::int64_t{*window.x11Window} == number)) {
      return inFront;
    }
    inFront.push_back(window.content);
  }
  return std::nullopt;
}

std::optional<RunningApplication> focusedApplication(const std::vector<Window>& windows) {
  for (const Window& window : windows) {
    if (!window.focused) continue;
    RunningApplication application;
    application.processIdentifier = window.pid;
    // Both may be absent; the application is then known by its pid alone.
    application.bundleIdentifier = window.appId ? window.appId : window.x11Class;
    return application;
  }
  return std::nullopt;
}

}  // namespace dapplin::sway
