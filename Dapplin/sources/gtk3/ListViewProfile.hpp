#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dapplin {

// What sets one GTK3 file manager's list view apart from the others; everything else is
// common to the toolkit family and lives in the reader.
struct ListViewProfile {
  // The accessible application's name on the bus ("thunar").
  std::string applicationName;
  // The identifiers under which the workspace may report the application (window class,
  // desktop-file name, executable name), compared without regard to case.
  std::vector<std::string> identifiers;
  // Whether the location entry's text gives the folder (it may be hidden and still hold it);
  // the path bar is read when it does not.
  bool locationText = true;
  // The sidebar table's column that holds the items.
  int sidebarColumn = 0;
  // In a sidebar row, the index of the child cell that holds an item's title (section
  // headers keep theirs elsewhere, so they never match).
  int sidebarTitleChild = 0;
  // Whether the sidebar lists every XDG user folder, or only the desktop folder.
  bool sidebarListsUserFolders = false;
  // Titles under which the sidebar shows the home folder besides the folder's own name.
  std::vector<std::string> homeTitles;
  // What the window's title adds after the name of the folder shown (" - Thunar"), and the
  // names it gives the root folder in place of "/".
  std::string titleSuffix;
  std::vector<std::string> rootTitles;
};

// Thunar 4.18 (details view), Caja 1.26 and Nemo 5.6 (list views).
const std::vector<ListViewProfile>& gtk3ListViewProfiles();

// The profile whose identifiers include `identifier` (any case); null when none does.
const ListViewProfile* profileForIdentifier(const std::vector<ListViewProfile>& profiles,
                                            std::string_view identifier);
// The profile of the accessible application named `name` (any case); null when none is.
const ListViewProfile* profileForApplicationName(const std::vector<ListViewProfile>& profiles,
                                                 std::string_view name);

}  // namespace dapplin
