/*
 * Connects GTK3 file managers to the program through the accessibility client. A source first
 * tells whether a running application matches one of its profiles; a reading then goes through
 * readListView, and the layout it leaves in the source is offered to the next one. Observing joins
 * accessibility events with a watch on the window, both reporting to one change handler. The
 * factories at the end build the client and files before the sources that use them.
 */
#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"

#include "Dapplin/platform/atspi/LibAtspiClient.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListReader.hpp"
#include "Dapplin/sources/gtk3/Gtk3Observation.hpp"
#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"
#include "Dapplin/sources/gtk3/WatchedWindowObservation.hpp"

namespace dapplin {

Gtk3ListViewSource::Gtk3ListViewSource(AtspiClient& client, WindowList& windowList,
                                       FileManagerFiles& files, MainQueue& mainQueue,
                                       std::vector<ListViewProfile> profiles)
    : client(client),
      windowList(windowList),
      files(files),
      mainQueue(mainQueue),
      profiles(std::move(profiles)) {}

bool Gtk3ListViewSource::serves(const RunningApplication& application) const {
  if (!application.bundleIdentifier) return false;
  std::string identifier = *application.bundleIdentifier;
  // A desktop-file name counts like the application's own.
  const std::string suffix = ".desktop";
  // The strict comparison keeps a bare ".desktop" from becoming an empty identifier, and guards
  // the subtraction below. "org.example.Files.desktop" has 25 characters: the last 8 match,
  // leaving 17.
  if (identifier.size() > suffix.size() &&
      identifier.compare(identifier.size() - suffix.size(), suffix.size(), suffix) == 0) {
    identifier.resize(identifier.size() - suffix.size());
  }
  return profileForIdentifier(profiles, identifier) != nullptr;
}

std::optional<FinderSnapshot> Gtk3ListViewSource::read(std::int32_t pid,
                                                       const Cancellation& request) {
  std::optional<FinderSnapshot> snapshot;
  // The lambda fills the local snapshot by reference, so it has to run before batch returns.
  client.batch([&] {
    snapshot = readListView(AtspiReaderServices{client, windowList, files}, profiles, pid, request,
                            &layout);
  });
  return snapshot;
}

std::unique_ptr<FileManagerObservation> Gtk3ListViewSource::observe(std::int32_t /*pid*/,
                                                                    ChangeHandler onChange) {
  // Events are told apart by the application object the readings list, and the window
  // watched is the one each reading names: neither needs the pid.
  auto events = std::make_unique<Gtk3Observation>(client, mainQueue, onChange);
  // The events took a copy of onChange, so only this last use may move it.
  return std::make_unique<WatchedWindowObservation>(windowList, std::move(events),
                                                    std::move(onChange));
}

AtspiSources makeAtspiSources(WindowList& windowList, MainQueue& mainQueue) {
  AtspiSources made;
  made.client = makeLibAtspiClient(mainQueue);
  // Without a client the result has no files and no sources.
  if (!made.client) return made;
  made.files = makeLocalFileManagerFiles();
  made.sources = makeAtspiSources(*made.client, windowList, *made.files, mainQueue);
  return made;
}

std::vector<std::unique_ptr<FileManagerSource>> makeAtspiSources(AtspiClient& client,
                                                                 WindowList& windowList,
                                                                 FileManagerFiles& files,
                                                                 MainQueue& mainQueue) {
  std::vector<std::unique_ptr<FileManagerSource>> sources;
  // The profiles are left to the constructor's default argument.
  sources.push_back(std::make_unique<Gtk3ListViewSource>(client, windowList, files, mainQueue));
  return sources;
}

}  // namespace dapplin
