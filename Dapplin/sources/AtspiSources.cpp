/*
 * Builds the AT-SPI sources in two steps: one function makes the client and the file access, then
 * the other hands that same pair to both sources.
 */
#include "Dapplin/sources/AtspiSources.hpp"

#include "Dapplin/platform/atspi/LibAtspiClient.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"
#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"
#include "Dapplin/sources/gtk4/NautilusSource.hpp"

namespace dapplin {

AtspiSources makeAtspiSources(WindowList& windowList, MainQueue& mainQueue) {
  AtspiSources made;
  made.client = makeLibAtspiClient(mainQueue);
  // Without a client `files` stays null too, so callers must check before dereferencing either.
  if (!made.client) return made;
  made.files = makeLocalFileManagerFiles();
  // The sources are given the pointed-to objects, not the owning pointers, so their references
  // stay valid when `made` is moved.
  made.sources = makeAtspiSources(*made.client, windowList, *made.files, mainQueue);
  return made;
}

std::vector<std::unique_ptr<FileManagerSource>> makeAtspiSources(AtspiClient& client,
                                                                 WindowList& windowList,
                                                                 FileManagerFiles& files,
                                                                 MainQueue& mainQueue) {
  std::vector<std::unique_ptr<FileManagerSource>> sources;
  sources.push_back(std::make_unique<Gtk3ListViewSource>(client, windowList, files, mainQueue));
  sources.push_back(std::make_unique<NautilusSource>(client, windowList, files, mainQueue));
  return sources;
}

}  // namespace dapplin
