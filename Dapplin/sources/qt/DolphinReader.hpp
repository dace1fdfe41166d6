#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/ScreenPixels.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/FileManagerFiles.hpp"

namespace dapplin {

// A folder's entries as Dolphin lists them: every name, hidden ones included, and the text of
// the folder's ".hidden" file (names Dolphin hides, one a line) when it has one.
struct FolderListing {
  std::vector<std::string> names;
  std::optional<std::string> hiddenList;
};

// Dolphin's own settings files that a reading consults. Any thread.
class DolphinFiles {
 public:
  DolphinFiles() = default;
  DolphinFiles(const DolphinFiles&) = delete;
  DolphinFiles& operator=(const DolphinFiles&) = delete;
  virtual ~DolphinFiles() = default;

  // The text of the Places panel's file (~/.local/share/user-places.xbel), of dolphinrc
  // (~/.config/dolphinrc), and of the view properties that apply to `folder` (the global ones
  // unless dolphinrc turns them off); absent when there is none or it cannot be read.
  virtual std::optional<std::string> placesText() = 0;
  virtual std::optional<std::string> dolphinrcText() = 0;
  virtual std::optional<std::string> viewPropertiesText(const std::string& folder) = 0;
  // The entries of `folder` (absolute); absent when it or its ".hidden" file cannot be read.
  virtual std::optional<FolderListing> listing(const std::string& folder) = 0;
};

// The services a reading of Dolphin uses; they outlive every reading. Without `pixels`
// (no X11 screen to read) only view properties tell where the Name column ends.
struct DolphinReaderServices {
  AtspiClient& client;
  WindowList& windowList;
  FileManagerFiles& files;
  DolphinFiles& dolphinFiles;
  ScreenPixels* pixels = nullptr;
};

// The elements a search below the frame found, kept while they still stand where they were.
struct DolphinLayout {
  ElementHandle frame;
  struct View {
    ElementHandle table;
    ElementHandle holder;  // the table's parent, SHOWING only while its tab is shown
    Rect box;              // the table's extents when found
    // The filter bar of the table's view (SHOWING while a filter may hide entries); absent
    // when the search found none.
    std::optional<ElementHandle> filterBar;
  };
  std::vector<View> views;                // showing tables, in search order
  std::vector<ElementHandle> navigators;  // showing URL navigators
  std::optional<ElementHandle> places;    // the Places panel's list
};

// What one reading learns that the next one uses, per process: the header's height (the
// table exposes none; row 0 starts below it while the view is at its top), and the layout.
struct DolphinMemory {
  std::int32_t pid = 0;
  int headerHeight = 0;  // 0: not seen yet
  std::optional<DolphinLayout> layout;
};

// Where a reading's observed elements stand: the frame, the application, then the tables
// (one per view of a split view, in search order), then the Places list when shown, then the
// path buttons of the navigators read.
inline constexpr std::size_t kDolphinObservedFrame = 0;
inline constexpr std::size_t kDolphinObservedApplication = 1;
inline constexpr std::size_t kDolphinObservedFirstTable = 2;

// Reads the active frame of Dolphin process `pid` in its details view: the Places panel's
// folders, then per view of the shown tab (two in a split view) the folder rows on screen,
// each with the Name column (which the tree does not expose: found with
// nameColumnEndFromHeader over the header as the screen shows it, or from the view
// properties), selected rows marked. A view whose folder or Name column cannot be told, or that
// is not the details view, gives no rows, so that no label lands on another column; so does a
// view whose rows may not all be its folder's own: its table does not hold exactly as many rows
// as Dolphin shows entries of the folder (a folder expanded in place adds its entries as rows),
// or its filter bar is shown or was not found. Absent when
// the process has no active frame, the window is not in the window list, a request the reading
// depends on fails, or `request` is found cancelled. Reader queue.
std::optional<FinderSnapshot> readDolphin(const DolphinReaderServices& services, std::int32_t pid,
                                          const Cancellation& request, DolphinMemory& memory);

// How many entries of `listing` Dolphin shows for its folder under `viewProperties` (the
// folder's view-properties text): all of them while its [Settings] HiddenFilesShown is true,
// else those whose name neither starts with "." nor is a line of the ".hidden" file. Absent
// when the folder has hidden entries and the view properties do not tell whether Dolphin shows
// them (no file, or a value that is no boolean).
std::optional<std::size_t> shownEntryCount(const FolderListing& listing,
                                           const std::optional<std::string>& viewProperties);

// One place of Dolphin's Places file: its title and folder, in the file's order. Only local
// folders (file: URLs) that are not hidden.
std::vector<FileManagerFiles::Place> parseDolphinPlaces(const std::string& xbel);

// The folder that Dolphin's URL navigator shows: `buttons` are its path buttons' names after
// its "Edit mode" check box, in child order. The first is "/" or the title of a place of
// `places` (a button drops the title's "&", which Qt takes for a shortcut mark); the others are
// folder names below it. When several places have that title, the Places panel's selected one
// (`selectedPlace`), which Dolphin selects for the place it shows, decides. Absent when the first
// button is no place, or one of several that the panel does not tell apart.
std::optional<std::string> folderFromNavigator(const std::vector<std::string>& buttons,
                                               const std::vector<FileManagerFiles::Place>& places,
                                               const std::optional<std::string>& selectedPlace);

// A title as Qt shows it on a button: "&" marks a shortcut and is dropped, "&&" is one "&".
std::string withoutMnemonics(std::string_view title);

}  // namespace dapplin
