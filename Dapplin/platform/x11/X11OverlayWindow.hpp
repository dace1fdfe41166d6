#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Dapplin/platform/OverlayWindow.hpp"
#include "Dapplin/platform/Screens.hpp"
#include "Dapplin/platform/pango/TextColors.hpp"
#include "Dapplin/platform/x11/X11Connection.hpp"

typedef unsigned int guint;

namespace dapplin::x11 {

// The overlay panel on X11: an override-redirect window (so no window manager decorates,
// focuses, lists or animates it) with an empty input shape (every click and wheel turn
// goes to the window below), stacked directly above the target's frame. With a compositor
// (an owner of _NET_WM_CM_S0) it is an ARGB window whose transparent pixels show what is
// below; without one the server would paint those pixels black, so the window's bounding
// shape is cut to the drawn pixels instead. It switches when a compositor starts or stops.
//
// It keeps itself directly above the frame: the window manager raises the frame when a
// click passes through to it, so every restack of the frame (or of a window put between)
// restacks the overlay; the overlay leaves the screen when the frame is unmapped or
// destroyed, and follows the client into a new frame. Content is drawn with Cairo into an
// image, then copied to the window (cairo-xcb) in a drawing pass run from the main loop.
//
// Each pass looks at the screen below the panel (one GetImage of the root window), so that
// text is drawn in a colour chosen for the background it stands on (the drawing context's
// sampler: the colour most pixels under a rectangle have). Without a compositor the shape
// keeps every pixel the text touches, each blended over that background colour as the
// compositor would have done: the edges stay smooth and the text no darker than it is.
// Main thread only.
class X11OverlayWindow final : public OverlayWindow {
 public:
  // `screens` gives the primary screen for the flip between the panel's bottom-left
  // coordinates and X's top-left ones.
  X11OverlayWindow(X11Connection& connection, const Screens& screens);
  ~X11OverlayWindow() override;

  Rect frame() const override { return currentFrame; }
  void setFrame(const Rect& frame) override;
  bool isVisible() const override { return mapped; }
  void orderOut() override;
  void orderAbove(std::int64_t windowNumber) override;
  void setNeedsDisplay() override;
  void setDrawCallback(DrawCallback draw) override { drawCallback = std::move(draw); }

  // Runs the drawing pass now if one is due (the main loop runs it by itself).
  void displayIfNeeded();
  // The X window, for tests that look at the screen.
  std::uint32_t windowId() const { return window; }
  // Whether the labels are cut out with a shape (no compositor).
  bool shaped() const { return !composited; }

 private:
  void handle(const xcb_generic_event_t& event);
  // Stacks the overlay directly above the frame; false (and hidden) when it cannot.
  bool restack();
  void scheduleDisplay();
  void upload();
  void applyShape();
  void hideForFrame();
  bool compositorRunning() const;
  // The colour most pixels of the screen below the content rectangle `rect` have.
  std::optional<Rgba> sampleBelow(const Rect& rect);
  // Without a compositor: every touched pixel of the image blended over the background
  // sampled below it, opaque.
  void blendOverSamples();

  // A background sampled during the drawing pass, in content pixels.
  struct Sample {
    Rect rect;
    Rgba color;
  };

  X11Connection& connection;
  const Screens& screens;
  X11Connection::Token listener = 0;
  xcb_window_t window = 0;
  xcb_colormap_t colormap = 0;
  xcb_visualtype_t* visual = nullptr;
  bool argb = false;
  bool composited = false;
  Rect currentFrame;
  int pixelWidth = 0;
  int pixelHeight = 0;
  int pixelX = 0;  // the panel's top-left corner on the screen
  int pixelY = 0;
  // The screen below the panel during a drawing pass, as 0xRRGGBB per pixel, row by row;
  // taken on the first sample of the pass.
  std::optional<std::vector<std::uint32_t>> below;
  std::vector<Sample> samples;
  bool mapped = false;
  bool needsDisplay = false;
  GSource* displaySource = nullptr;  // the pending drawing pass, on the connection's context
  DrawCallback drawCallback;
  cairo_surface_t* image = nullptr;         // the content, ARGB
  std::optional<xcb_window_t> client;       // the window asked to be above
  std::optional<xcb_window_t> frameWindow;  // its top-level frame
};

}  // namespace dapplin::x11
