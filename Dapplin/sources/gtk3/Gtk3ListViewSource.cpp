#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"

#include "Dapplin/platform/atspi/LibAtspiClient.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListReader.hpp"
#include "Dapplin/sources/gtk3/Gtk3Observation.hpp"
#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"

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
  if (identifier.size() > suffix.size() &&
      identifier.compare(identifier.size() - suffix.size(), suffix.size(), suffix) == 0) {
    identifier.resize(identifier.size() - suffix.size());
  }
  return profileForIdentifier(profiles, identifier) != nullptr;
}

namespace {

// The toolkit's events, and the window's moves and resizes from the window system: GTK
// tells of neither, and labels left where the window was are wrong at once. The window
// watched is the one of the newest reading of the process, which is the reading being
// applied when observe is called.
class WatchedWindowObservation final : public FileManagerObservation {
 public:
  WatchedWindowObservation(Gtk3ListViewSource& source, WindowList& windowList, std::int32_t pid,
                           std::unique_ptr<FileManagerObservation> events,
                           FileManagerSource::ChangeHandler onChange)
      : source(source),
        windowList(windowList),
        pid(pid),
        events(std::move(events)),
        onChange(std::move(onChange)) {}

  void observe(const std::vector<AXElement>& elements) override {
    events->observe(elements);
    const auto window = elements.empty() ? std::nullopt : source.lastWindowRead(pid);
    if (window == watchedWindow) return;
    watchedWindow = window;
    watch.reset();
    if (window) {
      watch = windowList.watchBounds(*window, [this] { onChange(ReadingChange::invalid); });
    }
  }

 private:
  Gtk3ListViewSource& source;
  WindowList& windowList;
  std::int32_t pid;
  std::unique_ptr<FileManagerObservation> events;
  FileManagerSource::ChangeHandler onChange;
  std::optional<std::int64_t> watchedWindow;
  std::unique_ptr<WindowWatch> watch;
};

}  // namespace

std::optional<FinderSnapshot> Gtk3ListViewSource::read(std::int32_t pid,
                                                       const Cancellation& request) {
  std::optional<FinderSnapshot> snapshot;
  client.batch([&] {
    snapshot = readListView(AtspiReaderServices{client, windowList, files}, profiles, pid, request,
                            &layout);
  });
  if (snapshot) {
    MutexLock guard(lastReadLock);
    lastRead = {pid, snapshot->windowNumber};
  }
  return snapshot;
}

std::optional<std::int64_t> Gtk3ListViewSource::lastWindowRead(std::int32_t pid) const {
  MutexLock guard(lastReadLock);
  if (!lastRead || lastRead->first != pid) return std::nullopt;
  return lastRead->second;
}

std::unique_ptr<FileManagerObservation> Gtk3ListViewSource::observe(std::int32_t pid,
                                                                    ChangeHandler onChange) {
  // Events are told apart by the application object the readings list, not by the pid.
  auto events = std::make_unique<Gtk3Observation>(client, mainQueue, onChange);
  return std::make_unique<WatchedWindowObservation>(*this, windowList, pid, std::move(events),
                                                    std::move(onChange));
}

AtspiSources makeAtspiSources(WindowList& windowList, MainQueue& mainQueue) {
  AtspiSources made;
  made.client = makeLibAtspiClient(mainQueue);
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
  sources.push_back(std::make_unique<Gtk3ListViewSource>(client, windowList, files, mainQueue));
  return sources;
}

}  // namespace dapplin
