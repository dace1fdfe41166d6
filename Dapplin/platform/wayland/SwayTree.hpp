#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/Result.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/Workspace.hpp"

namespace dapplin::sway {

// One application window as sway's layout tree describes it.
struct Window {
  std::int64_t id = 0;  // sway's container id, stable for the window's life
  std::int32_t pid = 0;
  // The Wayland application id of a native window, the X11 class of one under XWayland.
  std::optional<std::string> appId;
  std::optional<std::string> x11Class;
  std::optional<std::uint32_t> x11Window;
  // Where the window's own surface is on screen: inside sway's border and title bar. Native
  // windows' accessible extents are relative to its top-left corner.
  Rect content;
  // Where the content starts inside the native window's own surface: the margin a client
  // that draws its own decorations keeps for their shadow (sway's "geometry" offset).
  // Zero for a window under XWayland and one sway decorates.
  Point surfaceOffset;
  bool focused = false;
  bool floating = false;
  bool operator==(const Window&) const = default;
};

// The toolkits of native file-manager windows, which place their accessible extents
// differently.
enum class Toolkit { gtk3, gtk4, qt };

// Where on screen the accessible extents of a native window of `toolkit` have their origin
// (they are relative to the window): GTK3 counts from its surface's corner, its own
// shadow included; GTK4 from the window's outline, which is sway's content; Qt from its
// client area, which under sway's decorations is the content too. A window under XWayland
// reports screen extents: its origin is 0, 0.
Point accessibleOrigin(Toolkit toolkit, const Window& window);

// The windows on screen, front to back: of each output's visible workspace, a fullscreen
// window first, then the floating windows from the last sway stacks to the first (focusing
// a floating window moves it to the end of its list), then the tiled ones, which never
// overlap each other. Windows of hidden workspaces and the scratchpad are left out. An
// error says what of the reply could not be read (it is not JSON, or not a tree).
Result<std::vector<Window>, std::string> parseTree(std::string_view json);

// The window list's entries for `windows`: number the container id, bounds the content,
// owner the pid, all in the normal layer.
std::vector<WindowListEntry> windowListEntries(const std::vector<Window>& windows);

// The content of the windows in front of the window `number` (its X11 window under
// XWayland, or its container id), front to back; absent when no window is that one.
std::optional<std::vector<Rect>> contentInFrontOf(const std::vector<Window>& windows,
                                                  std::int64_t number);

// The application of the focused window, identified by its application id or X11 class;
// absent when no window has the focus (an empty workspace, a layer surface).
std::optional<RunningApplication> focusedApplication(const std::vector<Window>& windows);

}  // namespace dapplin::sway
