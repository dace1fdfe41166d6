// The label work that follows every reading of the file manager's window, with the real
// text engine: laying out a reading of 200 rows, and showing 200 labels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/overlay/SizeOverlay.hpp"
#include "Dapplin/platform/ByteCountFormatter.hpp"
#include "Dapplin/platform/headless/ImageOverlayWindow.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "tests/support/FakeOverlayWindow.hpp"

namespace dapplin {
namespace {

constexpr int kRows = 200;

// Forwards to the real engine and counts measurements, to show what a call costs in them.
class CountingTextEngine final : public TextEngine {
 public:
  Size measure(std::string_view text, const TextAttributes& attributes) override {
    ++measures;
    return engine.measure(text, attributes);
  }
  void draw(DrawingContext& context, std::string_view text, const TextAttributes& attributes,
            const Rect& rect) override {
    engine.draw(context, text, attributes, rect);
  }
  PangoTextEngine engine;
  std::int64_t measures = 0;
};

struct Row {
  std::string name;
  std::string sizeText;
  Rect frame;
  Rect column;
  Rect clip;
};

// Four columns of 50 rows, 22 points high, with short names and sizes of every length.
std::vector<Row> reading() {
  const ByteCountFormatter formatter;
  std::vector<Row> rows;
  std::int64_t bytes = 7;
  for (int i = 0; i < kRows; ++i) {
    const int column = i / 50;
    const Rect columnRect{220.0 * column, 80, 220, 1100};
    rows.push_back(Row{"Folder " + std::string(static_cast<std::size_t>(i % 6), 'x'),
                       formatter.stringFromByteCount(bytes),
                       Rect{columnRect.x, 80 + 22.0 * (i % 50), 220, 22}, columnRect, columnRect});
    bytes = bytes * 37 % 9'000'000'000'000;
  }
  return rows;
}

void BM_LayoutReading(benchmark::State& state) {
  CountingTextEngine engine;
  const std::vector<Row> rows = reading();
  std::int64_t labels = 0;
  for (auto _ : state) {
    for (const Row& row : rows) {
      const LabelRow labelRow{row.name, row.frame, row.column, row.clip, std::nullopt};
      // The probe decides whether the row needs a size, then the size text is laid out.
      benchmark::DoNotOptimize(layoutLabel(engine, labelRow, "0 KB"));
      const std::optional<Label> label = layoutLabel(engine, labelRow, row.sizeText);
      labels += label.has_value();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["labelsPerReading"] =
      benchmark::Counter(static_cast<double>(labels) / static_cast<double>(state.iterations()));
  state.counters["measuresPerRow"] = benchmark::Counter(
      static_cast<double>(engine.measures) / static_cast<double>(state.iterations() * kRows));
}
BENCHMARK(BM_LayoutReading)->Unit(benchmark::kMicrosecond);

std::vector<Label> labelsOf(const std::vector<Row>& rows, double dx) {
  std::vector<Label> labels;
  for (const Row& row : rows) {
    labels.push_back(Label{row.sizeText, row.column.maxX() - 27 + dx, row.frame.midY(), 13});
  }
  return labels;
}

// The common case: a reading that changed nothing. Only the label boxes are measured; the
// window sees no call at all (windowCalls stays 0).
void BM_ShowUnchanged(benchmark::State& state) {
  testing::FakeOverlayWindow window;
  SimulatedScreens screens;
  CountingTextEngine engine;
  SizeOverlay overlay(window, screens, engine);
  const std::vector<Label> labels = labelsOf(reading(), 0);
  overlay.show(labels, 7);
  window.takeCalls();
  engine.measures = 0;
  for (auto _ : state) overlay.show(labels, 7);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["windowCalls"] =
      benchmark::Counter(static_cast<double>(window.takeCalls().size()));
  state.counters["measuresPerShow"] = benchmark::Counter(static_cast<double>(engine.measures) /
                                                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ShowUnchanged)->Unit(benchmark::kMicrosecond);

// For comparison: every show moves the labels by half a point, so the frame is set, the
// canvas list replaced, and the image panel redrawn (200 labels measured and drawn again).
void BM_ShowMovedAndDraw(benchmark::State& state) {
  ImageOverlayWindow window;
  SimulatedScreens screens;
  PangoTextEngine engine;
  SizeOverlay overlay(window, screens, engine);
  const std::vector<Row> rows = reading();
  const std::vector<Label> even = labelsOf(rows, 0);
  const std::vector<Label> odd = labelsOf(rows, 0.5);
  bool flip = false;
  for (auto _ : state) {
    overlay.show(flip ? odd : even, 7);
    benchmark::DoNotOptimize(window.image());
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ShowMovedAndDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dapplin

BENCHMARK_MAIN();
