/*
 * Measures text by plain arithmetic and keeps a list of the requests, so tests can check layout
 * without fonts. Drawing only records its arguments and leaves the context untouched.
 */
#include "tests/support/FakeTextEngine.hpp"

#include <cmath>

namespace dapplin::testing {

namespace {

std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  // "é" is the two bytes 0xC3 0xA9 and counts as one.
  for (const char c : text) {
    // Every byte except a UTF-8 continuation byte starts a code point.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool usable(double pointSize) { return std::isfinite(pointSize) && pointSize > 0; }

}  // namespace

double FakeTextEngine::widthOf(std::size_t characters, double pointSize) const {
  return static_cast<double>(characters) * advance * pointSize;
}

Size FakeTextEngine::measure(std::string_view text, const TextAttributes& attributes) {
  measured.push_back(Measured{std::string(text), attributes});
  const double size = attributes.font.pointSize;
  if (!usable(size)) return Size{0, 0};
  // With the default metrics, four characters at 10 points measure 20 by 12.5.
  return Size{widthOf(codePoints(text), size), lineHeight * size};
}

void FakeTextEngine::draw(DrawingContext&, std::string_view text, const TextAttributes& attributes,
                          const Rect& rect) {
  drawn.push_back(Drawn{std::string(text), attributes, rect});
}

}  // namespace dapplin::testing
