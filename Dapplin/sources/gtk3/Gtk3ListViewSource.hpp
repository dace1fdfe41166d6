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

// Every Linux file-manager source over AT-SPI, with the services they share. The program
// keeps the whole value for as long as it reads file managers; the sources refer to the
// client and files held here and to the window list and main queue passed in, which must
// outlive it.
struct AtspiSources {
  std::unique_ptr<AtspiClient> client;
  std::unique_ptr<FileManagerFiles> files;
  std::vector<std::unique_ptr<FileManagerSource>> sources;
};

// The real ones: libatspi and this process's file system. No sources (an empty list) when
// the accessibility bus cannot be reached.
AtspiSources makeAtspiSources(WindowList& windowList, MainQueue& mainQueue);

// The sources over given services (tests, or a program with its own client).
std::vector<std::unique_ptr<FileManagerSource>> makeAtspiSources(AtspiClient& client,
                                                                 WindowList& windowList,
                                                                 FileManagerFiles& files,
                                                                 MainQueue& mainQueue);

}  // namespace dapplin
