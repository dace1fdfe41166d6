#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dapplin {

// What a Linux file-manager source asks of the file system and the user's settings: which
// paths are folders (a file manager's column texts are translated, optional or missing, so
// the file system decides), the user's own folders and the GTK bookmarks file that the
// sidebars list. LocalFileManagerFiles reads the real ones; tests hold them in memory.
// Any thread.
class FileManagerFiles {
 public:
  // One folder a sidebar may show: its title there and its path.
  struct Place {
    std::string title;
    std::string path;  // absolute, without a trailing "/"
  };

  FileManagerFiles() = default;
  FileManagerFiles(const FileManagerFiles&) = delete;
  FileManagerFiles& operator=(const FileManagerFiles&) = delete;
  virtual ~FileManagerFiles() = default;

  // Whether `path` (absolute) is a folder, following symbolic links.
  virtual bool isFolder(const std::string& path) = 0;

  // The home folder, absolute, without a trailing "/"; absent when unknown.
  virtual std::optional<std::string> homeFolder() = 0;

  // The XDG user folders (Desktop, Documents, ...) that exist, in that order, titled by
  // their names; the home folder is not among them.
  virtual std::vector<Place> userFolders() = 0;

  // The titles under which a file manager may show the launchers in `folder` (absolute) in
  // place of their file names: the Name of each desktop entry ("*.desktop") there, in every
  // language. A row showing one of them may be a launcher, not the folder of that name.
  // Absent when the folder cannot be listed.
  virtual std::optional<std::vector<std::string>> launcherTitles(const std::string& folder) = 0;

  // The text of the GTK bookmarks file (~/.config/gtk-3.0/bookmarks); absent when there is
  // none or it cannot be read.
  virtual std::optional<std::string> bookmarksText() = 0;
};

}  // namespace dapplin
