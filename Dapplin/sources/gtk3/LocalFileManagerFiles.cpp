#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "Dapplin/platform/Path.hpp"
#include "Dapplin/platform/posix/UserFolders.hpp"

namespace dapplin {
namespace {

// Launchers beyond this many in one folder are not read; their folder's rows are then all
// in doubt.
constexpr std::size_t kMaxLaunchers = 64;
// Folders whose launchers are remembered; a reading needs one or two, so the memory is
// cleared, not grown, past this.
constexpr std::size_t kMaxListings = 16;

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// When a file last changed, as stat(2) tells; equal times mean an unchanged file.
using Stamp = std::pair<std::int64_t, std::int64_t>;

std::optional<Stamp> stampOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Stamp{info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
               info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec};
}

// The Name and every translated Name[...] of a desktop entry file; none when it is not one.
std::vector<std::string> namesOfDesktopEntry(const std::string& path) {
  std::vector<std::string> names;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    constexpr const char* kGroup = "Desktop Entry";
    gchar** keys = g_key_file_get_keys(file, kGroup, nullptr, nullptr);
    for (gchar** key = keys; key && *key; ++key) {
      const std::string_view name(*key);
      if (name != "Name" && name.rfind("Name[", 0) != 0) continue;
      if (gchar* value = g_key_file_get_string(file, kGroup, *key, nullptr)) {
        names.emplace_back(value);
        g_free(value);
      }
    }
    g_strfreev(keys);
  }
  g_key_file_free(file);
  return names;
}

// Implements FileManagerFiles using stat(2), the XDG user folders and the bookmarks file.
class LocalFileManagerFiles final : public FileManagerFiles {
 public:
  bool isFolder(const std::string& path) override {
    struct stat info;
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
  }

  std::optional<std::string> homeFolder() override {
    return dapplin::homeFolder(UserFoldersEnvironment::current());
  }

  std::vector<Place> userFolders() override {
    std::vector<Place> places;
    const auto home = homeFolder();
    for (const auto& folder : dapplin::userFolders(UserFoldersEnvironment::current())) {
      if (folder.path != home) places.push_back(Place{folder.title, folder.path});
    }
    return places;
  }

  std::optional<std::vector<std::string>> launcherTitles(const std::string& folder) override {
    const auto folderStamp = stampOf(folder);
    if (!folderStamp) return std::nullopt;
    std::lock_guard guard(lock);
    if (listings.size() >= kMaxListings && listings.count(folder) == 0) listings.clear();
    Listing& listing = listings[folder];
    if (!listing.stamp || *listing.stamp != *folderStamp) {
      listing = Listing{};
      if (!list(folder, listing)) {
        listings.erase(folder);
        return std::nullopt;
      }
      listing.stamp = folderStamp;
    }
    // A launcher edited in place leaves its folder's times alone.
    std::vector<std::string> titles;
    for (auto& launcher : listing.launchers) {
      const auto stamp = stampOf(launcher.path);
      if (stamp != launcher.stamp) {
        launcher.stamp = stamp;
        launcher.names = stamp ? namesOfDesktopEntry(launcher.path) : std::vector<std::string>{};
      }
      titles.insert(titles.end(), launcher.names.begin(), launcher.names.end());
    }
    if (listing.tooMany) return std::nullopt;
    return titles;
  }

  std::optional<std::string> bookmarksText() override {
    const auto config = configFolder(UserFoldersEnvironment::current());
    if (!config) return std::nullopt;
    std::ifstream in(*config + "/gtk-3.0/bookmarks");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  struct Launcher {
    std::string path;
    std::optional<Stamp> stamp;
    std::vector<std::string> names;
  };
  // What a folder held the last time it was listed, while its times stay the same.
  struct Listing {
    std::optional<Stamp> stamp;
    std::vector<Launcher> launchers;
    bool tooMany = false;
  };

  static bool list(const std::string& folder, Listing& listing) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (!endsWith(name, ".desktop")) continue;
      if (listing.launchers.size() == kMaxLaunchers) {
        listing.tooMany = true;
        break;
      }
      listing.launchers.push_back(Launcher{childPath(folder, name), std::nullopt, {}});
    }
    ::closedir(dir);
    return true;
  }

  std::mutex lock;  // readings may come from any thread
  std::map<std::string, Listing> listings;
};

}  // namespace

std::unique_ptr<FileManagerFiles> makeLocalFileManagerFiles() {
  return std::make_unique<LocalFileManagerFiles>();
}

}  // namespace dapplin
