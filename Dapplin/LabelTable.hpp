#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/platform/ByteCountFormatter.hpp"
#include "Dapplin/platform/Date.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/TextEngine.hpp"
#include "Dapplin/sizing/FolderSizeCache.hpp"

namespace dapplin {

// What each row of a reading shows beside its name: the label's text from the size cache,
// laid out by the text engine, or why there is none. The controller draws its labels from
// it, and the programs that print what is shown (`dapplin --print-labels`, `dapplin-demo`)
// print its lines. Reads the controller's cache as it is at each call. Main thread only.
class LabelTable {
 public:
  // What one row shows, or would show once a hold ends.
  struct RowOutcome {
    enum class Kind {
      label,       // a size, or "≥ " and a size when part of the folder could not be read
      unreadable,  // "—": none of the folder could be read
      noRoom,      // no label fits beside the name
      noSize,      // measured, and the folder gives no size (a bundle)
      measuring,   // no size known yet
    };
    Kind kind = Kind::measuring;
    std::string text;              // the label's text, for label and unreadable
    bool confirmed = false;        // measured since the row came into view
    std::optional<Date> measured;  // when the size shown was measured
    std::optional<Label> label;    // the label as drawn, for label and unreadable
  };

  // One printed line: WHERE<TAB>NAME<TAB>LABEL<TAB>PATH, WHERE being "sidebar" or
  // "column N" (1 at the left) and LABEL the label's text or "(no room)", "(no size)",
  // "(measuring)".
  struct Line {
    std::string where;
    std::string name;
    std::string label;
    std::string path;
    RowOutcome outcome;
  };

  // The probe text a row needs room for before its folder is measured.
  static constexpr const char* kProbeText = "0 KB";

  // `cache` and `text` outlive the table.
  LabelTable(const FolderSizeCache& cache, TextEngine& text) : cache(cache), textEngine(text) {}
  LabelTable(const LabelTable&) = delete;
  LabelTable& operator=(const LabelTable&) = delete;

  // The label's text for the row: its size, "≥ " and a size, "—", or empty when none is
  // known.
  std::string text(const FinderRow& row) const;
  // Rows are laid out at `scale`, their window's (FinderSnapshot::scale).
  // A label fits beside the row's name.
  bool hasRoom(const FinderRow& row, WindowScale scale = {}) const;
  // The labels to draw for `rows`, in their order: those with a text that fits.
  std::vector<Label> labels(const std::vector<FinderRow>& rows, WindowScale scale = {}) const;
  // The outcome of each of `rows`, in their order.
  std::vector<RowOutcome> outcomes(const std::vector<FinderRow>& rows,
                                   WindowScale scale = {}) const;

  // The lines of `reading`, one per row in the reader's order, with the outcomes given for
  // them. A column row's number is the place of its column's left edge in `columnLefts`
  // (one past the last when it is not there).
  static std::vector<Line> lines(const FinderSnapshot& reading,
                                 const std::vector<RowOutcome>& outcomes,
                                 const std::vector<double>& columnLefts);
  // The left edges of the reading's own columns, from the left: the numbering of a program
  // that knows the window only through its readings.
  static std::vector<double> columnLefts(const FinderSnapshot& reading);
  // The line's four fields, each escaped for a tab-separated table, without a newline.
  static std::string format(const Line& line);

 private:
  const FolderSizeCache& cache;
  TextEngine& textEngine;
  ByteCountFormatter formatter;
};

}  // namespace dapplin
