#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "Dapplin/platform/simulated/SimulatedFavorites.hpp"
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/reader/ReaderServices.hpp"
#include "tests/support/CountingServices.hpp"
#include "tests/support/InstrumentedAccessibility.hpp"
#include "tests/support/ManualDispatch.hpp"

namespace dapplin::testing {

// A simulated Finder loaded from a recorded tree in tests/fixtures (element tree, window
// list and favourites list of one document), for reader tests and benchmarks. The default
// is finder-window.json: a window on /Users/me/Projects/Alpha in column view. Tests change
// the simulations (sim, simWindows, simFavorites); the reader reads them through `services`:
// instrumented accessibility and counted window list and favourites.
class FinderFixture {
 public:
  static constexpr std::int32_t kPid = 312;
  static constexpr std::int64_t kWindowNumber = 4711;

  explicit FinderFixture(const std::string& fixture = "finder-window.json");

  std::optional<FinderSnapshot> read();
  std::optional<FinderSnapshot> read(const Cancellation& request);

  using NodeId = SimulatedAccessibility::NodeId;
  NodeId node(std::string_view name) const { return sim.node(name); }
  AXElement element(std::string_view name) const { return sim.element(name); }
  AXElement element(NodeId node) const { return sim.element(node); }

  // Replaces the rows of `list` with `count` folder rows "Folder 0", "Folder 1", ... of
  // `rowHeight` points, the first with its top edge at `top`, each with a text-field child
  // carrying the folder's name and URL below `folder` (which ends in "/"). The rows are
  // the list's "AXChildren" and "AXRows" and report no visible rows.
  void fillList(NodeId list, std::int64_t count, double top, double rowHeight = 24,
                const std::string& folder = "/Users/me/Big/");

  // One line per row: path, name and rectangles ("t" only for favourites), e.g.
  // /Users/me/Desktop "Desktop" f(281 102 250 24) c(281 102 260 548) k(281 102 260 548)
  static std::string describe(const FinderRow& row);
  static std::vector<std::string> describe(const std::vector<FinderRow>& rows);

  // The labels of the elements, for comparing observed lists.
  std::vector<std::string> labels(const std::vector<AXElement>& elements) const;

  ManualDispatch dispatch;
  SimulatedAccessibility sim{dispatch.mainQueue()};
  SimulatedWindowList simWindows;
  SimulatedFavorites simFavorites;
  InstrumentedAccessibility ax{sim};
  CountingWindowList windows{simWindows};
  CountingFavorites favorites{simFavorites};
  ReaderServices services{ax, windows, favorites};
};

}  // namespace dapplin::testing
