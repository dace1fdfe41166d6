/*
 * Finds the user's home, cache and configuration folders and the well-known folders such as
 * Desktop and Downloads. The environment is captured once as a value and passed to every lookup,
 * so the results depend on that value and the disk, not on later changes to the variables. The
 * cache and configuration folders fall back to names below the home, which itself falls back to
 * the password database. The folder list combines the home, user-dirs.dirs and default names,
 * keeping only folders that exist.
 */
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

#include "Dapplin/platform/Path.hpp"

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
  // sysconf gives -1 when the system states no limit; the size is only a first guess, doubled
  // below while the entry does not fit.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // A user without an entry and a failed lookup both leave found null.
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

// The XDG base folder named by `value` when it is absolute, else `name` below the home.
std::optional<std::string> baseFolder(const std::optional<std::string>& value, const char* name,
                                      const UserFoldersEnvironment& environment) {
  // A relative value is ignored as if unset, so it never resolves against the working directory.
  if (value && isAbsolutePath(*value)) return lexicallyNormal(*value);
  const auto home = homeFolder(environment);
  if (!home) return std::nullopt;
  return childPath(*home, name);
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
    // "$HOME/Musik" with the home /home/ada becomes /home/ada/Musik: the five characters of $HOME
    // are replaced and the rest is kept.
    if (value.rfind("$HOME", 0) == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    // When a key appears twice, the later line wins.
    folders[key] = lexicallyNormal(value);
  }
  return folders;
}

}  // namespace

UserFoldersEnvironment UserFoldersEnvironment::current() {
  // The password lookup is handed over as a function, so it runs only when HOME turns out to be
  // unusable.
  return UserFoldersEnvironment{environmentValue("HOME"), environmentValue("XDG_CONFIG_HOME"),
                                environmentValue("XDG_CACHE_HOME"), passwordDatabaseHome};
}

std::optional<std::string> homeFolder(const UserFoldersEnvironment& environment) {
  std::optional<std::string> home = environment.home;
  // A relative or missing HOME counts as none; the password database's answer must pass the same
  // test.
  if (!(home && isAbsolutePath(*home)) && environment.passwordHome) {
    home = environment.passwordHome();
  }
  if (!(home && isAbsolutePath(*home))) return std::nullopt;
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
  if (isFolder(home)) folders.push_back(UserFolder{lastComponent(home), home});
  // configFolder has a value here, because it comes back empty only without a home, and one was
  // found above. A missing file gives an empty map, hence the default names.
  const auto named = readUserDirs(childPath(*configFolder(environment), "user-dirs.dirs"), home);
  for (const auto& folder : kXdgFolders) {
    const auto found = named.find(folder.key);
    const std::string path =
        found != named.end() ? found->second : childPath(home, folder.defaultName);
    // A key set to plain $HOME is how user-dirs.dirs marks a folder as not used; skipping it also
    // keeps the home from being listed twice.
    if (path == home || !isFolder(path)) continue;
    folders.push_back(UserFolder{lastComponent(path), path});
  }
  return folders;
}

}  // namespace dapplin
