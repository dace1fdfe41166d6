#pragma once

#include <cstdint>
#include <vector>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/platform/OverlayWindow.hpp"
#include "Dapplin/platform/Screens.hpp"
#include "Dapplin/platform/TextEngine.hpp"

namespace dapplin {

// The window in which the size labels appear: a transparent, click-through panel ordered
// directly above the file manager's window, only as large as the whole-point rectangle that
// holds the current labels with a small margin.
//
// `show` runs after every reading of the window, so it does no more than the change needs:
// the frame is set only when it differs, the content is redrawn only when the labels
// relative to the panel differ (labels that move together by whole points only move the
// panel), and the panel is re-ordered only when the window changed or the panel is hidden.
//
// The window, screens and text engine are borrowed and must outlive the overlay. Main
// thread only.
class SizeOverlay {
 public:
  using Label = dapplin::Label;

  // The overlay window as the labels use it. The window never takes the focus, so the user's
  // typing stays with the window below.
  class Panel {
   public:
    explicit Panel(OverlayWindow& window) : window(window) {}
    OverlayWindow& window;
  };

  // The panel's content: the labels in content coordinates (relative to the panel's
  // top-left corner, y downward), drawn on request of the window's drawing pass.
  class Canvas {
   public:
    explicit Canvas(TextEngine& engine) : engine(engine) {}
    void drawRect(DrawingContext& context, const Rect& dirty) const;
    std::vector<Label> labels;

   private:
    TextEngine& engine;
  };

  // Makes the canvas the window's content. The panel starts off screen.
  SizeOverlay(OverlayWindow& window, Screens& screens, TextEngine& engine);
  SizeOverlay(const SizeOverlay&) = delete;
  SizeOverlay& operator=(const SizeOverlay&) = delete;
  ~SizeOverlay();

  // Shows exactly `labels` (global top-left coordinates, as laid out) above the window
  // numbered `windowNumber`. No labels, or no screen, hides the panel instead.
  void show(const std::vector<Label>& labels, std::int64_t windowNumber);
  // Takes the panel off the screen if it is on it, and forgets the window it was above, so
  // the next show orders it in again. The frame and canvas labels are kept.
  void hide();

  // The canvas as last shown: its labels are those of the last show, relative to the panel.
  const Canvas& canvasView() const { return canvas; }

 private:
  Panel panel;
  Canvas canvas;
  // The window the panel was last ordered above; 0 when hidden or never shown.
  std::int64_t relativeWindow = 0;
  Screens& screens;
  TextEngine& engine;
};

}  // namespace dapplin
