#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/WindowList.hpp"

namespace dapplin {

// Where an application's window stands in the window list, and how the application's own
// coordinates (its accessible extents) map to the window list's screen pixels. A toolkit
// scaled by an integer factor (GDK_SCALE=2) reports its extents in logical pixels, half the
// screen's: its window then matches the window list only when multiplied by that factor.
struct WindowPlacement {
  std::int64_t number = 0;
  // Screen pixels per application pixel.
  double scale = 1;
  // Added after scaling: where the application's origin lies on the screen. The logical
  // origin is the screen's divided and rounded, so the window list's own corner is taken.
  Point offset{0, 0};

  Rect toScreen(const Rect& rect) const {
    return Rect{rect.x * scale + offset.x, rect.y * scale + offset.y, rect.width * scale,
                rect.height * scale};
  }
  bool operator==(const WindowPlacement&) const = default;
};

// The device scales tried, in order: the toolkits scale by whole factors only.
inline constexpr std::array<double, 3> kWindowScales{1, 2, 3};

// The placement of the frontmost normal window of `pid` whose bounds match `frame`, or
// `alternative` when given, at the first of kWindowScales at which any window of the process
// matches (with the tolerance scaled alike); absent when none does or the list cannot be
// had. At scale 1 the offset is zero, exactly as windowNumberForFrame finds the window.
inline std::optional<WindowPlacement> windowPlacementForFrame(
    WindowList& windowList, std::int32_t pid, const Rect& frame,
    const std::optional<Rect>& alternative = std::nullopt) {
  const auto windows = windowList.onScreenWindows();
  if (!windows) return std::nullopt;
  const auto scaled = [](const Rect& rect, double scale) {
    return Rect{rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale};
  };
  const auto close = [](const Rect& a, const Rect& b, double tolerance) {
    const auto near = [&](double x, double y) { return std::abs(x - y) <= tolerance; };
    return near(a.minX(), b.minX()) && near(a.minY(), b.minY()) && near(a.width, b.width) &&
           near(a.height, b.height);
  };
  for (const double scale : kWindowScales) {
    const double tolerance = kWindowBoundsTolerance * scale;
    for (const WindowListEntry& entry : *windows) {
      if (integerField(entry.ownerPID) != std::optional<std::int64_t>(pid)) continue;
      if (integerField(entry.layer) != std::optional<std::int64_t>(0)) continue;
      const Rect* found = entry.bounds ? std::get_if<Rect>(&*entry.bounds) : nullptr;
      if (!found) continue;
      const Rect bounds = found->standardized();
      std::optional<Rect> matched;
      if (close(bounds, scaled(frame, scale), tolerance)) {
        matched = frame;
      } else if (alternative && close(bounds, scaled(*alternative, scale), tolerance)) {
        matched = alternative;
      }
      if (!matched) continue;
      // The frontmost match decides, even when it carries no usable number.
      const auto number = integerField(entry.number);
      if (!number) return std::nullopt;
      WindowPlacement placement{*number, scale, Point{0, 0}};
      if (scale != 1) {
        placement.offset =
            Point{bounds.minX() - matched->minX() * scale, bounds.minY() - matched->minY() * scale};
      }
      return placement;
    }
  }
  return std::nullopt;
}

}  // namespace dapplin
