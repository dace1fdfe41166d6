// Readings of live file-manager windows over AT-SPI on a private desktop: Thunar, Caja,
// Nemo and Dolphin (list and details views, 1000 x 700 windows) on a folder of 50 items and on one
// of 5,000 folders scrolled to about its middle, side by side. The cost must not grow with the
// folder: compare "requests" (calls to the accessibility client) and "slow" (those that took longer
// than 40 us, i.e. that the application answered: round trips) per reading, and the time per
// reading, between the two sizes of each file manager.
//
// Needs the file managers, Xvfb, openbox and the accessibility bus (tools/install-deps);
// a file manager that is not installed is left out.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/atspi/LibAtspiClient.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"
#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"
#include "Dapplin/sources/qt/DolphinSource.hpp"
#include "tests/support/CountingAtspiClient.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::CountingAtspiClient;
using testing::TempTree;
using testing::VirtualDesktop;

// The desktop keeps settings in memory; the file managers read theirs from dconf, where
// the commands below write them.
// Qt joins the accessibility bus whatever the session says with the second.
const std::map<std::string, std::string> kSettings{{"GSETTINGS_BACKEND", "dconf"},
                                                   {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};

struct FileManager {
  const char* program;
  std::vector<std::vector<std::string>> settings;
  std::vector<std::string> arguments;
  int wheelClicksToMiddle;  // of 5,000 rows in a 1000 x 700 window
  bool qt;                  // read by the Dolphin source, not the GTK3 one
};

const std::vector<FileManager> kFileManagers = {
    {"thunar",
     {{"xfconf-query", "-c", "thunar", "-p", "/last-view", "-n", "-t", "string", "-s",
       "ThunarDetailsView"},
      {"xfconf-query", "-c", "thunar", "-p", "/last-location-bar", "-n", "-t", "string", "-s",
       "ThunarLocationEntry"}},
     {},
     770,
     false},
    {"caja",
     {{"env", "GSETTINGS_BACKEND=dconf", "gsettings", "set", "org.mate.caja.preferences",
       "default-folder-viewer", "list-view"}},
     {"--no-desktop"},
     1000,
     false},
    {"nemo",
     {{"env", "GSETTINGS_BACKEND=dconf", "gsettings", "set", "org.nemo.preferences",
       "default-folder-viewer", "list-view"}},
     {},
     880,
     false},
    {"dolphin", {{DAPPLIN_SOURCE_DIR "/tools/file-manager-settings", "dolphin"}}, {}, 830, true},
};

struct Live {
  std::unique_ptr<VirtualDesktop> desktop;
  std::unique_ptr<ThreadDispatch> dispatch;
  std::unique_ptr<AtspiClient> real;
  std::unique_ptr<CountingAtspiClient> client;
  std::unique_ptr<FileManagerFiles> files;
  std::unique_ptr<X11Desktop> x11;
  std::unique_ptr<Gtk3ListViewSource> source;
  std::unique_ptr<DolphinSource> dolphin;
  TempTree tree;
};
Live* live = nullptr;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::optional<FinderSnapshot> readOnce(const FileManager& fileManager, pid_t pid) {
  Cancellation request;
  if (fileManager.qt) return live->dolphin->read(pid, request);
  return live->source->read(pid, request);
}

void readWindow(benchmark::State& state, const FileManager& fileManager, int items) {
  for (const auto& command : fileManager.settings) live->desktop->run(command);
  const std::string folder = live->tree.path(std::to_string(items));
  std::vector<std::string> argv{fileManager.program};
  argv.insert(argv.end(), fileManager.arguments.begin(), fileManager.arguments.end());
  argv.push_back(folder);
  const pid_t pid = live->desktop->spawn(fileManager.program, argv, kSettings);
  const auto showing = [&] {
    const auto snapshot = readOnce(fileManager, pid);
    // Dolphin's first window (760 x 550) shows fewer rows until it is made larger below.
    return snapshot && snapshot->rows.size() > (fileManager.qt ? 5u : 10u);
  };
  if (!VirtualDesktop::waitUntil(showing, 30, pump)) {
    state.SkipWithError("no reading of the window");
    live->desktop->terminate(pid);
    return;
  }
  const std::string window = live->desktop->run({"xdotool", "getactivewindow"}).output;
  const std::string id = window.substr(0, window.find('\n'));
  live->desktop->run({"xdotool", "windowmove", id, "100", "60", "windowsize", id, "1000", "700"});
  if (items > 1000) {
    live->desktop->run({"xdotool", "mousemove", "700", "400", "click", "--repeat",
                        std::to_string(fileManager.wheelClicksToMiddle), "--delay", "2", "5"});
  }
  VirtualDesktop::waitUntil([] { return false; }, 1.0, pump);

  live->client->reset();
  std::size_t rows = 0;
  std::string first;
  for (auto _ : state) {
    const auto snapshot = readOnce(fileManager, pid);
    if (!snapshot) {
      state.SkipWithError("a reading failed");
      break;
    }
    rows = 0;
    for (const auto& row : snapshot->rows) {
      if (row.favoriteTitle) continue;
      if (rows++ == 0) first = row.name;
    }
  }
  const auto perReading = [](std::size_t n) {
    return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
  };
  state.counters["requests"] = perReading(live->client->requests());
  state.counters["slow"] = perReading(live->client->slowRequests());
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel("first row: " + first);
  live->desktop->terminate(pid);
  live->desktop->waitFor(pid, 5);
}

}  // namespace
}  // namespace dapplin

