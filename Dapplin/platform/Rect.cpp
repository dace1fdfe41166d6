/*
 * Computes edges, overlap, union, rounding and slicing for rectangles whose width or height may be
 * negative. Edge arithmetic runs on a standardized copy, so origin plus size gives the far edge.
 * Methods that return rectangles deal with null before any arithmetic, and none changes its
 * operands.
 */
#include "Dapplin/platform/Rect.hpp"

#include <algorithm>
#include <cmath>

namespace dapplin {

// Only the origin decides; the size is ignored.
bool Rect::isNull() const { return std::isinf(x) && x > 0 && std::isinf(y) && y > 0; }

bool Rect::isEmpty() const { return isNull() || width == 0 || height == 0; }

Rect Rect::standardized() const {
  if (isNull()) return *this;
  Rect r = *this;
  if (r.width < 0) {
    // Move the origin while the width is still negative: x 10, width -4 becomes x 6, width 4.
    r.x += r.width;
    r.width = -r.width;
  }
  if (r.height < 0) {
    r.y += r.height;
    r.height = -r.height;
  }
  return r;
}

double Rect::minX() const { return standardized().x; }
double Rect::maxX() const {
  const Rect r = standardized();
  return r.x + r.width;
}
double Rect::midX() const {
  const Rect r = standardized();
  return r.x + r.width / 2;
}
double Rect::minY() const { return standardized().y; }
double Rect::maxY() const {
  const Rect r = standardized();
  return r.y + r.height;
}
double Rect::midY() const {
  const Rect r = standardized();
  return r.y + r.height / 2;
}

Rect Rect::intersection(const Rect& other) const {
  if (isNull() || other.isNull()) return null();
  const Rect a = standardized();
  const Rect b = other.standardized();
  const double left = std::max(a.x, b.x);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double top = std::max(a.y, b.y);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  // Written so that NaN anywhere fails the test.
  if (!(left < right && top < bottom)) return null();
  return Rect{left, top, right - left, bottom - top};
}

bool Rect::intersects(const Rect& other) const { return !intersection(other).isNull(); }

Rect Rect::unionWith(const Rect& other) const {
  // The other side comes back as given, not standardized.
  if (isNull()) return other;
  if (other.isNull()) return *this;
  const Rect a = standardized();
  const Rect b = other.standardized();
  const double left = std::min(a.x, b.x);
  const double right = std::max(a.x + a.width, b.x + b.width);
  const double top = std::min(a.y, b.y);
  const double bottom = std::max(a.y + a.height, b.y + b.height);
  return Rect{left, top, right - left, bottom - top};
}

Rect Rect::integral() const {
  if (isNull()) return *this;
  const Rect r = standardized();
  const double left = std::floor(r.x);
  const double top = std::floor(r.y);
  // Round the far edge, not the width: x 0.5, width 1 ends at 1.5, so the result spans 0 to 2.
  const double right = std::ceil(r.x + r.width);
  const double bottom = std::ceil(r.y + r.height);
  return Rect{left, top, right - left, bottom - top};
}

Rect::Division Rect::divideAtMinX(double amount) const {
  if (isNull()) return {null(), null()};
  const Rect r = standardized();
  // Clamping needs a width of at least 0, which standardizing provides. With width 10, amount 15
  // cuts at 10 and leaves a zero-width remainder at the right edge.
  const double cut = std::clamp(amount, 0.0, r.width);
  return {Rect{r.x, r.y, cut, r.height}, Rect{r.x + cut, r.y, r.width - cut, r.height}};
}

}  // namespace dapplin
