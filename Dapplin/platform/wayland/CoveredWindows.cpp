/*
 * Works out which parts of a window stay visible under others. uncoveredParts starts with the
 * whole window and cuts each covering rectangle out of all pieces left so far, so the pieces do
 * not overlap. boundsInFront collects such rectangles from a front-to-back list.
 */
#include "Dapplin/platform/wayland/CoveredWindows.hpp"

namespace dapplin::wayland {
namespace {

// `part` less `hole`: up to four bands, above, below, left and right of the hole.
void subtract(const Rect& part, const Rect& hole, std::vector<Rect>& out) {
  const Rect cut = part.intersection(hole);
  if (cut.isNull() || cut.isEmpty()) {
    out.push_back(part);
    return;
  }
  const auto keep = [&out](double x, double y, double width, double height) {
    if (width > 0 && height > 0) out.push_back(Rect{x, y, width, height});
  };
  // Cutting a hole 40 by 50 at (20, 30) from a 100 by 100 part at the origin leaves 100x30 above,
  // 100x20 below, 20x50 left and 40x50 right. Bands without area are dropped.
  keep(part.minX(), part.minY(), part.width, cut.minY() - part.minY());
  keep(part.minX(), cut.maxY(), part.width, part.maxY() - cut.maxY());
  keep(part.minX(), cut.minY(), cut.minX() - part.minX(), cut.height);
  keep(cut.maxX(), cut.minY(), part.maxX() - cut.maxX(), cut.height);
}

}  // namespace

std::vector<Rect> uncoveredParts(const Rect& window, const std::vector<Rect>& above) {
  std::vector<Rect> parts;
  const Rect whole = window.standardized();
  if (whole.isNull() || whole.isEmpty()) return parts;
  parts.push_back(whole);
  for (const Rect& each : above) {
    const Rect hole = each.standardized();
    if (hole.isNull() || hole.isEmpty()) continue;
    std::vector<Rect> next;
    for (const Rect& part : parts) subtract(part, hole, next);
    parts = std::move(next);
  }
  return parts;
}

std::optional<std::vector<Rect>> boundsInFront(const std::vector<WindowListEntry>& frontToBack,
                                               std::int64_t number) {
  std::vector<Rect> inFront;
  for (const WindowListEntry& entry : frontToBack) {
    // Checked before the bounds are added, so the window does not cover itself. A frontmost window
    // gives an empty list, an unlisted one gives none.
    if (integerField(entry.number) == std::optional<std::int64_t>(number)) return inFront;
    const Rect* bounds = entry.bounds ? std::get_if<Rect>(&*entry.bounds) : nullptr;
    if (bounds) inFront.push_back(*bounds);
  }
  return std::nullopt;
}

}  // namespace dapplin::wayland
