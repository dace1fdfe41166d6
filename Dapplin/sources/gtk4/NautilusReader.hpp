#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListReader.hpp"

namespace dapplin {

// Nautilus 43 (GTK 4) names itself so on the accessibility bus.
inline constexpr const char* kNautilusApplicationName = "org.gnome.Nautilus";

// Bounds that keep a reading's cost independent of the window's contents.
inline constexpr std::size_t kMaxNautilusSearched = 200;  // elements examined below the frame
inline constexpr int kMaxNautilusChildren = 40;           // children taken from one element
inline constexpr int kMaxNautilusTabs = 32;
inline constexpr int kMaxNautilusShownRows = 120;  // rows read from the list
inline constexpr int kMaxNautilusPlaces = 64;      // sidebar items
// GTK 4 list rows stand apart by their own height and this much more under Adwaita; only the
// first guess of a list's pitch, which the walk over the shown rows corrects.
inline constexpr double kNautilusRowSpacing = 8;
// A window's shadow margins are at most this wide: a window list entry wider than the frame
// by more is another window.
inline constexpr double kMaxShadowMargin = 200;
// The list's left margin, always exported, where the shown tab's list answers a point
// lookup with itself (a hidden tab's answers nothing).
inline constexpr double kListMarginProbe = 5;

// Where a reading's observed elements stand, by which NautilusObservation tells what an
// event concerns: the frame, the application, the shown tab's list, the vertical range that
// scrolls it (polled: Nautilus tells of no scrolling), the sidebar. An element not found is a
// null handle.
inline constexpr std::size_t kNautilusObservedFrame = 0;
inline constexpr std::size_t kNautilusObservedApplication = 1;
inline constexpr std::size_t kNautilusObservedList = 2;
inline constexpr std::size_t kNautilusObservedRange = 3;
inline constexpr std::size_t kNautilusObservedSidebar = 4;
inline constexpr std::size_t kNautilusObservedCount = 5;

// Where a Nautilus window keeps what a reading reads, as a search below its frame found it,
// and what readings learned of it. Kept from one reading to the next of the same window: the
// search is most of a first reading's requests.
struct NautilusLayout {
  struct View {
    ElementHandle view;   // the tab's tree table
    ElementHandle list;   // its list of rows (the tree table's second child)
    ElementHandle range;  // the vertical scroll bar's range; null when none was found
  };
  // A sidebar item as first read: its folder (none for Starred, Trash, networks), title and
  // where its title stands inside it.
  struct Place {
    ElementHandle item;
    std::optional<std::string> path;
    std::string title;
    std::optional<Rect> titleOffset;  // relative to the item's origin
  };

  std::int32_t pid = 0;
  ElementHandle application;
  ElementHandle frame;
  std::vector<ElementHandle> tabs;           // the tab bar's tabs, in tab order
  std::vector<View> views;                   // one per tab, in the same order
  std::optional<ElementHandle> sidebar;      // the places' list box
  std::optional<ElementHandle> sidebarArea;  // the part of the window showing it
  std::size_t shown = 0;                     // the shown tab's view
  // Learned by readings: the list's first shown child and the rows' pitch, and the places.
  int firstShownChild = 0;
  std::optional<double> pitch;
  std::vector<Place> places;
};

// Where the window's own coordinates (GTK 4's only ones on X11) start on screen, from the
// window list's bounds of its client window and the frame's size: past the shadow that
// _GTK_FRAME_EXTENTS declares (left, top), or when it declares none, by half the difference
// in size (a window manager that does not let GTK draw shadows leaves an even margin, if
// any). Absent when the frame cannot be the window's content.
std::optional<Point> nautilusWindowOrigin(const Rect& bounds,
                                          const std::optional<WindowInsets>& frameExtents,
                                          const Rect& frame);

// Reads the active frame of process `pid` when it is Nautilus's: the shown tab's folder rows
// that the list view shows now (the name column's cells), then the sidebar's folders, each
// marked selected as Nautilus shows it, in screen coordinates; and the elements whose events
// or values tell that the reading went stale (kNautilusObservedFrame and the others). A tab
// that shows no list (the grid view, a place that is no folder) gives a reading of the
// sidebar alone. Absent when the process has no active frame, its window is not in the window
// list, a request that the reading depends on fails (Nautilus quit, or hangs: each request
// gives up after kAtspiRequestTimeout, and the reading gives up with the first that did), or
// `request` is found cancelled. With `remembered`, the layout of the last reading is used
// when it still holds, and this reading's is kept there (emptied when there is no reading).
// Reader queue.
std::optional<FinderSnapshot> readNautilus(const AtspiReaderServices& services, std::int32_t pid,
                                           const Cancellation& request,
                                           std::optional<NautilusLayout>* remembered = nullptr);

}  // namespace dapplin