int main(int argc, char** argv) {
  using namespace dapplin;
  benchmark::Initialize(&argc, argv);
  VirtualDesktop::Options options;
  options.accessibilityBus = true;
  auto started = VirtualDesktop::start(options);
  if (!started.desktop) {
    std::fprintf(stderr, "no desktop: %s\n",
                 started.skipReason.value_or(started.error.value_or("?")).c_str());
    return 1;
  }
  Live state;
  live = &state;
  state.desktop = std::move(started.desktop);
  state.desktop->run({"env", "GSETTINGS_BACKEND=dconf", "gsettings", "set",
                      "org.gnome.desktop.interface", "toolkit-accessibility", "true"});
  state.dispatch = std::make_unique<ThreadDispatch>();
  state.real = makeLibAtspiClient(state.dispatch->mainQueue());
  if (!state.real) {
    std::fprintf(stderr, "no accessibility bus\n");
    return 1;
  }
  state.client = std::make_unique<testing::CountingAtspiClient>(*state.real);
  state.files = makeLocalFileManagerFiles();
  state.x11 = X11Desktop::open(nullptr, nullptr, [] {});
  state.source = std::make_unique<Gtk3ListViewSource>(*state.client, state.x11->windowList(),
                                                      *state.files, state.dispatch->mainQueue());
  state.dolphin = std::make_unique<DolphinSource>(
      *state.client, state.x11->windowList(), *state.files, makeLocalDolphinFiles(),
      &state.x11->screenPixels(), state.dispatch->mainQueue());
  state.tree.folder("50");
  for (int i = 0; i < 25; ++i) {
    state.tree.folder("50/folder " + std::to_string(100 + i));
    state.tree.file("50/file " + std::to_string(100 + i), 1);
  }
  state.tree.folder("5000");
  for (int i = 0; i < 5000; ++i) state.tree.folder("5000/folder " + std::to_string(10000 + i));

  for (const auto& fileManager : kFileManagers) {
    if (::access((std::string("/usr/bin/") + fileManager.program).c_str(), X_OK) != 0) continue;
    for (int items : {50, 5000}) {
      benchmark::RegisterBenchmark(
          (std::string(fileManager.program) + "/" + std::to_string(items)).c_str(),
          [&fileManager, items](benchmark::State& s) { readWindow(s, fileManager, items); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(30);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  state.source.reset();
  state.dolphin.reset();
  state.x11.reset();
  live = nullptr;
  return 0;
}
