/*
 * Wraps an overlay window and limits its drawing to what the windows in front of its target leave
 * free. Moving the panel, ordering it and a repeating timer all lead to updateClip, which asks for
 * a redraw only if the clip changed. The draw callback reads the clip when it runs, and until
 * orderAbove has given a target there is none.
 */
#include "Dapplin/platform/wayland/ClippedOverlayWindow.hpp"

#include <cairo.h>

#include <cmath>

#include "Dapplin/platform/pango/CairoDrawingContext.hpp"
#include "Dapplin/platform/wayland/CoveredWindows.hpp"

namespace dapplin::wayland {

ClippedOverlayWindow::ClippedOverlayWindow(OverlayWindow& inner, const Screens& screens,
                                           MainQueue& mainQueue, WindowsInFront windowsInFront)
    : inner(inner),
      screens(screens),
      mainQueue(mainQueue),
      windowsInFront(std::move(windowsInFront)) {}

ClippedOverlayWindow::~ClippedOverlayWindow() = default;

void ClippedOverlayWindow::setFrame(const Rect& frame) {
  inner.setFrame(frame);
  if (updateClip()) inner.setNeedsDisplay();
}

void ClippedOverlayWindow::orderAbove(std::int64_t windowNumber) {
  target = windowNumber;
  if (updateClip()) inner.setNeedsDisplay();
  inner.orderAbove(windowNumber);
  scheduleStackingLook();
}

void ClippedOverlayWindow::setDrawCallback(DrawCallback draw) {
  inner.setDrawCallback([this, draw = std::move(draw)](DrawingContext& context, const Rect& dirty) {
    auto* cairoContext = dynamic_cast<CairoDrawingContext*>(&context);
    // An absent clip draws everything. An empty one is different: no rectangle is added, and
    // clipping to an empty path hides everything.
    if (!clip || !cairoContext) {
      draw(context, dirty);
      return;
    }
    cairo_t* cairo = cairoContext->cairo();
    cairo_save(cairo);
    for (const Rect& part : *clip) cairo_rectangle(cairo, part.x, part.y, part.width, part.height);
    cairo_clip(cairo);
    draw(context, dirty);
    cairo_restore(cairo);
  });
}

bool ClippedOverlayWindow::updateClip() {
  if (!target) return false;
  auto inFront = windowsInFront(*target);
  // An unknown answer keeps the last clip.
  if (!inFront) return false;
  std::optional<std::vector<Rect>> parts;
  if (!inFront->empty()) {
    const auto primary = screens.primaryScreenFrame();
    const double screenHeight = primary ? primary->height : 0;
    const Rect r = inner.frame().standardized();
    // Flips the y axis: on a screen 900 high, a panel at y 100 and 50 high has its top at 900 -
    // 150 = 750.
    const Rect onScreen{std::floor(r.x), std::floor(screenHeight - r.maxY()), r.width, r.height};
    parts = uncoveredParts(onScreen, *inFront);
    for (Rect& part : *parts) {
      part.x -= onScreen.x;
      part.y -= onScreen.y;
    }
  }
  // Equal parts report no change, so polling a still desktop causes no redraws.
  if (parts == clip) return false;
  clip = std::move(parts);
  return true;
}

void ClippedOverlayWindow::scheduleStackingLook() {
  // Keeps a single chain of timers however often orderAbove is called.
  if (stackingLookPending) return;
  stackingLookPending = true;
  mainQueue.asyncAfter(kStackingPollInterval, WorkItem([this, weak = std::weak_ptr<bool>(alive)] {
                         // `alive` dies with this object, so a late timer returns before touching
                         // any member.
                         if (!weak.lock()) return;
                         stackingLookPending = false;
                         // A hidden panel ends the chain; the next orderAbove starts it again.
                         if (!inner.isVisible()) return;
                         if (updateClip()) inner.setNeedsDisplay();
                         scheduleStackingLook();
                       }));
}

}  // namespace dapplin::wayland
