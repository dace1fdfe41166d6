#pragma once

#include <cairo.h>

#include <functional>
#include <optional>
#include <utility>

#include "Dapplin/platform/TextEngine.hpp"
#include "Dapplin/platform/pango/TextColors.hpp"

namespace dapplin {

// A drawing context over a Cairo context, for the Pango text engine. Does not own the Cairo
// context; it must outlive this object.
//
// A window that can see what lies below its content gives a sampler: the opaque colour
// that shows most under a rectangle of the content (its coordinates), or nothing when it
// cannot tell. Labels are then drawn in a colour chosen for that background (labelColor).
class CairoDrawingContext final : public DrawingContext {
 public:
  using BackgroundSampler = std::function<std::optional<Rgba>(const Rect& rect)>;

  explicit CairoDrawingContext(cairo_t* cairo, BackgroundSampler sampler = {})
      : cairoContext(cairo), sampler(std::move(sampler)) {}
  cairo_t* cairo() const { return cairoContext; }
  // What lies below `rect`; nothing without a sampler.
  std::optional<Rgba> backgroundUnder(const Rect& rect) const {
    return sampler ? sampler(rect) : std::nullopt;
  }

 private:
  cairo_t* cairoContext;
  BackgroundSampler sampler;
};

}  // namespace dapplin
