#include "Dapplin/platform/posix/UserFolders.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>

namespace dapplin {
namespace {

struct XdgFolder {
  const char* key;
  const char* defaultName;
};

constexpr std::array<XdgFolder, 6> kXdgFolders{{{"XDG_DESKTOP_DIR", "Desktop"},
                                                {"XDG_DOCUMENTS_DIR", "Documents"},
                                                {"XDG_DOWNLOAD_DIR", "Downloads"},
                                                {"XDG_MUSIC_DIR", "Music"},
                                                {"XDG_PICTURES_DIR", "Pictures"},
                                                {"XDG_VIDEOS_DIR", "Videos"}}};

std::optional<std::string> absolute(const char* value) {
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The lines KEY="VALUE" of user-dirs.dirs, VALUE either absolute or starting with $HOME.
std::map<std::string, std::string> readUserDirs(const std::string& file, const std::string& home) {
  std::map<std::string, std::string> folders;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    folders[key] = withoutTrailingSlash(value);
  }
  return folders;
}

}  // namespace

UserFoldersEnvironment UserFoldersEnvironment::current() {
  return UserFoldersEnvironment{absolute(std::getenv("HOME")),
                                absolute(std::getenv("XDG_CONFIG_HOME"))};
}

std::vector<UserFolder> userFolders(const UserFoldersEnvironment& environment) {
  std::vector<UserFolder> folders;
  if (!environment.home) return folders;
  const std::string home = withoutTrailingSlash(*environment.home);
  if (isFolder(home)) {
    const auto slash = home.find_last_of('/');
    folders.push_back(UserFolder{home == "/" ? "/" : home.substr(slash + 1), home});
  }
  const std::string config =
      environment.xdgConfigHome ? *environment.xdgConfigHome : home + "/.config";
  const auto named = readUserDirs(config + "/user-dirs.dirs", home);
  for (const auto& folder : kXdgFolders) {
    const auto found = named.find(folder.key);
    const std::string path = found != named.end() ? found->second : home + "/" + folder.defaultName;
    if (path == home || !isFolder(path)) continue;
    folders.push_back(UserFolder{path.substr(path.find_last_of('/') + 1), path});
  }
  return folders;
}

}  // namespace dapplin
