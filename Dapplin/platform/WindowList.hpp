#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Dapplin/platform/Rect.hpp"

namespace dapplin {

// One field of a window-list entry as the window server reports it: loosely typed, so the
// reader checks every field it uses. Integers are whole numbers; a double is not one.
using WindowListField = std::variant<std::int64_t, double, std::string, Rect>;

// Widths of a window's four margins, in points.
struct WindowInsets {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  bool operator==(const WindowInsets&) const = default;
};

// One on-screen window. Each field may be missing or of an unexpected type.
struct WindowListEntry {
  std::optional<WindowListField> ownerPID;  // the owning process id (an integer)
  std::optional<WindowListField> layer;     // 0 for a normal window (an integer)
  std::optional<WindowListField> bounds;    // global screen points, top-left origin (a Rect)
  std::optional<WindowListField> number;    // the window-server number (an integer)
  // What a window that draws its own decoration (GTK's client-side frames) keeps around its
  // frame for shadows, inside `bounds`; absent when the window does not say.
  std::optional<WindowInsets> frameExtents;
};

// A watch on one window's place and size; destroying it ends the watch.
class WindowWatch {
 public:
  WindowWatch() = default;
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;
  virtual ~WindowWatch() = default;
};

// The window server's list of on-screen windows, desktop elements excluded. Real: the X11
// top-level windows (platform/x11); SimulatedWindowList (platform/simulated) serves the
// simulated file manager. Any thread.
class WindowList {
 public:
  WindowList() = default;
  WindowList(const WindowList&) = delete;
  WindowList& operator=(const WindowList&) = delete;
  virtual ~WindowList() = default;

  // The on-screen windows front to back; absent when the list cannot be had.
  virtual std::optional<std::vector<WindowListEntry>> onScreenWindows() = 0;

  // Calls `onChange` on the main thread each time the window with `number` moves or
  // changes size, until the watch is destroyed. Absent when the window system cannot tell
  // (or the window is gone); a window whose moves reach its owner some other way needs
  // none. Main thread.
  virtual std::unique_ptr<WindowWatch> watchBounds(std::int64_t /*number*/,
                                                   std::function<void()> /*onChange*/) {
    return nullptr;
  }
};

// A field that holds an integer, as the owner, layer and number fields should; absent when
// the field is missing or of another type.
inline std::optional<std::int64_t> integerField(const std::optional<WindowListField>& field) {
  if (!field) return std::nullopt;
  if (const auto* value = std::get_if<std::int64_t>(&*field)) return *value;
  return std::nullopt;
}

// The number of the frontmost normal window (layer 0) of `pid` whose bounds (standardized)
// `accept` takes; absent when none does or the list cannot be had. The frontmost match
// decides, even when it carries no usable number.
inline std::optional<std::int64_t> frontmostWindowNumber(
    WindowList& windowList, std::int32_t pid, const std::function<bool(const Rect&)>& accept) {
  const auto windows = windowList.onScreenWindows();
  if (!windows) return std::nullopt;
  for (const WindowListEntry& entry : *windows) {
    if (integerField(entry.ownerPID) != std::optional<std::int64_t>(pid)) continue;
    if (integerField(entry.layer) != std::optional<std::int64_t>(0)) continue;
    const Rect* bounds = entry.bounds ? std::get_if<Rect>(&*entry.bounds) : nullptr;
    if (!bounds || !accept(bounds->standardized())) continue;
    return integerField(entry.number);
  }
  return std::nullopt;
}

// A window-list entry and an element's rectangle stand for the same window when they agree
// within this many points in each of x, y, width and height: the application and the window
// server round the same window differently.
inline constexpr double kWindowBoundsTolerance = 2;

// Whether window-list `bounds` and an element's `frame` agree within kWindowBoundsTolerance
// per value; never when either holds NaN.
inline bool windowBoundsMatch(const Rect& bounds, const Rect& frame) {
  const auto close = [](double a, double b) { return std::abs(a - b) <= kWindowBoundsTolerance; };
  return close(bounds.minX(), frame.minX()) && close(bounds.minY(), frame.minY()) &&
         close(bounds.width, frame.width) && close(bounds.height, frame.height);
}

// The number of the frontmost normal window of `pid` whose bounds match `frame`, or match
// `alternative` when one is given (an application may report its window with or without the
// window manager's decoration).
inline std::optional<std::int64_t> windowNumberForFrame(
    WindowList& windowList, std::int32_t pid, const Rect& frame,
    const std::optional<Rect>& alternative = std::nullopt) {
  return frontmostWindowNumber(windowList, pid, [&](const Rect& bounds) {
    return windowBoundsMatch(bounds, frame) ||
           (alternative && windowBoundsMatch(bounds, *alternative));
  });
}

}  // namespace dapplin
