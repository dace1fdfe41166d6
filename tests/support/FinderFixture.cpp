/*
 * Loads a recorded Finder into the simulations, runs the snapshot reader on them and turns results
 * into text that tests can compare. Loading happens in the constructor, so a fixture that exists
 * has its data; a recording that cannot be loaded ends the process.
 */
#include "tests/support/FinderFixture.hpp"

#include <cstdio>
#include <cstdlib>

#include "Dapplin/platform/simulated/RecordedFinder.hpp"
#include "Dapplin/reader/FinderReader.hpp"

namespace dapplin::testing {
namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "FinderFixture: %s\n", message.c_str());
  std::abort();
}

}  // namespace

FinderFixture::FinderFixture(const std::string& fixture) {
  const std::string path = std::string(DAPPLIN_FIXTURES_DIR) + "/" + fixture;
  if (auto loaded = loadRecordedFinder(path, sim, simWindows, simFavorites); !loaded) {
    fail(loaded.error());
  }
}

std::optional<FinderSnapshot> FinderFixture::read() {
  // A fresh request that nobody else holds, so this read is not cancelled from outside.
  Cancellation request;
  return read(request);
}

std::optional<FinderSnapshot> FinderFixture::read(const Cancellation& request) {
  return readSnapshot(services, kPid, request);
}

void FinderFixture::fillList(NodeId list, std::int64_t count, double top, double rowHeight,
                             const std::string& folder) {
  for (const auto child : sim.references(list, "AXChildren")) sim.destroy(child);
  // The list must already have a stored position and size, as the rows take their x and width from
  // them.
  const auto frame = sim.stored(list, "AXPosition");
  const auto size = sim.stored(list, "AXSize");
  const double x = std::get<Point>(frame->value).x;
  const double width = std::get<Size>(size->value).width;
  SimulatedAccessibility::Value::Array rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = "Folder " + std::to_string(i);
    // With top 100 and height 24, row 2 starts at 148 and its text field at 152, 16 points high.
    const double y = top + static_cast<double>(i) * rowHeight;
    const auto row = sim.addChild(list, "AXRow");
    sim.setFrame(row, Rect{x, y, width, rowHeight});
    const auto text = sim.addChild(row, "AXTextField");
    sim.set(text, "AXValue", name);
    sim.set(text, "AXURL", FileURL::fromPath(folder + name + "/"));
    sim.setFrame(text, Rect{x + 26, y + 4, 120, rowHeight - 8});
    rows.emplace_back(SimulatedAccessibility::Ref{row});
  }
  sim.set(list, "AXRows", std::move(rows));
  // These would still speak of the rows that were replaced.
  sim.removeAttribute(list, "AXVisibleRows");
  sim.removeAttribute(list, "AXVisibleChildren");
}

std::string FinderFixture::describe(const FinderRow& row) {
  const auto rect = [](const char* tag, const Rect& r) {
    char text[160];
    // %g drops trailing zeros, so 281.0 prints as 281.
    std::snprintf(text, sizeof text, " %s(%g %g %g %g)", tag, r.x, r.y, r.width, r.height);
    return std::string(text);
  };
  std::string line = row.path + " \"" + row.name + "\"" + rect("f", row.frame) +
                     rect("c", row.column) + rect("k", row.clip);
  if (row.favoriteTitle) line += rect("t", *row.favoriteTitle);
  return line;
}

std::vector<std::string> FinderFixture::describe(const std::vector<FinderRow>& rows) {
  std::vector<std::string> lines;
  for (const auto& row : rows) lines.push_back(describe(row));
  return lines;
}

std::vector<std::string> FinderFixture::labels(const std::vector<AXElement>& elements) const {
  std::vector<std::string> result;
  for (const auto& element : elements) {
    const auto node = sim.nodeOf(element);
    // An unknown element still gets an entry, so the result lines up with the input by position.
    result.push_back(node ? sim.label(*node) : "?");
  }
  return result;
}

}  // namespace dapplin::testing
