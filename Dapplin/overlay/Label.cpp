#include "Dapplin/overlay/Label.hpp"

#include <cmath>
#include <limits>

namespace dapplin {

namespace {

// Label font: row height less 7, kept within 9 to 13 points.
constexpr double kLabelFontInset = 7;
constexpr double kSmallestLabelFont = 9;
constexpr double kLargestLabelFont = 13;

// Ordinary rows: the label ends 27 points inside the column's right edge, the name starts
// 33 points into the column (after the icon) in a regular font of row height less 5, kept
// within 10 to 16 points.
constexpr double kOrdinaryRightInset = 27;
constexpr double kOrdinaryNameStart = 33;
constexpr double kNameFontInset = 5;
constexpr double kSmallestNameFont = 10;
constexpr double kLargestNameFont = 16;

// Favourites: the label ends at the title's right edge, but at least 20 points inside the
// sidebar; the name is measured in a medium font of 0.84 times the title height.
constexpr double kFavoriteRightInset = 20;
constexpr double kFavoriteNameScale = 0.84;

// Space kept free after the name, and inside the clip's left and right edges.
constexpr double kGapAfterName = 9;
constexpr double kClipLeftInset = 3;
constexpr double kClipRightInset = 2;

// min and max that pass a NaN on, so that a NaN operand always ends in a failed fit test.
double minOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return a < b ? a : b;
}
double maxOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return a > b ? a : b;
}

Rect scaledBy(const Rect& rect, double factor) {
  return Rect{rect.x * factor, rect.y * factor, rect.width * factor, rect.height * factor};
}

std::optional<Label> layoutInPoints(TextEngine& engine, const LabelRow& row, std::string_view text,
                                    double fontRowHeight);

bool usableScale(double scale) { return std::isfinite(scale) && scale > 0; }

}  // namespace

TextAttributes labelAttributes(double fontSize) {
  return TextAttributes{Font{FontFamily::systemTabularDigits, fontSize, FontWeight::regular},
                        TextColor::secondaryLabel};
}

TextAttributes drawnLabelAttributes(const Label& label) {
  TextAttributes attributes = labelAttributes(label.fontSize);
  if (label.selected) attributes.foreground = TextColor::selectedSecondaryLabel;
  return attributes;
}

std::optional<Label> layoutLabel(TextEngine& engine, const LabelRow& row, std::string_view text,
                                 WindowScale windowScale) {
  if (!usableScale(windowScale.device) || !usableScale(windowScale.text)) return std::nullopt;
  const double scale = windowScale.total();
  if (!usableScale(scale)) return std::nullopt;
  const double fontRowHeight = row.frame.height / windowScale.device;
  if (scale == 1) return layoutInPoints(engine, row, text, fontRowHeight);
  const double inverse = 1 / scale;
  std::optional<Rect> title;
  if (row.favoriteTitle) title = scaledBy(*row.favoriteTitle, inverse);
  const LabelRow points{row.name,
                        scaledBy(row.frame, inverse),
                        scaledBy(row.column, inverse),
                        scaledBy(row.clip, inverse),
                        title,
                        row.selected};
  auto label = layoutInPoints(engine, points, text, fontRowHeight);
  if (!label) return std::nullopt;
  label->right *= scale;
  label->centerY *= scale;
  label->fontSize *= scale;
  label->scale = scale;
  return label;
}

namespace {

// The layout in points, the fonts chosen by `fontRowHeight`.
std::optional<Label> layoutInPoints(TextEngine& engine, const LabelRow& row, std::string_view text,
                                    double fontRowHeight) {
  const double fontSize =
      maxOf(minOf(fontRowHeight - kLabelFontInset, kLargestLabelFont), kSmallestLabelFont);
  const double textWidth = std::ceil(engine.measure(text, labelAttributes(fontSize)).width);

  double right;
  Font nameFont;
  double nameStart;
  if (row.favoriteTitle) {
    const Rect& title = *row.favoriteTitle;
    right = minOf(row.column.maxX() - kFavoriteRightInset, title.maxX());
    nameFont =
        Font{FontFamily::system, std::ceil(title.height * kFavoriteNameScale), FontWeight::medium};
    nameStart = title.minX();
  } else {
    right = row.column.maxX() - kOrdinaryRightInset;
    nameFont =
        Font{FontFamily::system,
             maxOf(minOf(fontRowHeight - kNameFontInset, kLargestNameFont), kSmallestNameFont),
             FontWeight::regular};
    nameStart = row.column.minX() + kOrdinaryNameStart;
  }
  const double nameWidth = engine.measure(row.name, TextAttributes{nameFont, std::nullopt}).width;
  const double nameEnd = nameStart + nameWidth + kGapAfterName;
  const double left = right - textWidth;

  // Each test is written so that a NaN operand fails it.
  if (!(left >= nameEnd && left >= row.clip.minX() + kClipLeftInset)) return std::nullopt;
  if (!(right <= row.clip.maxX() - kClipRightInset)) return std::nullopt;
  const double centerY = row.frame.midY();
  // The label's height is its font size, around the row's centre (not the clip's).
  if (!(centerY - fontSize / 2 >= row.clip.minY())) return std::nullopt;
  if (!(centerY + fontSize / 2 <= row.clip.maxY())) return std::nullopt;
  return Label{std::string(text), right, centerY, fontSize, row.selected};
}

}  // namespace

void drawLabels(TextEngine& engine, DrawingContext& context, const std::vector<Label>& labels,
                const Rect& dirty) {
  for (const Label& label : labels) {
    // Rebuilt per label: the style depends only on the label's own font size and row.
    const TextAttributes attributes = drawnLabelAttributes(label);
    const Size size = engine.measure(label.text, attributes);
    const Rect textRect{label.right - size.width, label.centerY - size.height * 0.5, size.width,
                        size.height};
    if (textRect.intersects(dirty)) engine.draw(context, label.text, attributes, textRect);
  }
}

}  // namespace dapplin
