// One overlay update on a real X server, as the main thread pays for it after a reading:
// 40 labels laid out, drawn and copied into the X11 overlay window, the window moved,
// mapped and restacked above the file manager's frame, and the server's work waited for.
// The image-backed panel of the headless demo, doing the same drawing without an X server,
// runs beside it as the peer. The X server is a private Xvfb with openbox, with and without
// a compositor.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/overlay/SizeOverlay.hpp"
#include "Dapplin/platform/ByteCountFormatter.hpp"
#include "Dapplin/platform/headless/ImageOverlayWindow.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "Dapplin/platform/x11/X11OverlayWindow.hpp"
#include "tests/support/FakeOverlayWindow.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

constexpr int kLabels = 40;

// A list view's 40 visible rows, 22 points apart, sizes at the right edge.
std::vector<Label> labels(double dx) {
  const ByteCountFormatter formatter;
  std::vector<Label> result;
  std::int64_t bytes = 7;
  for (int i = 0; i < kLabels; ++i) {
    result.push_back(Label{formatter.stringFromByteCount(bytes), 560 + dx, 140 + 22.0 * i, 11});
    bytes = bytes * 37 % 9'000'000'000'000;
  }
  return result;
}

struct Desktop {
  std::unique_ptr<testing::VirtualDesktop> desktop;
  std::unique_ptr<X11Desktop> x11;
  std::optional<testing::VirtualDesktop::Window> window;
  std::string error;
};

Desktop openDesktop(bool compositor) {
  Desktop result;
  auto started = testing::VirtualDesktop::start({.compositor = compositor});
  if (!started.desktop) {
    result.error = started.skipReason.value_or(started.error.value_or("no desktop"));
    return result;
  }
  result.desktop = std::move(started.desktop);
  result.window = result.desktop->openWindow("FileManager", 100, 100, 600, 1000);
  result.x11 = X11Desktop::open(nullptr, nullptr, [] {});
  if (!result.window || !result.x11) result.error = "no window on the desktop";
  return result;
}

// Each update moves the labels by half a point (a new frame and a full redraw), and the
// panel was hidden in between (so it is mapped and restacked again).
void BM_X11OverlayUpdate(benchmark::State& state) {
  auto desktop = openDesktop(state.range(0) != 0);
  if (!desktop.error.empty()) {
    state.SkipWithError(desktop.error.c_str());
    return;
  }
  auto window = desktop.x11->makeOverlayWindow();
  auto* x11Window = dynamic_cast<x11::X11OverlayWindow*>(window.get());
  PangoTextEngine engine;
  SizeOverlay overlay(*window, desktop.x11->screens(), engine);
  const auto even = labels(0);
  const auto odd = labels(0.5);
  bool flip = false;
  for (auto _ : state) {
    overlay.hide();
    overlay.show(flip ? odd : even, desktop.window->id);
    x11Window->displayIfNeeded();
    desktop.x11->sync();
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(BM_X11OverlayUpdate)
    ->ArgName("compositor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// The peer: the same labels drawn into the headless demo's image panel.
void BM_ImageOverlayUpdate(benchmark::State& state) {
  ImageOverlayWindow window;
  SimulatedScreens screens;
  PangoTextEngine engine;
  SizeOverlay overlay(window, screens, engine);
  const auto even = labels(0);
  const auto odd = labels(0.5);
  bool flip = false;
  for (auto _ : state) {
    overlay.hide();
    overlay.show(flip ? odd : even, 7);
    benchmark::DoNotOptimize(window.image());
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(BM_ImageOverlayUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dapplin

BENCHMARK_MAIN();
