#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "Dapplin/platform/simulated/SimulatedFavorites.hpp"
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"

namespace dapplin {

// A Finder window in column view over a real folder on disk, for the headless demo and for
// tests. It keeps three views of one model consistent: the element tree in a
// SimulatedAccessibility (the shape Finder's own tree has, so the reader reads it as it
// would read Finder), the window's entry in a SimulatedWindowList, and a picture of the
// window drawn with Cairo and Pango. The shared favourites list and Finder's section title
// go into a SimulatedFavorites.
//
// The columns show the folder's parent (with the folder selected), the folder (with its
// first subfolder selected) and that subfolder, scrolled sideways so the rightmost column
// is wholly visible. Items are read from disk once per column: names starting with "." are
// left out, symbolic links count as files, and the order is Finder's (case-insensitive,
// numbers by value); a package opens no column. The sidebar has a Favorites section and a Locations
// section.
//
// Threads: construction, changes and drawing happen on the main thread. A reading on
// another thread holds `holdForReading` for its whole duration, so it sees every change
// either wholly or not at all; a change waits for the reading in progress to finish.
class SimulatedFinder {
 public:
  // A folder shown in the sidebar.
  struct SidebarItem {
    std::string title;
    std::string path;  // absolute, without a trailing "/" (except "/")
  };

  struct Settings {
    std::string folder;  // absolute; the folder the window shows
    std::vector<SidebarItem> favorites;
    std::vector<SidebarItem> locations;
    Point origin{80, 60};  // the window's top-left corner, global screen points
    std::int32_t pid = 4242;
    std::int64_t windowNumber = 77;
    // Whether a folder is shown as a single item (an application or other bundle), which
    // neither opens in a column nor has a disclosure mark; absent: none is.
    std::function<bool(const std::string& path)> isPackage;
  };

  struct Item {
    std::string name;
    bool folder = false;
    bool package = false;  // a folder shown as one item
  };

  // One row of the sidebar: a section header, or a folder of the section above it.
  struct SidebarEntry {
    bool header = false;
    std::string title;
    std::string path;          // empty for a header
    bool urlOnElement = true;  // false: only the shared favourites list knows the folder
  };

  // One column of the browser: the items of `folder`, top to bottom.
  struct Column {
    std::string folder;
    std::vector<Item> items;
    std::optional<std::size_t> selected;
    std::size_t scrolledRows = 0;  // rows scrolled out of view at the top
  };

  // Geometry, in points.
  static constexpr double kWindowWidth = 1100;
  static constexpr double kWindowHeight = 640;
  static constexpr double kToolbarHeight = 52;
  static constexpr double kSidebarWidth = 180;
  static constexpr double kSplitterWidth = 1;
  static constexpr double kColumnWidth = 240;
  static constexpr double kRowHeight = 18;
  static constexpr double kListInset = 4;   // space above the first row of a column
  static constexpr double kNameInset = 33;  // where a column row's name starts
  static constexpr double kSidebarTop = 8;  // space above the first sidebar row
  static constexpr double kSidebarRowHeight = 18;
  static constexpr double kSidebarSectionGap = 10;  // space above the second section
  static constexpr double kSidebarTitleInset = 30;  // where a favourite's title starts
  static constexpr double kSidebarTitleHeight = 14;
  static constexpr double kSidebarTitleEnd = 8;  // space right of a favourite's title
  static constexpr const char* kFavoritesTitle = "Favorites";
  static constexpr const char* kLocationsTitle = "Locations";
  static constexpr const char* kFinderBundleIdentifier = "com.apple.finder";

  SimulatedFinder(SimulatedAccessibility& accessibility, SimulatedWindowList& windowList,
                  SimulatedFavorites& favorites, Settings settings);
  SimulatedFinder(const SimulatedFinder&) = delete;
  SimulatedFinder& operator=(const SimulatedFinder&) = delete;
  ~SimulatedFinder();

