#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

#include "Dapplin/platform/OverlayWindow.hpp"

namespace dapplin {

// Implements OverlayWindow as a Cairo ARGB image the size of the frame (one pixel per point),
// for the headless demo and for pixel tests. The drawing pass runs when the image is asked
// for: if the content was marked for redrawing or the size changed, the image is cleared to
// transparent and the draw callback redraws all of it. Ordering only shows the panel:
// there is no real screen and no other window to be above. Main thread only.
class ImageOverlayWindow final : public OverlayWindow {
 public:
  ImageOverlayWindow() = default;
  ~ImageOverlayWindow() override;

  Rect frame() const override { return currentFrame; }
  void setFrame(const Rect& frame) override;
  bool isVisible() const override { return visible; }
  void orderOut() override { visible = false; }
  void orderAbove(std::int64_t) override { visible = true; }
  void setNeedsDisplay() override { needsDisplay = true; }
  void setDrawCallback(DrawCallback draw) override { drawCallback = std::move(draw); }

  // The content after a drawing pass, premultiplied ARGB32 of frame size (rounded up to
  // whole pixels), owned by the window and valid until the next call that changes it.
  // Null when the frame has no area or is too large for an image.
  cairo_surface_t* image();

  // Paints the content with its top-left corner at (x, y) of `target`, in the target's
  // coordinates, over what is there. Nothing when the panel is hidden or has no image.
  void compositeOnto(cairo_t* target, double x, double y);

  // Writes the content as a PNG file; false when there is no image or it cannot be written.
  bool writePng(const std::string& path);

 private:
  void displayIfNeeded();

  Rect currentFrame{0, 0, 0, 0};
  bool visible = false;
  bool needsDisplay = false;
  DrawCallback drawCallback;
  cairo_surface_t* surface = nullptr;
  int surfaceWidth = 0;
  int surfaceHeight = 0;
};

}  // namespace dapplin
