/*
 * Answers questions about the local disk: whether a path is a folder, where the home and user
 * folders are, and what the GTK bookmarks file holds. The class keeps no state of its own.
 */
#include "Dapplin/platform/atspi/LocalFileManagerFiles.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Dapplin/platform/posix/UserFolders.hpp"

namespace dapplin {
namespace {

// Implements FileManagerFiles using stat(2), the XDG user folders and the bookmarks file.
class LocalFileManagerFiles final : public FileManagerFiles {
 public:
  bool isFolder(const std::string& path) override {
    struct stat info;
    // stat follows symbolic links, so a link to a folder counts. A relative path is refused, as it
    // would depend on the working directory.
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
  }

  std::optional<std::string> homeFolder() override {
    auto home = UserFoldersEnvironment::current().home;
    // Trailing slashes go, so "/home/me/" becomes "/home/me", while a lone "/" stays.
    if (!home) return std::nullopt;
    while (home->size() > 1 && home->back() == '/') home->pop_back();
    return home;
  }

  std::vector<Place> userFolders() override {
    std::vector<Place> places;
    const auto home = homeFolder();
    for (const auto& folder : dapplin::userFolders(UserFoldersEnvironment::current())) {
      // A user folder set to the home folder itself counts as turned off under XDG, so it is left
      // out.
      if (folder.path != home) places.push_back(Place{folder.title, folder.path});
    }
    return places;
  }

  std::optional<std::string> bookmarksText() override {
    const auto environment = UserFoldersEnvironment::current();
    std::string config;
    if (environment.xdgConfigHome) {
      config = *environment.xdgConfigHome;
    } else if (environment.home) {
      config = *environment.home + "/.config";
    } else {
      return std::nullopt;
    }
    std::ifstream in(config + "/gtk-3.0/bookmarks");
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file gives an empty string, not nullopt.
    text << in.rdbuf();
    return text.str();
  }
};

}  // namespace

std::unique_ptr<FileManagerFiles> makeLocalFileManagerFiles() {
  return std::make_unique<LocalFileManagerFiles>();
}

}  // namespace dapplin
