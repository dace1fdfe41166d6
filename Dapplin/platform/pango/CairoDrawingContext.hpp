#pragma once

#include <cairo.h>

#include "Dapplin/platform/TextEngine.hpp"

namespace dapplin {

// A drawing context over a Cairo context, for the Pango text engine. Does not own the Cairo
// context; it must outlive this object.
class CairoDrawingContext final : public DrawingContext {
 public:
  explicit CairoDrawingContext(cairo_t* cairo) : cairoContext(cairo) {}
  cairo_t* cairo() const { return cairoContext; }

 private:
  cairo_t* cairoContext;
};

}  // namespace dapplin
