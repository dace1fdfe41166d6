#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/ScreenPixels.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/FileManagerFiles.hpp"
#include "Dapplin/sources/qt/DolphinReader.hpp"

namespace dapplin {

// KDE's Dolphin in its details view over AT-SPI: serves the application whose window class
// (or desktop file) is dolphin or org.kde.dolphin, reads with readDolphin (remembering the
// header's height per process) and observes with DolphinObservation and the window's moves.
// Qt 5 joins the accessibility bus only if the bus runs when Dolphin starts (or with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). `pixels` may be null (no screen to read: only the
// widths the user dragged tell where the Name column ends). The services outlive the source.
class DolphinSource final : public FileManagerSource {
 public:
  DolphinSource(AtspiClient& client, WindowList& windowList, FileManagerFiles& files,
                std::unique_ptr<DolphinFiles> dolphinFiles, ScreenPixels* pixels,
                MainQueue& mainQueue);

  bool serves(const RunningApplication& application) const override;
  std::optional<FinderSnapshot> read(std::int32_t pid, const Cancellation& request) override;
  std::unique_ptr<FileManagerObservation> observe(std::int32_t pid,
                                                  ChangeHandler onChange) override;

 private:
  AtspiClient& client;
  WindowList& windowList;
  FileManagerFiles& files;
  std::unique_ptr<DolphinFiles> dolphinFiles;
  ScreenPixels* pixels;
  MainQueue& mainQueue;
  // read() alone touches it, one reading at a time.
  DolphinMemory memory;
};

// Dolphin's files of this process's user: $XDG_DATA_HOME/user-places.xbel,
// $XDG_CONFIG_HOME/dolphinrc, and a folder's view properties: the global ones when dolphinrc
// says so ([General] GlobalViewProps=true), else the folder's own .directory file, or the
// copy Dolphin keeps under $XDG_DATA_HOME/dolphin/view_properties/local for folders it
// cannot write to.
std::unique_ptr<DolphinFiles> makeLocalDolphinFiles();

}  // namespace dapplin
