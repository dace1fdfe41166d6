#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/FileManagerFiles.hpp"
#include "Dapplin/sources/gtk3/ListViewProfile.hpp"

namespace dapplin {

// The services a reading of a GTK3 file manager uses; they outlive every reading.
struct AtspiReaderServices {
  AtspiClient& client;
  WindowList& windowList;
  FileManagerFiles& files;
};

// Bounds that keep a reading's cost independent of the window's contents.
inline constexpr std::size_t kMaxApplications = 64;       // applications asked for their pid
inline constexpr int kMaxFrames = 16;                     // frames of one application
inline constexpr std::size_t kMaxSearchedElements = 220;  // elements examined below the frame
inline constexpr int kMaxSearchChildren = 40;             // children taken from one element
inline constexpr int kMaxColumnHeaders = 16;
inline constexpr int kMaxListRows = 180;         // rows read from the list
inline constexpr int kMaxSidebarChildren = 160;  // cells read from the sidebar
// Toolkits place objects that have no place on screen here.
inline constexpr double kNowhere = -2147483648.0;
// A table is the sidebar when it ends left of the first list, or reaches at most this many
// pixels into it.
inline constexpr double kSidebarOverlap = 2;

// Where a reading's observed elements stand, by which Gtk3Observation tells what an event
// concerns: the frame, the application, then the lists (two in a split view), and after them
// the scroll bars beside the lists, the sidebar and the path bars. A reading of a window that
// shows no list observes the frame and the application alone.
inline constexpr std::size_t kObservedFrame = 0;
inline constexpr std::size_t kObservedApplication = 1;
inline constexpr std::size_t kObservedFirstList = 2;

// The file manager's text size: the height of one line of a name in its ordinary font (the
// GTK default, a 10-point sans at 96 dpi, shows lines 17 pixels high), within which a line
// counts as ordinary, and the smallest and largest text scales told apart.
inline constexpr double kOrdinaryTextLineHeight = 17;
inline constexpr double kSameTextSize = 0.2;
inline constexpr double kSmallestTextScale = 0.5;
inline constexpr double kLargestTextScale = 4;

// How much larger than ordinary a window's text is, from the height of one line of its text
// (in the window's own pixels): 1 within kSameTextSize of the ordinary height, else the
// ratio to the nearest quarter, kept within the smallest and largest scale. 1 when no line
// was measured.
double textScale(std::optional<double> lineHeight);

// One list of a window (a split view shows two, side by side) and where its folder is told.
struct ListPane {
  ElementHandle list;
  bool tree = false;  // a tree table, whose rows may show expanded folders' entries
  std::optional<ElementHandle> locationEntry;  // when the profile reads the location text
  std::optional<ElementHandle> pathBar;
  std::vector<ElementHandle> scrollBars;  // beside the list
  // The window's one location tells the folder of whichever list has the focus: this
  // list's rows are read only while it has it.
  bool whileFocused = false;
};

// Where a GTK3 file manager's window keeps what a reading reads, as a search below its frame
// found it. Kept from one reading to the next of the same window, it spares the search
// (most of a reading's requests) while the frame stays active and the lists showing.
struct ListViewLayout {
  std::int32_t pid = 0;
  const ListViewProfile* profile = nullptr;
  ElementHandle application;
  ElementHandle frame;
  std::vector<ListPane> panes;  // none while the window shows no list (icons, no folder)
  std::optional<ElementHandle> sidebar;
};

// Reads the active frame of process `pid` when it is one of the profiles' file managers:
// the visible folder rows of its list view (the name column's cells), then the sidebar's
// folders, each marked selected when its table has the row selected (a failed request for
// the selected rows leaves them unselected), and the elements whose events tell that the
// reading went stale (in the order of kObservedFrame and the others below it). A
// window that shows no list (an icon view) gives a reading without rows that observes the
// frame and the application, and one whose folder cannot be told (Trash, a network place,
// a location being edited) a reading of the sidebar alone, so that the list's coming back
// is noticed. Absent when the process has no active frame, the window is not in the window
// list, any request that the reading depends on fails (the application quit or hangs), or
// `request` is found cancelled. With
// `remembered`, the layout of the last reading is used when it still holds, and the layout
// of this one is kept there (emptied when there is no reading). Rows are in screen pixels:
// a window whose toolkit is scaled (its extents match the window list only multiplied by a
// whole factor) has its rows multiplied alike, and the reading's scale is that factor times
// the text scale of the first name or sidebar title whose text tells its height. Reader
// queue.
std::optional<FinderSnapshot> readListView(const AtspiReaderServices& services,
                                           const std::vector<ListViewProfile>& profiles,
                                           std::int32_t pid, const Cancellation& request,
                                           std::optional<ListViewLayout>* remembered = nullptr);

// The frame of `application` in front (ACTIVE): two windows of a GTK file manager are two
// frames of one process. Absent when none of its first kMaxFrames frames is active.
std::optional<ElementHandle> activeFrame(AtspiClient& client, const ElementHandle& application);

// Whether a name as a list shows it can stand for a file of that name: a name that the
// toolkit had to mend (bytes that are not UTF-8 are shown as U+FFFD) or that holds a "/"
// names no entry, and a folder's own entry names are never shown.
bool couldBeFileName(const std::string& name);

// The folder that a GTK path bar shows: `names` are its toggle buttons in child order (the
// deepest first), `checked` the index of the one pressed (the folder shown). The last button
// is the root: "/" or an icon without a name for the file system, the home folder's name or
// one of `homeTitles` for the home folder. Absent when the root is neither.
std::optional<std::string> folderFromPathBar(const std::vector<std::string>& names,
                                             std::size_t checked, const std::string& home,
                                             const std::vector<std::string>& homeTitles);

// The folders a GTK3 sidebar may list, in the order it lists them: the home folder, the
// user folders (all, or only the desktop), then the bookmarks. Only folders are kept.
std::vector<FileManagerFiles::Place> sidebarPlaces(FileManagerFiles& files,
                                                   const ListViewProfile& profile);

// The bookmarks of a GTK bookmarks file: "URI [label]" per line, file URIs only, titled by
// the label or else the folder's name.
std::vector<FileManagerFiles::Place> parseBookmarks(const std::string& text);

}  // namespace dapplin
