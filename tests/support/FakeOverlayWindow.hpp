#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/OverlayWindow.hpp"

namespace dapplin::testing {

// An OverlayWindow that keeps its state in memory and records every call that changes it,
// one line per call, so tests can assert the whole conversation:
//   "setFrame 460 768 42 24", "setNeedsDisplay", "orderAbove 7", "orderOut".
// Like a real window, orderOut on a hidden panel and orderAbove on a visible one are
// recorded too; frame(), isVisible() and draws are not.
class FakeOverlayWindow final : public OverlayWindow {
 public:
  Rect frame() const override { return currentFrame; }
  void setFrame(const Rect& frame) override;
  bool isVisible() const override { return visible; }
  void orderOut() override;
  void orderAbove(std::int64_t windowNumber) override;
  void setNeedsDisplay() override;
  void setDrawCallback(DrawCallback draw) override { drawCallback = std::move(draw); }

  // Runs the drawing pass as the window system would, with `dirty` in content coordinates
  // (the whole content when absent). Returns false when no callback is set.
  bool display(DrawingContext& context, std::optional<Rect> dirty = std::nullopt);

  // The calls recorded since the last takeCalls.
  std::vector<std::string> takeCalls();

  Rect currentFrame{0, 0, 0, 0};
  bool visible = false;
  std::int64_t orderedAbove = 0;
  bool needsDisplay = false;
  DrawCallback drawCallback;
  std::vector<std::string> calls;
};

}  // namespace dapplin::testing
