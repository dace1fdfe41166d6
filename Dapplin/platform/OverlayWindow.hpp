#pragma once

#include <cstdint>
#include <functional>

#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/TextEngine.hpp"

namespace dapplin {

// The overlay panel: a borderless, transparent window that never takes the keyboard focus,
// lets every click pass through to the windows below, casts no shadow, plays no animation,
// stays out of window lists and window cycling, and follows the active workspace. Only what
// its content draws is visible. Real: an override-redirect X11 window (platform/x11), and
// an image-backed panel for the headless demo (platform/headless/ImageOverlayWindow);
// tests use a recording fake. Main thread only.
//
// Frames are in the window system's screen space: points, origin at the bottom-left corner
// of the primary screen, y growing upward. The content is flipped: its drawing pass sees
// points relative to the panel's top-left corner, y growing downward.
class OverlayWindow {
 public:
  // Draws the content: called during a drawing pass with the context to draw into and the
  // part of the content (content coordinates) that must be redrawn. Nothing is filled
  // beforehand; the pass starts from fully transparent pixels.
  using DrawCallback = std::function<void(DrawingContext& context, const Rect& dirty)>;

  OverlayWindow() = default;
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;
  virtual ~OverlayWindow() = default;

  // The current frame; all zeros before the first setFrame.
  virtual Rect frame() const = 0;
  // Moves and resizes the panel without redrawing it now. A new size leaves the content to
  // be redrawn in the next drawing pass.
  virtual void setFrame(const Rect& frame) = 0;

  // Whether the panel is on screen.
  virtual bool isVisible() const = 0;
  // Takes the panel off the screen; it keeps its frame and content.
  virtual void orderOut() = 0;
  // Puts the panel on screen directly above the window with `windowNumber` (which belongs to
  // another program), so windows in front of that one stay in front of the panel. An unknown
  // number is not reported as a failure.
  virtual void orderAbove(std::int64_t windowNumber) = 0;

  // Marks the whole content for redrawing in the next drawing pass.
  virtual void setNeedsDisplay() = 0;
  // Sets what draws the content; replaces any earlier callback.
  virtual void setDrawCallback(DrawCallback draw) = 0;
};

}  // namespace dapplin
