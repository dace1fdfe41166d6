/*
 * Connects the application to KDE's Dolphin: it decides which applications the source serves, runs
 * readings and sets up observation, and it supplies the Dolphin settings and folder entries that a
 * reading consults. A reading passes the shared services, the local files object and the source's
 * memory to readDolphin inside one client batch, so what one reading learns is there for the next.
 * The files object caches nothing, so a changed setting or folder shows at the next call. Its
 * lookups return absent on failure instead of throwing file errors.
 */
#include "Dapplin/sources/qt/DolphinSource.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "Dapplin/sources/gtk3/WatchedWindowObservation.hpp"
#include "Dapplin/sources/qt/DolphinObservation.hpp"

namespace dapplin {
namespace {

// Folds ASCII letters only, so the result does not depend on the process's locale.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty file gives an empty string, not absent; listing() relies on this to tell an empty
// ".hidden" from an unreadable one.
std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Accepts absolute paths only: an unset, empty or relative value counts as absent, so callers go
// on to their default.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// Implements DolphinFiles over this process's file system and XDG folders.
class LocalDolphinFiles final : public DolphinFiles {
 public:
  std::optional<std::string> placesText() override {
    const auto data = dataHome();
    return data ? readText(*data + "/user-places.xbel") : std::nullopt;
  }

  std::optional<std::string> dolphinrcText() override {
    std::optional<std::string> config = environment("XDG_CONFIG_HOME");
    if (!config) {
      const auto home = environment("HOME");
      if (!home) return std::nullopt;
      config = *home + "/.config";
    }
    return readText(*config + "/dolphinrc");
  }

  std::optional<std::string> viewPropertiesText(const std::string& folder) override {
    const auto data = dataHome();
    const std::string kept = data ? *data + "/dolphin/view_properties" : std::string();
    const auto rc = dolphinrcText();
    if (rc && rc->find("GlobalViewProps=true") != std::string::npos) {
      return data ? readText(kept + "/global/.directory") : std::nullopt;
    }
    if (auto own = readText(folder == "/" ? "/.directory" : folder + "/.directory")) return own;
    // `folder` begins with "/", so no separator is added: /mnt/disc is looked up at
    // local/mnt/disc/.directory.
    return data ? readText(kept + "/local" + folder + "/.directory") : std::nullopt;
  }

  std::optional<FolderListing> listing(const std::string& folder) override {
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    FolderListing listing;
    // increment(error) reports failure through `error` and ends the loop, so the check after it
    // keeps a partial listing from passing as complete. The iterator itself leaves out "." and
    // "..".
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      listing.names.push_back(entry->path().filename().string());
    }
    if (error) return std::nullopt;
    // Looking for the name first separates a folder without the file, which is a normal listing,
    // from one whose file cannot be read.
    if (std::find(listing.names.begin(), listing.names.end(), ".hidden") != listing.names.end()) {
      listing.hiddenList = readText(folder == "/" ? "/.hidden" : folder + "/.hidden");
      // Unreadable, it leaves unknown which entries Dolphin hides.
      if (!listing.hiddenList) return std::nullopt;
    }
    return listing;
  }

 private:
  static std::optional<std::string> dataHome() {
    if (auto data = environment("XDG_DATA_HOME")) return data;
    const auto home = environment("HOME");
    if (!home) return std::nullopt;
    return *home + "/.local/share";
  }
};

}  // namespace

DolphinSource::DolphinSource(AtspiClient& client, WindowList& windowList, FileManagerFiles& files,
                             std::unique_ptr<DolphinFiles> dolphinFiles, ScreenPixels* pixels,
                             MainQueue& mainQueue)
    : client(client),
      windowList(windowList),
      files(files),
      dolphinFiles(std::move(dolphinFiles)),
      pixels(pixels),
      mainQueue(mainQueue) {}

bool DolphinSource::serves(const RunningApplication& application) const {
  if (!application.bundleIdentifier) return false;
  std::string_view identifier = *application.bundleIdentifier;
  // A desktop-file name counts like the window class.
  constexpr std::string_view kSuffix = ".desktop";
  // The strict comparison leaves a bare ".desktop" whole. "org.kde.dolphin.desktop" (23
  // characters) loses 8 and matches below.
  if (identifier.size() > kSuffix.size() && identifier.ends_with(kSuffix)) {
    identifier.remove_suffix(kSuffix.size());
  }
  return equalIgnoringCase(identifier, "dolphin") ||
         equalIgnoringCase(identifier, "org.kde.dolphin");
}

std::optional<FinderSnapshot> DolphinSource::read(std::int32_t pid, const Cancellation& request) {
  std::optional<FinderSnapshot> snapshot;
  // The lambda fills a local by reference, so this depends on batch() running it before returning.
  client.batch([&] {
    snapshot = readDolphin(DolphinReaderServices{client, windowList, files, *dolphinFiles, pixels},
                           pid, request, memory);
  });
  return snapshot;
}

std::unique_ptr<FileManagerObservation> DolphinSource::observe(std::int32_t /*pid*/,
                                                               ChangeHandler onChange) {
  // The handler is copied here and moved only in the next statement; in the other order this
  // observation would get a moved-from handler.
  auto events = std::make_unique<DolphinObservation>(client, mainQueue, onChange);
  return std::make_unique<WatchedWindowObservation>(windowList, std::move(events),
                                                    std::move(onChange));
}

std::unique_ptr<DolphinFiles> makeLocalDolphinFiles() {
  return std::make_unique<LocalDolphinFiles>();
}

}  // namespace dapplin
