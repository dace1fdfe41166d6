#pragma once

#include <optional>

#include "Dapplin/platform/Rect.hpp"

namespace dapplin {

// The displays attached to the computer. Real: the RandR monitors of X11 (platform/x11),
// and the one fixed screen of the headless demo; tests use a fake. Main thread only.
class Screens {
 public:
  Screens() = default;
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;
  virtual ~Screens() = default;

  // The primary screen's frame in the window system's screen space (origin at its own
  // bottom-left corner, so x and y are 0); absent when no screen is attached.
  virtual std::optional<Rect> primaryScreenFrame() const = 0;
};

}  // namespace dapplin
