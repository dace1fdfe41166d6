#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Dapplin/platform/TextEngine.hpp"

namespace dapplin::testing {

// A TextEngine with metrics simple enough to compute by hand: a text is
// (characters × advance × point size) wide and (lineHeight × point size) high, whatever the
// font family or weight. Characters are Unicode code points of the UTF-8 text. Records every
// measurement and drawing. Like the real engine, a font size that is not a finite positive
// number measures as zero.
class FakeTextEngine final : public TextEngine {
 public:
  struct Measured {
    std::string text;
    TextAttributes attributes;
    bool operator==(const Measured&) const = default;
  };
  struct Drawn {
    std::string text;
    TextAttributes attributes;
    Rect rect;
    bool operator==(const Drawn&) const = default;
  };

  explicit FakeTextEngine(double advance = 0.5, double lineHeight = 1.25)
      : advance(advance), lineHeight(lineHeight) {}

  Size measure(std::string_view text, const TextAttributes& attributes) override;
  void draw(DrawingContext& context, std::string_view text, const TextAttributes& attributes,
            const Rect& rect) override;

  // The width this engine gives `characters` code points at `pointSize`.
  double widthOf(std::size_t characters, double pointSize) const;

  const double advance;
  const double lineHeight;
  std::vector<Measured> measured;
  std::vector<Drawn> drawn;
};

// A drawing context that is nothing but a target for the fake engine.
class FakeDrawingContext final : public DrawingContext {};

}  // namespace dapplin::testing
