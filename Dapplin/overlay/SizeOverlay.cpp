#include "Dapplin/overlay/SizeOverlay.hpp"

#include <cmath>

namespace dapplin {

namespace {

// Each label's box reaches 2 points beyond its text on both sides, and spans a fixed band of
// 24 points around its centre whatever the font size; points are the label's own (its scale
// in screen pixels).
constexpr double kBoxMargin = 2;
constexpr double kBoxHeight = 24;

}  // namespace

void SizeOverlay::Canvas::drawRect(DrawingContext& context, const Rect& dirty) const {
  drawLabels(engine, context, labels, dirty);
}

SizeOverlay::SizeOverlay(OverlayWindow& window, Screens& screens, TextEngine& engine)
    : panel(window), canvas(engine), screens(screens), engine(engine) {
  window.setDrawCallback(
      [this](DrawingContext& context, const Rect& dirty) { canvas.drawRect(context, dirty); });
}

SizeOverlay::~SizeOverlay() {
  // The window outlives the overlay; it must not call back into a destroyed canvas.
  panel.window.setDrawCallback(nullptr);
}

void SizeOverlay::show(const std::vector<Label>& labels, std::int64_t windowNumber) {
  const std::optional<Rect> screen = screens.primaryScreenFrame();
  if (!screen || labels.empty()) {
    hide();
    return;
  }

  Rect bounds = Rect::null();
  for (const Label& label : labels) {
    const double textWidth =
        std::ceil(engine.measure(label.text, labelAttributes(label.fontSize)).width);
    const double margin = kBoxMargin * label.scale;
    const double height = kBoxHeight * label.scale;
    const Rect box{label.right - textWidth - margin, label.centerY - height / 2,
                   textWidth + 2 * margin, height};
    bounds = bounds.unionWith(box);
  }
  const Rect whole = bounds.integral();

  // From the labels' top-left origin to the window system's bottom-left origin.
  const Rect frame{whole.minX(), screen->maxY() - whole.maxY(), whole.width, whole.height};
  OverlayWindow& window = panel.window;
  if (!(window.frame() == frame)) window.setFrame(frame);

  std::vector<Label> relative;
  relative.reserve(labels.size());
  for (const Label& label : labels) {
    relative.push_back(Label{label.text, label.right - whole.minX(), label.centerY - whole.minY(),
                             label.fontSize, label.selected, label.scale});
  }
  if (!(relative == canvas.labels)) {
    canvas.labels = std::move(relative);
    window.setNeedsDisplay();
  }

  if (windowNumber != relativeWindow || !window.isVisible()) {
    relativeWindow = windowNumber;
    window.orderAbove(windowNumber);
  }
}

void SizeOverlay::hide() {
  if (panel.window.isVisible()) panel.window.orderOut();
  relativeWindow = 0;
}

}  // namespace dapplin
