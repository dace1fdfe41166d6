#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Dapplin/platform/Rect.hpp"

namespace dapplin {

// A grey image: `width` x `height` luminance values (0 black, 255 white), row by row from the
// top left.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> luminance;

  std::uint8_t at(int x, int y) const {
    return luminance[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)];
  }
};

// What the screen shows, for the rare part of a file manager's window that its accessible
// tree leaves out (Dolphin's column header). X11Desktop reads the root window; tests hand in
// recorded images. Any thread.
class ScreenPixels {
 public:
  ScreenPixels() = default;
  ScreenPixels(const ScreenPixels&) = delete;
  ScreenPixels& operator=(const ScreenPixels&) = delete;
  virtual ~ScreenPixels() = default;

  // The screen inside `area` (screen coordinates, rounded outward to whole pixels) as a grey
  // image of its size. Absent when the area is empty or not all on the screen, when the
  // screen's pixel format is not one of 24-bit colour in 32-bit words, or when the request
  // fails (the connection is gone).
  virtual std::optional<GreyImage> grey(const Rect& area) = 0;
};

}  // namespace dapplin
