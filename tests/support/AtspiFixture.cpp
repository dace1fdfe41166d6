/*
 * Replays a recorded accessibility tree through the list-view source. The window entry and each
 * reading use the recorded client's process id, so they refer to the same process.
 */
#include "tests/support/AtspiFixture.hpp"

namespace dapplin::testing {

// Members initialise in declaration order: dispatch before client, client before files and source.
AtspiFixture::AtspiFixture(const std::string& name)
    : client(dispatch.mainQueue(), "atspi/" + name + ".json"),
      files(client.recordedFiles()),
      source(client, windows, *files, dispatch.mainQueue()) {
  windows.setEntries(std::vector<WindowListEntry>{
      SimulatedWindowList::window(client.pid(), client.windowBounds(), client.windowNumber())});
}

std::optional<FinderSnapshot> AtspiFixture::read() {
  Cancellation request;
  return read(request);
}

std::optional<FinderSnapshot> AtspiFixture::read(const Cancellation& request) {
  return source.read(client.pid(), request);
}

}  // namespace dapplin::testing
