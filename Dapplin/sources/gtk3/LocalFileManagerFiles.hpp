#pragma once

#include <memory>

#include "Dapplin/sources/gtk3/FileManagerFiles.hpp"

namespace dapplin {

// FileManagerFiles over this process's file system and environment ($HOME,
// $XDG_CONFIG_HOME, user-dirs.dirs, gtk-3.0/bookmarks).
std::unique_ptr<FileManagerFiles> makeLocalFileManagerFiles();

}  // namespace dapplin
