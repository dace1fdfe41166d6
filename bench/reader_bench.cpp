// One reading of the realistic Finder window whose third column lists n folders, scrolled
// to its middle. The requests per reading must not grow with n beyond the binary search
// (about log2 n single-row fetches): compare the "requests" counter for the three lengths.

#include <benchmark/benchmark.h>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/reader/FinderReader.hpp"
#include "tests/support/FinderFixture.hpp"

namespace dapplin {
namespace {

using testing::FinderFixture;
using Operation = testing::InstrumentedAccessibility::Operation;

void readSnapshotOfLongColumn(benchmark::State& state) {
  const auto rows = static_cast<std::int64_t>(state.range(0));
  FinderFixture finder;
  // Row n/2 sits at the top of the column (y = 102).
  finder.fillList(finder.node("list3"), rows, 102 - static_cast<double>(rows / 2) * 24);
  finder.ax.resetCounters();

  std::size_t rowsRead = 0;
  for (auto _ : state) {
    Cancellation request;
    const auto snapshot = readSnapshot(finder.services, FinderFixture::kPid, request);
    if (!snapshot) {
      state.SkipWithError("no snapshot");
      break;
    }
    rowsRead = snapshot->rows.size();
    benchmark::DoNotOptimize(snapshot);
  }
  const auto perReading = [&](std::uint64_t n) {
    return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
  };
  state.counters["requests"] = perReading(finder.ax.totalRequests());
  state.counters["counts"] = perReading(finder.ax.requestCount(Operation::attributeValueCount));
  state.counters["ranges"] = perReading(finder.ax.requestCount(Operation::copyAttributeValues));
  state.counters["frames"] =
      perReading(finder.ax.requestCount(Operation::copyMultipleAttributeValues));
  state.counters["rows"] = static_cast<double>(rowsRead);
}

BENCHMARK(readSnapshotOfLongColumn)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dapplin

BENCHMARK_MAIN();
