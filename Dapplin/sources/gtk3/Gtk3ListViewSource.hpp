#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/FileManagerFiles.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListReader.hpp"
#include "Dapplin/sources/gtk3/ListViewProfile.hpp"

namespace dapplin {

// The GTK3 file managers' list views (Thunar's details view, Caja's and Nemo's list views)
// over AT-SPI: serves the applications the workspace reports under one of the profiles'
// identifiers, reads with readListView (remembering the window's layout from one reading to
// the next) and observes with Gtk3Observation. The services outlive the source.
class Gtk3ListViewSource final : public FileManagerSource {
 public:
  Gtk3ListViewSource(AtspiClient& client, WindowList& windowList, FileManagerFiles& files,
                     MainQueue& mainQueue,
                     std::vector<ListViewProfile> profiles = gtk3ListViewProfiles());

  bool serves(const RunningApplication& application) const override;
  std::optional<FinderSnapshot> read(std::int32_t pid, const Cancellation& request) override;
  std::unique_ptr<FileManagerObservation> observe(std::int32_t pid,
                                                  ChangeHandler onChange) override;

 private:
  AtspiClient& client;
  WindowList& windowList;
  FileManagerFiles& files;
  MainQueue& mainQueue;
  std::vector<ListViewProfile> profiles;
  // The last reading's layout; read() alone touches it, one reading at a time.
  std::optional<ListViewLayout> layout;
};

}  // namespace dapplin
