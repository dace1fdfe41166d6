#pragma once

#include <memory>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/FileManagerFiles.hpp"

namespace dapplin {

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

// The sources over given services (tests, or a program with its own client): the GTK3 list
// views, then Nautilus.
std::vector<std::unique_ptr<FileManagerSource>> makeAtspiSources(AtspiClient& client,
                                                                 WindowList& windowList,
                                                                 FileManagerFiles& files,
                                                                 MainQueue& mainQueue);

}  // namespace dapplin
