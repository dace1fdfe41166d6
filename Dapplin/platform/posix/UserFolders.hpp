#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dapplin {

// Where the user's folders are, by one set of rules: the home folder, the base folders for
// caches and for settings, and the user's own folders as the desktop names them: the home
// folder and the XDG user folders (Desktop, Documents, Downloads, Music, Pictures, Videos),
// which a file manager's sidebar lists as favourites. The XDG folders come from
// user-dirs.dirs in the configuration folder, with the usual names under the home folder
// where it names none.
struct UserFolder {
  std::string title;  // what the sidebar shows: the folder's name
  std::string path;   // absolute, without a trailing "/"
};

// What the folders depend on, as given (a value may be empty or relative), so that tests
// can choose them.
struct UserFoldersEnvironment {
  std::optional<std::string> home;           // $HOME
  std::optional<std::string> xdgConfigHome;  // $XDG_CONFIG_HOME
  std::optional<std::string> xdgCacheHome;   // $XDG_CACHE_HOME
  // The home folder in the password database; asked only when $HOME does not do.
  std::function<std::optional<std::string>()> passwordHome;
  // This process's environment and password entry.
  static UserFoldersEnvironment current();
};

// The one set of rules for every folder below. Each result is absolute and spelled plainly:
// no trailing "/" (except "/" itself), no empty, "." or ".." components (resolved on the
// letters, "a/b/.." being "a"); absent when no absolute home can be found.
// The home: $HOME when absolute, else the password database's home when absolute.
std::optional<std::string> homeFolder(const UserFoldersEnvironment& environment);
// $XDG_CACHE_HOME when absolute, else the home's ".cache". An empty or relative value is
// invalid and ignored, as the base-directory rules say; the home is not needed then.
std::optional<std::string> cacheFolder(const UserFoldersEnvironment& environment);
// $XDG_CONFIG_HOME when absolute, else the home's ".config"; the same rules.
std::optional<std::string> configFolder(const UserFoldersEnvironment& environment);

// The home folder first, then the XDG user folders in the order above, each only when it
// exists as a folder and is not the home folder itself (which is how a folder is switched
// off). Empty without a home; user-dirs.dirs is read from configFolder.
std::vector<UserFolder> userFolders(const UserFoldersEnvironment& environment);

}  // namespace dapplin
