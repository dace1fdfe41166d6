#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "Dapplin/platform/OverlayWindow.hpp"

namespace dapplin {

// An overlay window that tells its owner after every change of what it shows, so that a
// program printing the labels sees the moment they appear. Forwards every call to the
// window it wraps, which outlives it. Main thread, like the window.
class ReportingOverlayWindow final : public OverlayWindow {
 public:
  ReportingOverlayWindow(OverlayWindow& window, std::function<void()> changed)
      : window(window), changed(std::move(changed)) {}

  Rect frame() const override { return window.frame(); }
  void setFrame(const Rect& value) override {
    window.setFrame(value);
    changed();
  }
  bool isVisible() const override { return window.isVisible(); }
  void orderOut() override {
    window.orderOut();
    changed();
  }
  void orderAbove(std::int64_t number) override {
    window.orderAbove(number);
    changed();
  }
  void setNeedsDisplay() override {
    window.setNeedsDisplay();
    changed();
  }
  void setDrawCallback(DrawCallback draw) override { window.setDrawCallback(std::move(draw)); }

 private:
  OverlayWindow& window;
  std::function<void()> changed;
};

}  // namespace dapplin
