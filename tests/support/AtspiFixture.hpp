#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordedAtspiClient.hpp"

namespace dapplin::testing {

// The GTK3 list-view source over one recording of tests/fixtures/atspi (NAME.json), with
// the recorded files and a window list holding the recorded window.
class AtspiFixture {
 public:
  explicit AtspiFixture(const std::string& name);

  std::optional<FinderSnapshot> read();
  std::optional<FinderSnapshot> read(const Cancellation& request);

  ManualDispatch dispatch;
  RecordedAtspiClient client;
  std::unique_ptr<FileManagerFiles> files;
  SimulatedWindowList windows;
  Gtk3ListViewSource source;
};

}  // namespace dapplin::testing
