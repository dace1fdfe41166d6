#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dapplin {

// The user's own folders as the desktop names them: the home folder and the XDG user
// folders (Desktop, Documents, Downloads, Music, Pictures, Videos), which a file manager's
// sidebar lists as favourites. The XDG folders come from user-dirs.dirs in the
// configuration folder, with the usual names under the home folder where it names none.
struct UserFolder {
  std::string title;  // what the sidebar shows: the folder's name
  std::string path;   // absolute, without a trailing "/"
};

struct UserFoldersEnvironment {
  std::optional<std::string> home;           // $HOME
  std::optional<std::string> xdgConfigHome;  // $XDG_CONFIG_HOME
  // This process's environment.
  static UserFoldersEnvironment current();
};

// The home folder first, then the XDG user folders in the order above, each only when it
// exists as a folder and is not the home folder itself (which is how a folder is switched
// off). Empty without an absolute home.
std::vector<UserFolder> userFolders(const UserFoldersEnvironment& environment);

}  // namespace dapplin
