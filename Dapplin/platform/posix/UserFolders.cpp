#include "Dapplin/platform/posix/UserFolders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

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

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwordDatabaseHome() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

bool isAbsolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

// An absolute path in its plain spelling: no empty, "." or ".." components and no trailing
// "/". Worked out on the letters alone, as the shell's `cd -L` does: the folders that hold
// the cache and the settings refuse such components (a "." or ".." could lead anywhere), so
// "$HOME/./.cache" and "/home/u/../u/.cache" must reach them spelled plainly.
std::string lexicallyNormal(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) components.pop_back();  // ".." of the root is the root
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  std::string normal;
  for (const auto& component : components) normal += "/" + component;
  return normal.empty() ? "/" : normal;
}

std::string below(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The XDG base folder named by `value` when it is absolute, else `name` below the home.
std::optional<std::string> baseFolder(const std::optional<std::string>& value, const char* name,
                                      const UserFoldersEnvironment& environment) {
  if (isAbsolute(value)) return lexicallyNormal(*value);
  const auto home = homeFolder(environment);
  if (!home) return std::nullopt;
  return below(*home, name);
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
    folders[key] = lexicallyNormal(value);
  }
  return folders;
}

}  // namespace

UserFoldersEnvironment UserFoldersEnvironment::current() {
  return UserFoldersEnvironment{environmentValue("HOME"), environmentValue("XDG_CONFIG_HOME"),
                                environmentValue("XDG_CACHE_HOME"), passwordDatabaseHome};
}

std::optional<std::string> homeFolder(const UserFoldersEnvironment& environment) {
  std::optional<std::string> home = environment.home;
  if (!isAbsolute(home) && environment.passwordHome) home = environment.passwordHome();
  if (!isAbsolute(home)) return std::nullopt;
  return lexicallyNormal(*home);
}

std::optional<std::string> cacheFolder(const UserFoldersEnvironment& environment) {
  return baseFolder(environment.xdgCacheHome, ".cache", environment);
}

std::optional<std::string> configFolder(const UserFoldersEnvironment& environment) {
  return baseFolder(environment.xdgConfigHome, ".config", environment);
}

std::vector<UserFolder> userFolders(const UserFoldersEnvironment& environment) {
  std::vector<UserFolder> folders;
  const auto homeOrNone = homeFolder(environment);
  if (!homeOrNone) return folders;
  const std::string& home = *homeOrNone;
  if (isFolder(home)) {
    const auto slash = home.find_last_of('/');
    folders.push_back(UserFolder{home == "/" ? "/" : home.substr(slash + 1), home});
  }
  const auto named = readUserDirs(below(*configFolder(environment), "user-dirs.dirs"), home);
  for (const auto& folder : kXdgFolders) {
    const auto found = named.find(folder.key);
    const std::string path = found != named.end() ? found->second : below(home, folder.defaultName);
    if (path == home || !isFolder(path)) continue;
    folders.push_back(UserFolder{path.substr(path.find_last_of('/') + 1), path});
  }
  return folders;
}

}  // namespace dapplin
