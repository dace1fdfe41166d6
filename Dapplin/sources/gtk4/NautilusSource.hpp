#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/FileManagerFiles.hpp"
#include "Dapplin/sources/gtk4/NautilusReader.hpp"

namespace dapplin {

// Nautilus's list view (GTK 4) over AT-SPI: serves the application whose window class is
// org.gnome.Nautilus, reads with readNautilus (remembering the window's layout from one
// reading to the next) and observes with NautilusObservation inside a watch of the window
// read. The services outlive the source.
class NautilusSource final : public FileManagerSource {
 public:
  NautilusSource(AtspiClient& client, WindowList& windowList, FileManagerFiles& files,
                 MainQueue& mainQueue);

  bool serves(const RunningApplication& application) const override;
  std::optional<FinderSnapshot> read(std::int32_t pid, const Cancellation& request) override;
  std::unique_ptr<FileManagerObservation> observe(std::int32_t pid,
                                                  ChangeHandler onChange) override;

 private:
  AtspiClient& client;
  WindowList& windowList;
  FileManagerFiles& files;
  MainQueue& mainQueue;
  // The last reading's layout; read() alone touches it, one reading at a time.
  std::optional<NautilusLayout> layout;
};

// What tells that a Nautilus reading went stale. Its events are those of the GTK3 file
// managers (Gtk3Observation: activation, the frame's name for a new folder, the list's and
// the sidebar's selection, bounds and children, storms folded), and the observed elements
// stand where that observation looks for them. Nautilus tells of no scrolling, so the
// vertical range's value (one request) is asked every kScrollPollInterval while a reading
// with a list is applied: a value unlike the one asked when the reading was applied is
// reported stale, once per reading. A range that does not answer (Nautilus hangs, or
// quit) is asked no more until the next reading, so a hung Nautilus stalls the main
// thread for at most one request timeout per reading. Main thread.
class NautilusObservation final : public FileManagerObservation {
 public:
  // Four requests a second: about 1.2 ms of Nautilus's time (0.22-0.53 ms each), while a
  // keyboard scroll is followed within a quarter second.
  static constexpr double kScrollPollInterval = 0.25;

  NautilusObservation(AtspiClient& client, MainQueue& mainQueue,
                      FileManagerSource::ChangeHandler onChange);
  ~NautilusObservation() override;

  void observe(const std::optional<FinderSnapshot>& reading) override;

 private:
  void schedulePoll();
  void poll();

  AtspiClient& client;
  MainQueue& mainQueue;
  FileManagerSource::ChangeHandler onChange;
  std::unique_ptr<FileManagerObservation> events;
  ElementHandle range;
  std::optional<double> value;  // the range's, when the reading was applied
  std::optional<WorkItem> pending;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace dapplin
