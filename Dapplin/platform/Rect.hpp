#pragma once

#include <limits>

namespace dapplin {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle in global screen points, origin at the top-left of the main display and y
// growing downward (the space of the accessibility interface and of the window list),
// with the rectangle arithmetic of the window system:
//  - the null rectangle (origin at +infinity, no size) is the "nothing" of intersection and
//    union, and counts as empty;
//  - a rectangle with a negative width or height is read as its standardised form (the same
//    area with the origin moved to the smaller corner);
//  - rectangles overlap only when they share some area: touching edges do not overlap;
//  - every comparison with NaN fails, so a rectangle holding NaN overlaps nothing and its
//    intersection with anything is null.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static Rect null() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return Rect{inf, inf, 0, 0};
  }
  static Rect make(Point origin, Size size) {
    return Rect{origin.x, origin.y, size.width, size.height};
  }

  bool isNull() const;
  // Null, or without area (zero width or height).
  bool isEmpty() const;

  double minX() const;
  double maxX() const;
  double midX() const;
  double minY() const;
  double maxY() const;
  double midY() const;

  Rect standardized() const;
  // The area both share; null when they do not overlap.
  Rect intersection(const Rect& other) const;
  bool intersects(const Rect& other) const;
  // The smallest rectangle containing both; a null side is ignored.
  Rect unionWith(const Rect& other) const;
  // The smallest rectangle with whole-number origin and size containing this one.
  Rect integral() const;

  struct Division;
  // Cuts a slice of `amount` off the min-x edge (clamped to 0 .. width); the remainder is
  // the rest.
  Division divideAtMinX(double amount) const;

  // Exact equality; NaN equals nothing.
  bool operator==(const Rect& other) const = default;
};

struct Rect::Division {
  Rect slice;
  Rect remainder;
};

}  // namespace dapplin
