/*
 * Turns each changing call into a line in `calls` and updates the plain fields that the getters
 * and tests read. display() plays the window system's part by running the stored callback.
 */
#include "tests/support/FakeOverlayWindow.hpp"

#include <sstream>

namespace dapplin::testing {

void FakeOverlayWindow::setFrame(const Rect& frame) {
  std::ostringstream line;
  line << "setFrame " << frame.x << ' ' << frame.y << ' ' << frame.width << ' ' << frame.height;
  calls.push_back(line.str());
  currentFrame = frame;
}

void FakeOverlayWindow::orderOut() {
  calls.emplace_back("orderOut");
  visible = false;
}

void FakeOverlayWindow::orderAbove(std::int64_t windowNumber) {
  calls.push_back("orderAbove " + std::to_string(windowNumber));
  orderedAbove = windowNumber;
  visible = true;
}

void FakeOverlayWindow::setNeedsDisplay() {
  calls.emplace_back("setNeedsDisplay");
  needsDisplay = true;
}

bool FakeOverlayWindow::display(DrawingContext& context, std::optional<Rect> dirty) {
  if (!drawCallback) return false;
  // Cleared before drawing, so a setNeedsDisplay made by the callback is kept.
  needsDisplay = false;
  // Content coordinates start at 0,0: a frame of 460 768 42 24 is drawn as 0 0 42 24.
  drawCallback(context, dirty.value_or(Rect{0, 0, currentFrame.width, currentFrame.height}));
  return true;
}

std::vector<std::string> FakeOverlayWindow::takeCalls() {
  std::vector<std::string> taken;
  taken.swap(calls);
  return taken;
}

}  // namespace dapplin::testing
