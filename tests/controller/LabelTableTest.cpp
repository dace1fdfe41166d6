/*
 * Checks the text table made from a reading and the outcomes of its rows. LabelTable::lines takes
 * rows and outcomes in the same order and names each row's place from the left edges it is given;
 * LabelTable::format then joins place, name, text and path with tabs. No controller or real folder
 * is involved, so the paths are plain text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dapplin/LabelTable.hpp"

namespace dapplin::testing {
namespace {

using Kind = LabelTable::RowOutcome::Kind;

// Rows of one column share the same frame, so the expected order of lines is simply that of the
// reading.
FinderRow columnRow(const std::string& name, double left) {
  const Rect column{left, 100, 240, 500};
  return FinderRow{"/home/u/" + name, name, Rect{left, 100, 240, 20}, column, column, std::nullopt};
}

// The left edge of 0 is not counted as a column: in the first test the rows at 200 are still in
// column 1.
FinderRow favoriteRow(const std::string& name) {
  const Rect sidebar{0, 100, 180, 500};
  return FinderRow{"/home/u/" + name, name,    Rect{0, 100, 180, 20},
                   sidebar,           sidebar, Rect{30, 102, 120, 16}};
}

// The text is left empty for kinds such as noRoom, whose wording in brackets comes from the table
// itself.
LabelTable::RowOutcome outcome(Kind kind, std::string text = {}) {
  LabelTable::RowOutcome result;
  result.kind = kind;
  result.text = std::move(text);
  return result;
}

// The lines that `dapplin --print-labels` and `dapplin-demo` both print.
TEST(LabelTableLines, EachRowSaysWhereItIsAndWhatItShows) {
  // The column at 440 comes before the one at 200 on purpose: numbers follow the left edges, not
  // the order of appearance. Three rows at 440 and two at 200 still make just two columns.
  const FinderSnapshot reading{
      1,
      {columnRow("right", 440), favoriteRow("Documents"), columnRow("left", 200),
       columnRow("cramped", 200), columnRow("Tool.app", 440), columnRow("new", 440)},
      {},
      {}};
  // One outcome per row, matched by position, so a row added above needs its outcome at the same
  // place here.
  const std::vector<LabelTable::RowOutcome> outcomes = {outcome(Kind::label, "12.3 MB"),
                                                        outcome(Kind::label, "\u2265 4 KB"),
                                                        outcome(Kind::unreadable, "\u2014"),
                                                        outcome(Kind::noRoom),
                                                        outcome(Kind::noSize),
                                                        outcome(Kind::measuring)};
  std::vector<std::string> printed;
  for (const auto& line : LabelTable::lines(reading, outcomes, LabelTable::columnLefts(reading))) {
    printed.push_back(LabelTable::format(line));
  }
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "column 2\tright\t12.3 MB\t/home/u/right",
                         "sidebar\tDocuments\t\u2265 4 KB\t/home/u/Documents",
                         "column 1\tleft\t\u2014\t/home/u/left",
                         "column 1\tcramped\t(no room)\t/home/u/cramped",
                         "column 2\tTool.app\t(no size)\t/home/u/Tool.app",
                         "column 2\tnew\t(measuring)\t/home/u/new",
                     }));
}

TEST(LabelTableLines, ColumnsAreNumberedByTheGivenLeftEdges) {
  const FinderSnapshot reading{1, {columnRow("a", 440), columnRow("b", 680)}, {}, {}};
  const std::vector<LabelTable::RowOutcome> outcomes(2, outcome(Kind::measuring));
  struct Case {
    const char* name;
    std::vector<double> lefts;
    std::vector<std::string> where;
  };
  // With edges 200, 440 and 680, the row at 440 is in column 2 although column 1 has no rows. With
  // 440 alone, the row at 680 matches nothing and gets 1 + 1 = 2.
  const Case cases[] = {
      {"the reading's own columns", LabelTable::columnLefts(reading), {"column 1", "column 2"}},
      {"a column in view that gives no rows", {200, 440, 680}, {"column 2", "column 3"}},
      {"a column not among them is one past the last", {440}, {"column 1", "column 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> where;
    for (const auto& line : LabelTable::lines(reading, outcomes, c.lefts)) {
      where.push_back(line.where);
    }
    EXPECT_EQ(where, c.where);
  }
}

TEST(LabelTableLines, FieldsThatCouldBreakTheTableAreEscaped) {
  FinderRow row = columnRow("tab\there", 200);
  // Replaces the path built from the name, so that the name tests a tab and the path a line break.
  row.path = "/home/u/line\nbreak";
  const FinderSnapshot reading{1, {row}, {}, {}};
  const auto lines = LabelTable::lines(reading, {outcome(Kind::label, "1 KB")}, {200});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(LabelTable::format(lines[0]), "column 1\ttab\\there\t1 KB\t/home/u/line\\nbreak");
}

}  // namespace
}  // namespace dapplin::testing
