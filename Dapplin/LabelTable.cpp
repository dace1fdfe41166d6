/*
 * Turns the cached sizes of folder rows into label texts and lays them out in their rows. The text
 * comes from the cache, and layoutLabel decides whether it fits; labels keeps what fits, while
 * outcomes gives a result for each row with the reason when no label shows. lines and format write
 * such outcomes as tab-separated text. Nothing here changes the cache.
 */
#include "Dapplin/LabelTable.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "Dapplin/platform/TabSeparated.hpp"

namespace dapplin {
namespace {

constexpr std::string_view kUnreadableText = "\u2014";  // EM DASH
constexpr std::string_view kAtLeastPrefix = "\u2265 ";  // GREATER-THAN OR EQUAL TO, space

LabelRow labelRow(const FinderRow& row) {
  return LabelRow{row.name, row.frame, row.column, row.clip, row.favoriteTitle, row.selected};
}

// The LABEL field of a line.
std::string labelField(const LabelTable::RowOutcome& outcome) {
  using Kind = LabelTable::RowOutcome::Kind;
  switch (outcome.kind) {
    case Kind::label:
    case Kind::unreadable:
      return outcome.text;
    case Kind::noRoom:
      return "(no room)";
    case Kind::noSize:
      return "(no size)";
    case Kind::measuring:
      return "(measuring)";
  }
  return {};
}

}  // namespace

std::string LabelTable::text(const FinderRow& row) const {
  // The unreadable mark wins over a size from an earlier scan. An empty text means that no size is
  // known, and callers test for it.
  if (cache.unreadable.count(row.path)) return std::string(kUnreadableText);
  const auto entry = cache.entry(row.path);
  if (!entry) return {};
  const auto& size = entry->size;
  if (size.incomplete) {
    // An incomplete scan gives a lower bound, and a bound of zero says nothing, so it reads as
    // unreadable. A complete size of zero is shown as a size.
    if (size.bytes == 0) return std::string(kUnreadableText);
    return std::string(kAtLeastPrefix) + formatter.stringFromByteCount(size.bytes);
  }
  return formatter.stringFromByteCount(size.bytes);
}

bool LabelTable::hasRoom(const FinderRow& row, WindowScale scale) const {
  // Measures a fixed text, so the answer does not depend on whether the folder has a size yet; the
  // controller picks the folders to scan by it.
  return layoutLabel(textEngine, labelRow(row), kProbeText, scale).has_value();
}

std::vector<Label> LabelTable::labels(const std::vector<FinderRow>& rows, WindowScale scale) const {
  std::vector<Label> result;
  for (const auto& row : rows) {
    const std::string label = text(row);
    if (label.empty()) continue;
    if (auto laid = layoutLabel(textEngine, labelRow(row), label, scale)) {
      result.push_back(std::move(*laid));
    }
  }
  return result;
}

std::vector<LabelTable::RowOutcome> LabelTable::outcomes(const std::vector<FinderRow>& rows,
                                                         WindowScale scale) const {
  std::vector<RowOutcome> result;
  for (const auto& row : rows) {
    RowOutcome outcome;
    outcome.confirmed = cache.checked.count(row.path) != 0;
    const std::string label = text(row);
    if (!label.empty()) {
      outcome.label = layoutLabel(textEngine, labelRow(row), label, scale);
      const bool fits = outcome.label.has_value();
      // A real text can be too wide even where the probe text fits. The text then stays empty, but
      // the measuring date is still filled in.
      outcome.kind = !fits                      ? RowOutcome::Kind::noRoom
                     : label == kUnreadableText ? RowOutcome::Kind::unreadable
                                                : RowOutcome::Kind::label;
      if (fits) outcome.text = label;
      if (const auto entry = cache.entry(row.path)) outcome.measured = entry->date;
    } else if (!hasRoom(row, scale)) {
      outcome.kind = RowOutcome::Kind::noRoom;
    } else {
      // A checked folder without a size includes one whose scan was given up at its deadline.
      outcome.kind = outcome.confirmed ? RowOutcome::Kind::noSize : RowOutcome::Kind::measuring;
    }
    result.push_back(std::move(outcome));
  }
  return result;
}

std::vector<LabelTable::Line> LabelTable::lines(const FinderSnapshot& reading,
                                                const std::vector<RowOutcome>& outcomes,
                                                const std::vector<double>& columnLefts) {
  std::vector<Line> result;
  for (std::size_t i = 0; i < reading.rows.size() && i < outcomes.size(); ++i) {
    const FinderRow& row = reading.rows[i];
    Line line;
    if (row.favoriteTitle) {
      line.where = "sidebar";
    } else {
      // Exact comparison works when the lefts come from the same reading: with 200 and 420, a row
      // at 420 is in column 2. A value not in the list would give 3.
      const auto column = std::find(columnLefts.begin(), columnLefts.end(), row.column.x);
      line.where = "column " + std::to_string(std::distance(columnLefts.begin(), column) + 1);
    }
    line.name = row.name;
    line.label = labelField(outcomes[i]);
    line.path = row.path;
    line.outcome = outcomes[i];
    result.push_back(std::move(line));
  }
  return result;
}

std::vector<double> LabelTable::columnLefts(const FinderSnapshot& reading) {
  // The set drops duplicates and sorts from left to right, which the column numbers rely on.
  std::set<double> lefts;
  for (const auto& row : reading.rows) {
    if (!row.favoriteTitle) lefts.insert(row.column.x);
  }
  return {lefts.begin(), lefts.end()};
}

std::string LabelTable::format(const Line& line) {
  return tabSeparatedField(line.where) + "\t" + tabSeparatedField(line.name) + "\t" +
         tabSeparatedField(line.label) + "\t" + tabSeparatedField(line.path);
}

}  // namespace dapplin
