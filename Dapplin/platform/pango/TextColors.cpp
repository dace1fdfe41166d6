#include "Dapplin/platform/pango/TextColors.hpp"

#include <algorithm>
#include <cmath>

namespace dapplin {
namespace {

constexpr Rgba kWhite{1, 1, 1, 1};
constexpr Rgba kBlack{0, 0, 0, 1};
// A row this light or lighter is a light theme's; on it the fixed colour is kept while it
// reaches this share of its contrast on white (2.8:1: the off-white sidebars of light themes).
constexpr double kLightRow = 0.5;
constexpr double kKeptShare = 0.9;
// Colours are drawn with 8 bits per component: a grey is rounded away from the background so
// that the rounding costs no contrast.
constexpr double kLevels = 255;

double linear(double component) {
  const double c = std::clamp(component, 0.0, 1.0);
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double encoded(double luminance) {
  const double l = std::clamp(luminance, 0.0, 1.0);
  return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// The grey of luminance `luminance`, its level rounded up (lighter) or down.
Rgba grey(double luminance, bool lighter) {
  const double level = encoded(luminance) * kLevels;
  const double rounded = (lighter ? std::ceil(level - 1e-9) : std::floor(level + 1e-9)) / kLevels;
  const double value = std::clamp(rounded, 0.0, 1.0);
  return Rgba{value, value, value, 1};
}

}  // namespace

double relativeLuminance(const Rgba& color) {
  return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrastRatio(const Rgba& a, const Rgba& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgba over(const Rgba& top, const Rgba& bottom) {
  const double a = std::clamp(top.alpha, 0.0, 1.0);
  const auto mix = [&](double t, double b) { return t * a + b * (1 - a); };
  return Rgba{mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue),
              1};
}

double lightRowContrast() { return contrastRatio(over(kSecondaryLabelColor, kWhite), kWhite); }

Rgba labelColor(TextColor color, const std::optional<Rgba>& background) {
  const bool selected = color == TextColor::selectedSecondaryLabel;
  const Rgba fixed = selected ? kSelectedSecondaryLabelColor : kSecondaryLabelColor;
  if (!background) return fixed;
  const Rgba below = over(*background, kBlack);  // taken as opaque
  const double floor = lightRowContrast();
  const double luminance = relativeLuminance(below);
  if (luminance >= kLightRow && contrastRatio(over(fixed, below), below) >= kKeptShare * floor) {
    return fixed;
  }

  const double towardsWhite = contrastRatio(kWhite, below);
  const double towardsBlack = contrastRatio(kBlack, below);
  const bool lighter = selected ? towardsWhite >= floor : towardsWhite >= towardsBlack;
  const double target = std::min(kLabelContrast, lighter ? towardsWhite : towardsBlack);
  const double wanted =
      lighter ? target * (luminance + 0.05) - 0.05 : (luminance + 0.05) / target - 0.05;
  return grey(wanted, lighter);
}

}  // namespace dapplin
