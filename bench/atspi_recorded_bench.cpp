// Readings of recorded file-manager windows (tests/fixtures/atspi), the GTK3 list views' and
// Nautilus's side by side, at 50 items and at 5,000: "requests" per reading (each one a round
// trip to the file manager when live) for a first reading of a window, which searches it, and
// for the next ones, which reuse what the first found. The time is the reader's own work over
// the replayed tree, without the round trips; atspi_live_bench times those for the GTK3 file
// managers. The requests must not grow with the folder.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"
#include "Dapplin/sources/gtk4/NautilusSource.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordedAtspiClient.hpp"

namespace dapplin {
namespace {

struct Recorded {
  explicit Recorded(const std::string& fixture)
      : client(dispatch.mainQueue(), "atspi/" + fixture + ".json"),
        files(client.recordedFiles()),
        nautilus(fixture.rfind("nautilus", 0) == 0) {
    WindowListEntry entry =
        SimulatedWindowList::window(client.pid(), client.windowBounds(), client.windowNumber());
    entry.frameExtents = client.windowFrameExtents();
    windows.setEntries(std::vector<WindowListEntry>{entry});
  }
  std::unique_ptr<FileManagerSource> source() {
    if (nautilus) {
      return std::make_unique<NautilusSource>(client, windows, *files, dispatch.mainQueue());
    }
    return std::make_unique<Gtk3ListViewSource>(client, windows, *files, dispatch.mainQueue());
  }

  testing::ManualDispatch dispatch;
  testing::RecordedAtspiClient client;
  std::unique_ptr<FileManagerFiles> files;
  SimulatedWindowList windows;
  bool nautilus;  // else a GTK3 file manager
};

void readings(benchmark::State& state, const std::string& fixture, bool first) {
  Recorded recorded(fixture);
  auto source = recorded.source();
  if (!source->read(recorded.client.pid(), Cancellation())) {
    state.SkipWithError("no reading of the recording");
    return;
  }
  std::size_t requests = 0;
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      source = recorded.source();
      state.ResumeTiming();
    }
    const std::size_t before = recorded.client.requests();
    benchmark::DoNotOptimize(source->read(recorded.client.pid(), Cancellation()));
    requests += recorded.client.requests() - before;
  }
  state.counters["requests"] =
      benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}

void registerAll() {
  for (const char* fixture : {"thunar-fifty", "thunar-big", "nautilus-fifty", "nautilus-big"}) {
    for (const bool first : {true, false}) {
      benchmark::RegisterBenchmark(
          (std::string(fixture) + (first ? "/first" : "/next")).c_str(),
          [fixture, first](benchmark::State& state) { readings(state, fixture, first); })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace
}  // namespace dapplin

int main(int argc, char** argv) {
  dapplin::registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
