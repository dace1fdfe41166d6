#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/OverlayWindow.hpp"
#include "Dapplin/platform/Screens.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/wayland/WaylandConnection.hpp"

struct wl_surface;
struct zwlr_layer_surface_v1;

namespace dapplin::wayland {

// The overlay panel on a Wayland compositor with the layer shell (sway, KWin): a surface in
// the top layer, placed by its margins from the output's top-left corner, that takes no
// keyboard and has an empty input region (every click goes to the window below). A layer
// surface is above every window, never just above one, so the labels are clipped to the
// part of the window asked for (orderAbove) that no window in front of it covers, from the
// window list's stacking order; that is looked at again every kStackingPollInterval while
// the panel is on screen, since moving a window is announced to nobody but its owner.
//
// Content is drawn with Cairo into a buffer in shared memory, each drawing pass into a new
// one that is freed once the compositor lets it go. The surface is made when the panel is
// ordered in and destroyed when it is ordered out (a layer surface that lost its buffer
// would have to be configured again anyway). Main thread only.
class LayerOverlayWindow final : public OverlayWindow {
 public:
  // Covering windows moved or raised show the labels over them at most this long.
  static constexpr double kStackingPollInterval = 0.25;

  // `screens` gives the primary screen for the flip between the panel's bottom-left
  // coordinates and the output's top-left ones; `windowList` the stacking order.
  LayerOverlayWindow(WaylandConnection& connection, const Screens& screens, WindowList& windowList,
                     MainQueue& mainQueue);
  ~LayerOverlayWindow() override;

  Rect frame() const override { return currentFrame; }
  void setFrame(const Rect& frame) override;
  bool isVisible() const override { return surface != nullptr; }
  void orderOut() override;
  void orderAbove(std::int64_t windowNumber) override;
  void setNeedsDisplay() override;
  void setDrawCallback(DrawCallback draw) override { drawCallback = std::move(draw); }

  // Runs the drawing pass now if one is due (the main loop runs it by itself).
  void displayIfNeeded();
  // The parts of the panel the labels may show in, in its own top-left coordinates.
  const std::vector<Rect>& visibleParts() const { return clip; }

 private:
  class Buffer;
  static void configured(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                         std::uint32_t width, std::uint32_t height);
  static void closed(void* data, zwlr_layer_surface_v1* layer);
  void makeSurface();
  void destroySurface();
  void place();
  bool updateClip();
  void scheduleDisplay();
  void scheduleStackingLook();
  Rect outputFrame() const;  // the frame in the output's top-left coordinates

  WaylandConnection& connection;
  const Screens& screens;
  WindowList& windowList;
  MainQueue& mainQueue;
  Rect currentFrame;
  int pixelWidth = 0;
  int pixelHeight = 0;
  std::optional<std::int64_t> target;
  std::vector<Rect> clip;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  bool configuredOnce = false;
  bool needsDisplay = false;
  GSource* displaySource = nullptr;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  bool stackingLookPending = false;
  DrawCallback drawCallback;
  std::vector<Buffer*> liveBuffers;  // drawn and not yet released by the compositor
};

}  // namespace dapplin::wayland
