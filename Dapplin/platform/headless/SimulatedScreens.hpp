#pragma once

#include <optional>

#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/Screens.hpp"

namespace dapplin {

// Screens as their owner sets them: one primary screen of the given frame, or none when
// `primary` is absent (every screen detached). The headless demo's one screen and the
// tests' alike. Main thread only.
class SimulatedScreens final : public Screens {
 public:
  explicit SimulatedScreens(std::optional<Rect> primary = Rect{0, 0, 1920, 1080})
      : primary(primary) {}
  std::optional<Rect> primaryScreenFrame() const override { return primary; }

  std::optional<Rect> primary;
};

}  // namespace dapplin
