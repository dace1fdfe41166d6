#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/OverlayWindow.hpp"
#include "Dapplin/platform/Screens.hpp"

namespace dapplin::wayland {

// An overlay panel whose labels leave out what windows in front of the window it is
// ordered above cover, when its window system stacks it wrongly: an X11 overlay under
// XWayland is kept above the file manager among X windows, but a native Wayland window in
// front of the file manager is no X window and would get the labels drawn over it. The
// windows in front come from the compositor (sway's tree), looked at again every
// kStackingPollInterval while the panel is on screen, since no one is told of a move.
// Drawing is clipped only in a Cairo drawing pass. Main thread only.
class ClippedOverlayWindow final : public OverlayWindow {
 public:
  static constexpr double kStackingPollInterval = 0.25;

  // The bounds (screen, top-left origin) of the windows in front of the window `number`;
  // absent when that is not known (the window is not listed, the compositor did not
  // answer), which leaves the labels as they were.
  using WindowsInFront = std::function<std::optional<std::vector<Rect>>(std::int64_t number)>;

  // `inner` is the panel drawn into; `screens` gives the primary screen for the flip
  // between the panel's bottom-left coordinates and the compositor's top-left ones.
  ClippedOverlayWindow(OverlayWindow& inner, const Screens& screens, MainQueue& mainQueue,
                       WindowsInFront windowsInFront);
  ~ClippedOverlayWindow() override;

  Rect frame() const override { return inner.frame(); }
  void setFrame(const Rect& frame) override;
  bool isVisible() const override { return inner.isVisible(); }
  void orderOut() override { inner.orderOut(); }
  void orderAbove(std::int64_t windowNumber) override;
  void setNeedsDisplay() override { inner.setNeedsDisplay(); }
  void setDrawCallback(DrawCallback draw) override;

  // The parts of the panel (its own top-left coordinates) the labels may show in; absent
  // while nothing is known to be in front.
  const std::optional<std::vector<Rect>>& visibleParts() const { return clip; }

 private:
  bool updateClip();
  void scheduleStackingLook();

  OverlayWindow& inner;
  const Screens& screens;
  MainQueue& mainQueue;
  WindowsInFront windowsInFront;
  std::optional<std::int64_t> target;
  std::optional<std::vector<Rect>> clip;
  bool stackingLookPending = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace dapplin::wayland