  // --- Changes, as the user makes them in Finder. Each updates the tree, the window-list
  // entry and the picture together and posts Finder's notifications.
  // Selects the item `name` of column `column` (0 at the left); a folder opens in a new
  // column after it. False, and nothing changes, when the column has no such item.
  bool select(std::size_t column, const std::string& name);
  // Scrolls column `column` by `rows` (down when positive), as far as it goes. False when
  // it cannot move that way.
  bool scroll(std::size_t column, long rows);
  // Moves the window's top-left corner to `origin`.
  void moveTo(Point origin);

  // --- The model.
  const std::vector<Column>& columns() const { return model; }
  // The column that lists the items of the folder the window was opened on.
  std::size_t folderColumn() const { return folderIndex; }
  std::int32_t pid() const { return settings.pid; }
  std::int64_t windowNumber() const { return settings.windowNumber; }
  Rect windowFrame() const;
  Rect sidebarFrame() const;
  Rect browserFrame() const;
  // The whole column, partly outside the browser when scrolled sideways.
  Rect columnFrame(std::size_t column) const;
  Rect rowFrame(std::size_t column, std::size_t row) const;
  const std::vector<SidebarEntry>& sidebar() const { return sidebarEntries; }
  // The rectangle of sidebar entry `index` (headers included), and of its title text.
  Rect sidebarRowFrame(std::size_t index) const;
  Rect sidebarTitleFrame(std::size_t index) const;
  // Counts changes; a reading made while it had one value shows that state of the window.
  // Main thread, or a thread that holds holdForReading.
  std::uint64_t generation() const { return changes; }

  // Hold while reading the tree from another thread.
  std::shared_lock<std::shared_mutex> holdForReading() const {
    return std::shared_lock<std::shared_mutex>(changing);
  }

  // Draws the window in global screen points (translate for an image of the window alone).
  // Main thread only.
  void draw(cairo_t* cairo) const;

  // The items of `folder` as Finder lists them; empty when it cannot be read.
  static std::vector<Item> listFolder(
      const std::string& folder,
      const std::function<bool(const std::string& path)>& isPackage = {});
  // Finder's order of names: case-insensitive, runs of digits by their value.
  static bool finderOrder(const std::string& a, const std::string& b);

 private:
  using NodeId = SimulatedAccessibility::NodeId;
  struct RowNodes {
    NodeId row = 0;
    NodeId icon = 0;
    NodeId text = 0;
  };
  struct ColumnNodes {
    NodeId scrollArea = 0;
    NodeId list = 0;
    std::optional<NodeId> scrollBar;
    std::vector<RowNodes> rows;
  };
  struct SidebarNodes {
    NodeId row = 0;
    NodeId cell = 0;
    NodeId icon = 0;  // 0 for a header
    NodeId title = 0;
  };

  std::size_t visibleRowCount() const;
  std::size_t maxScrolledRows(std::size_t column) const;
  double sidewaysOffset() const;
  void openColumn(const std::string& folder);
  void scrollToSelection(Column& column) const;
  void buildTree();
  void buildColumn(std::size_t column);
  void updateBrowserChildren();
  void placeAll();
  void placeColumn(std::size_t column);
  void updateWindowList();
  void buildSidebar();
  void placeSidebar();

  SimulatedAccessibility& ax;
  SimulatedWindowList& windows;
  SimulatedFavorites& favoritesList;
  Settings settings;
  std::vector<Column> model;
  std::size_t folderIndex = 0;
  std::uint64_t changes = 0;
  mutable std::shared_mutex changing;

  NodeId application = 0;
  NodeId window = 0;
  NodeId toolbar = 0;
  NodeId split = 0;
  NodeId sidebarArea = 0;
  NodeId outline = 0;
  NodeId splitter = 0;
  NodeId pane = 0;
  NodeId browser = 0;
  std::vector<SidebarEntry> sidebarEntries;  // top to bottom
  std::vector<SidebarNodes> sidebarNodes;    // one per entry
  std::vector<ColumnNodes> columnNodes;
};

}  // namespace dapplin
