/*
 * Keeps an overlay's content in a Cairo image that is brought up to date only on demand. Setters
 * just record state; image(), and through it compositeOnto and writePng, calls displayIfNeeded,
 * which rebuilds or redraws the surface when needed.
 */
#include "Dapplin/platform/headless/ImageOverlayWindow.hpp"

#include <cmath>

#include "Dapplin/platform/pango/CairoDrawingContext.hpp"

namespace dapplin {

namespace {

// Cairo's limit for an image side.
constexpr double kLargestImageSide = 32767;

// Rounds up so that a partly covered pixel is kept: 100.2 gives 101. Zero, negative and non-finite
// sizes give 0 and oversized ones -1, and displayIfNeeded makes no image for either.
int pixelsFor(double points) {
  if (!std::isfinite(points) || points <= 0) return 0;
  const double pixels = std::ceil(points);
  return pixels > kLargestImageSide ? -1 : static_cast<int>(pixels);
}

}  // namespace

ImageOverlayWindow::~ImageOverlayWindow() {
  if (surface != nullptr) cairo_surface_destroy(surface);
}

void ImageOverlayWindow::setFrame(const Rect& frame) { currentFrame = frame; }

void ImageOverlayWindow::displayIfNeeded() {
  const int width = pixelsFor(currentFrame.standardized().width);
  const int height = pixelsFor(currentFrame.standardized().height);
  // A null surface counts as resized, so a failed creation is tried again at the next request.
  // Moving the frame without resizing it redraws nothing.
  const bool resized = surface == nullptr || width != surfaceWidth || height != surfaceHeight;
  if (!resized && !needsDisplay) return;
  // Cleared before the callback runs, so a setNeedsDisplay made while drawing still causes another
  // pass.
  needsDisplay = false;
  if (resized) {
    if (surface != nullptr) cairo_surface_destroy(surface);
    surface = nullptr;
    surfaceWidth = width;
    surfaceHeight = height;
    if (width <= 0 || height <= 0) return;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through an error surface, not a null pointer, so the status must be
    // checked.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      surface = nullptr;
      return;
    }
  }
  cairo_t* cairo = cairo_create(surface);
  cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cairo);
  // Back to normal blending, or the callback's drawing would erase instead of paint.
  cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
  if (drawCallback) {
    CairoDrawingContext context(cairo);
    drawCallback(context, Rect{0, 0, static_cast<double>(width), static_cast<double>(height)});
  }
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
}

cairo_surface_t* ImageOverlayWindow::image() {
  displayIfNeeded();
  return surface;
}

void ImageOverlayWindow::compositeOnto(cairo_t* target, double x, double y) {
  // Checked first, so a hidden panel is not redrawn; writePng ignores visibility.
  if (!visible) return;
  cairo_surface_t* content = image();
  if (content == nullptr) return;
  cairo_save(target);
  cairo_set_source_surface(target, content, x, y);
  cairo_paint(target);
  cairo_restore(target);
}

bool ImageOverlayWindow::writePng(const std::string& path) {
  cairo_surface_t* content = image();
  if (content == nullptr) return false;
  return cairo_surface_write_to_png(content, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace dapplin
