/*
 * Checks rectangle arithmetic where plain coordinate formulas give the wrong answer: null, empty,
 * flipped and NaN rectangles, and cuts beyond an edge. Expected rectangles are compared with exact
 * equality, so the inputs are chosen to give whole results. Null is its own state here, the result
 * when nothing overlaps and the neutral element of a union, and the tests ask for it with
 * isNull().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dapplin/platform/Rect.hpp"

namespace dapplin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Rect, Intersection) {
  struct Case {
    const char* name;
    Rect a, b;
    Rect expected;
  };
  const Rect null = Rect::null();
  // The flipped row starts at x = 10 with width -10, so it covers 0 to 10 and meets the other
  // rectangle from 5 to 10. Touching at x = 10 leaves no width, which counts as no overlap.
  const Case cases[] = {
      {"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {"touching edges share no area", {0, 0, 10, 10}, {10, 0, 5, 10}, null},
      {"apart", {0, 0, 10, 10}, {20, 20, 1, 1}, null},
      {"zero width", {0, 0, 10, 10}, {5, 0, 0, 10}, null},
      {"negative width reads standardised", {10, 0, -10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {"with null", {0, 0, 10, 10}, null, null},
      {"NaN overlaps nothing", {0, 0, kNaN, 10}, {0, 0, 10, 10}, null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect got = c.a.intersection(c.b);
    // The null branch also demands that intersects() says no, and the other branch that it says
    // yes, so the two methods cannot drift apart.
    if (c.expected.isNull()) {
      EXPECT_TRUE(got.isNull());
      EXPECT_FALSE(c.a.intersects(c.b));
    } else {
      EXPECT_EQ(got, c.expected);
      EXPECT_TRUE(c.a.intersects(c.b));
    }
  }
}

TEST(Rect, UnionIgnoresNullAndIntegralRoundsOutward) {
  const Rect null = Rect::null();
  EXPECT_TRUE(null.unionWith(null).isNull());
  EXPECT_EQ(null.unionWith(Rect{1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
  EXPECT_EQ((Rect{1, 2, 3, 4}).unionWith(null), (Rect{1, 2, 3, 4}));
  // The edges run from 0 to 6 across and from -2 to 1 down, which gives a width of 6 and a height
  // of 3.
  EXPECT_EQ((Rect{0, 0, 1, 1}).unionWith(Rect{5, -2, 1, 1}), (Rect{0, -2, 6, 3}));

  // Edges are rounded, not sizes: x runs from 0.5 to 2.5 and becomes 0 to 3, y runs from 1.2 to
  // 5.1 and becomes 1 to 6. Rounding the height 3.9 up by itself would give 4 and cut off the end.
  EXPECT_EQ((Rect{0.5, 1.2, 2.0, 3.9}).integral(), (Rect{0, 1, 3, 5}));
  EXPECT_EQ((Rect{-0.5, -1.5, 1.0, 1.0}).integral(), (Rect{-1, -2, 2, 2}));
  EXPECT_EQ((Rect{3, 4, 5, 6}).integral(), (Rect{3, 4, 5, 6}));
  EXPECT_TRUE(null.integral().isNull());
}

TEST(Rect, EmptinessAndAccessors) {
  EXPECT_TRUE(Rect::null().isEmpty());
  EXPECT_TRUE((Rect{1, 1, 0, 5}).isEmpty());
  EXPECT_TRUE((Rect{1, 1, 5, 0}).isEmpty());
  EXPECT_FALSE((Rect{1, 1, 5, 5}).isEmpty());
  // A default rectangle is an ordinary one and must not be mistaken for null.
  EXPECT_FALSE(Rect{}.isNull());

  // Covers x from 6 to 10 and y from 14 to 20; the accessors answer for that area and not for the
  // stored origin and signs.
  const Rect flipped{10, 20, -4, -6};
  EXPECT_EQ(flipped.minX(), 6);
  EXPECT_EQ(flipped.maxX(), 10);
  EXPECT_EQ(flipped.midX(), 8);
  EXPECT_EQ(flipped.minY(), 14);
  EXPECT_EQ(flipped.maxY(), 20);
  EXPECT_EQ(flipped.midY(), 17);
}

TEST(Rect, DivideAtMinXClampsTheSlice) {
  struct Case {
    double amount;
    Rect slice, remainder;
  };
  const Rect window{100, 50, 400, 300};
  // The amount is held between 0 and the width of 400, so the slice and the remainder always add
  // up to the window. Cutting at 900 leaves a remainder of width 0 at the right edge, x = 500.
  const Case cases[] = {
      {150, {100, 50, 150, 300}, {250, 50, 250, 300}},
      {-20, {100, 50, 0, 300}, {100, 50, 400, 300}},
      {900, {100, 50, 400, 300}, {500, 50, 0, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    const auto division = window.divideAtMinX(c.amount);
    EXPECT_EQ(division.slice, c.slice);
    EXPECT_EQ(division.remainder, c.remainder);
  }
}

TEST(Rect, EqualityFailsWithNaN) {
  const Rect withNaN{kNaN, 0, 1, 1};
  // Follows the rule for doubles, so a rectangle with a NaN is unequal even to itself, while null
  // equals null.
  EXPECT_FALSE(withNaN == withNaN);
  EXPECT_TRUE(Rect::null() == Rect::null());
}

}  // namespace
}  // namespace dapplin
