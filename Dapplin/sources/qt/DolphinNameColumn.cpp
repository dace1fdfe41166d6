#include "Dapplin/sources/qt/DolphinNameColumn.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace dapplin {
namespace {

// A line pixel differs from its neighbours by at least this much luminance: the lightest
// section lines measured (Fusion's on its header gradient) differ by 24 or more.
constexpr int kLineContrast = 8;
// The widest line taken, in pixels: one at scale 1, two at scale 2.
constexpr int kMaxLineWidth = 2;
// A Name column narrower than this is taken for none: a line that close to the column's start
// is more likely the padding's (dolphinrc saying there is none when the header shows one)
// than the end of a column too narrow to hold a label anyway.
constexpr int kMinNameWidth = 40;
// Headers are at least this high; a smaller band is no header.
constexpr int kMinBandHeight = 8;

int sign(int value) { return (value > 0) - (value < 0); }

std::optional<int> parseInt(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> keyFileValue(std::string_view text, std::string_view group,
                                        std::string_view key) {
  bool inGroup = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[" + std::string(group) + "]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    std::string_view name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != key) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<int> headerSeparators(const HeaderBand& band) {
  std::vector<int> lines;
  if (band.width < 3 || band.height < 1 ||
      band.luminance.size() != static_cast<std::size_t>(band.width) * band.height) {
    return lines;
  }
  // Per column, the rows in which a line of 1 or 2 pixels starts there.
  std::vector<int> rowsWithLine(static_cast<std::size_t>(band.width), 0);
  for (int y = 0; y < band.height; ++y) {
    for (int x = 1; x + 1 < band.width; ++x) {
      const int left = band.at(x - 1, y);
      for (int width = 1; width <= kMaxLineWidth && x + width < band.width; ++width) {
        const int right = band.at(x + width, y);
        // Every pixel of the run stands out from both sides the same way.
        int direction = 0;
        bool line = true;
        for (int i = 0; i < width && line; ++i) {
          const int value = band.at(x + i, y);
          const int fromLeft = value - left;
          const int fromRight = value - right;
          if (std::abs(fromLeft) < kLineContrast || std::abs(fromRight) < kLineContrast ||
              sign(fromLeft) != sign(fromRight) ||
              (direction != 0 && sign(fromLeft) != direction)) {
            line = false;
          }
          direction = sign(fromLeft);
        }
        if (line) {
          ++rowsWithLine[static_cast<std::size_t>(x)];
          break;
        }
      }
    }
  }
  const int needed = (band.height * 4 + 4) / 5;
  for (int x = 1; x + 1 < band.width; ++x) {
    if (rowsWithLine[static_cast<std::size_t>(x)] < needed) continue;
    // A two-pixel line may count at both of its pixels' columns; keep its first.
    if (!lines.empty() && lines.back() >= x - (kMaxLineWidth - 1)) continue;
    lines.push_back(x);
  }
  return lines;
}

std::optional<int> nameColumnEndFromHeader(const HeaderBand& band, int sidePadding) {
  if (band.height < kMinBandHeight || sidePadding < 0) return std::nullopt;
  std::vector<int> lines = headerSeparators(band);
  std::size_t next = 0;
  if (sidePadding > 0) {
    // The padding ends in a line just left of the Name column: Fusion and Breeze draw it in
    // the padding's last pixel. Without it this is not (all of) the header.
    if (lines.empty() || std::abs(lines[0] - (sidePadding - 1)) > 1) return std::nullopt;
    next = 1;
  }
  if (next >= lines.size()) return std::nullopt;
  const int end = lines[next] + 1;
  if (end - sidePadding < kMinNameWidth) return std::nullopt;
  return end;
}

std::optional<int> nameColumnEndFromViewProperties(const std::string& text, int sidePadding) {
  const std::optional<std::string> widths = keyFileValue(text, "Dolphin", "HeaderColumnWidths");
  if (!widths || widths->empty()) return std::nullopt;
  const std::string_view list(*widths);
  const std::optional<int> first = parseInt(list.substr(0, list.find(',')));
  if (!first || *first <= 0) return std::nullopt;
  return sidePadding + *first;
}

int detailsSidePadding(const std::optional<std::string>& dolphinrcText) {
  if (!dolphinrcText) return kDolphinDefaultSidePadding;
  const std::optional<std::string> value =
      keyFileValue(*dolphinrcText, "DetailsMode", "SidePadding");
  if (!value) return kDolphinDefaultSidePadding;
  const std::optional<int> padding = parseInt(*value);
  if (!padding || *padding < 0 || *padding > 1000) return kDolphinDefaultSidePadding;
  return *padding;
}

}  // namespace dapplin
