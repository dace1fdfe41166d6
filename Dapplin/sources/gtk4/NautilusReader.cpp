#include "Dapplin/sources/gtk4/NautilusReader.hpp"

#include <algorithm>
#include <cmath>

#include "Dapplin/platform/Path.hpp"

namespace dapplin {
namespace {

bool has(const std::optional<AtspiStates>& states, AtspiState state) {
  return states && states->has(state);
}

Rect offsetBy(const Rect& rect, Point origin) {
  return Rect{rect.x + origin.x, rect.y + origin.y, rect.width, rect.height};
}

Point centreOf(const Rect& rect) { return Point{rect.midX(), rect.midY()}; }

bool hasSize(const std::optional<Rect>& rect) {
  return rect && rect->width > 0 && rect->height > 0;
}

std::optional<ElementHandle> findApplication(AtspiClient& client, std::int32_t pid) {
  const auto applications = client.applications();
  const std::size_t count = std::min(applications.size(), kMaxApplications);
  for (std::size_t i = 0; i < count; ++i) {
    if (client.processId(applications[i]) != pid) continue;
    if (client.name(applications[i]) != kNautilusApplicationName) return std::nullopt;
    return applications[i];
  }
  return std::nullopt;
}

// Roles whose children hold nothing a reading needs. Rows, cells and list items are entered
// only by name (the sidebar's list box, the tabs' lists).
bool isLeaf(const std::string& role) {
  static const char* const leaves[] = {"tool bar", "push button", "toggle button", "label",
                                       "image",    "separator",   "scroll bar",    "entry",
                                       "text",     "table row",   "list item",     "table cell",
                                       "menu",     "menu bar",    "menu item"};
  return std::any_of(std::begin(leaves), std::end(leaves),
                     [&](const char* leaf) { return role == leaf; });
}

// Breadth first below the frame, a bounded number of elements; asks the names of fillers and
// lists only, which tell the widgets apart (AdwTab, GtkListBox, GtkColumnListView). Each tree
// table is one tab's view, with its scroll pane's vertical range; the search ends once there
// are as many views as tabs and the sidebar is found.
struct SearchResult {
  std::vector<ElementHandle> tabs;
  std::vector<NautilusLayout::View> views;
  std::optional<ElementHandle> sidebar;
  std::optional<ElementHandle> sidebarArea;
};

SearchResult searchFrame(AtspiClient& client, const ElementHandle& frame,
                         const Cancellation& request) {
  struct Entry {
    ElementHandle element;
    std::string role;
    std::optional<std::size_t> parent;
  };
  std::vector<Entry> queue{{frame, "frame", std::nullopt}};
  SearchResult found;
  for (std::size_t position = 0; position < queue.size() && position < kMaxNautilusSearched;
       ++position) {
    if (request.isCancelled()) return found;
    if (!found.tabs.empty() && found.views.size() >= found.tabs.size() && found.sidebar) break;
    const Entry entry = queue[position];
    if (entry.role == "tree table") {
      NautilusLayout::View view;
      view.view = entry.element;
      view.list = client.childAt(entry.element, 1).value_or(ElementHandle());
      // The scroll pane holds the view, then its horizontal and vertical scroll bars.
      for (std::size_t i = queue.size(); i-- > 0;) {
        if (queue[i].parent == entry.parent && queue[i].role == "scroll bar") {
          view.range = client.childAt(queue[i].element, 0).value_or(ElementHandle());
          break;
        }
      }
      found.views.push_back(std::move(view));
      continue;
    }
    if (entry.role.empty() || isLeaf(entry.role)) continue;
    if (entry.role == "filler" || entry.role == "list") {
      const auto name = client.name(entry.element);
      if (!name) continue;
      if (*name == "AdwTab") {
        found.tabs.push_back(entry.element);
        continue;
      }
      if (*name == "GtkListBox") {
        found.sidebar = entry.element;
        continue;
      }
      if (*name == "Sidebar") found.sidebarArea = entry.element;
      // Rows of other views, and the bar of buttons at the window's foot.
      if (*name == "GtkColumnListView" || *name == "GtkGridView" || *name == "GtkActionBar") {
        continue;
      }
    }
    const int count = std::min(client.childCount(entry.element).value_or(0), kMaxNautilusChildren);
    for (int i = 0; i < count; ++i) {
      if (const auto child = client.childAt(entry.element, i)) {
        queue.push_back(Entry{*child, client.role(*child).value_or(""), position});
      }
    }
  }
  if (found.tabs.size() > static_cast<std::size_t>(kMaxNautilusTabs)) found.tabs.clear();
  return found;
}

// The shown tab's list answers a point lookup in its left margin with itself.
bool answersInMargin(AtspiClient& client, const ElementHandle& list) {
  if (list.isNull()) return false;
  const auto frame = client.windowExtents(list);
  if (!hasSize(frame)) return false;
  const auto hit = client.accessibleAtWindowPoint(
      list, Point{frame->x + kListMarginProbe, frame->y + kListMarginProbe});
  return hit && *hit == list;
}

std::optional<std::size_t> shownView(AtspiClient& client, const NautilusLayout& layout,
                                     std::optional<std::size_t> first) {
  if (first && *first < layout.views.size() && answersInMargin(client, layout.views[*first].list)) {
    return first;
  }
  for (std::size_t i = 0; i < layout.views.size(); ++i) {
    if (first != i && answersInMargin(client, layout.views[i].list)) return i;
  }
  return std::nullopt;
}

std::optional<NautilusLayout> freshLayout(AtspiClient& client, std::int32_t pid,
                                          const Cancellation& request) {
  const auto application = findApplication(client, pid);
  if (!application) return std::nullopt;
  const auto frame = activeFrame(client, *application);
  if (!frame) return std::nullopt;
  SearchResult found = searchFrame(client, *frame, request);
  if (request.isCancelled()) return std::nullopt;
  NautilusLayout layout;
  layout.pid = pid;
  layout.application = *application;
  layout.frame = *frame;
  layout.tabs = std::move(found.tabs);
  layout.views = std::move(found.views);
  layout.sidebar = found.sidebar;
  layout.sidebarArea = found.sidebarArea;
  return layout;
}

// The layout of the active frame of `pid`: a remembered one while its frame is still the
// active one and one of its views still answers as shown, else a new search's.
std::optional<NautilusLayout> layoutOf(AtspiClient& client, std::int32_t pid,
                                       const Cancellation& request,
                                       const std::optional<NautilusLayout>& remembered) {
  if (remembered && remembered->pid == pid) {
    const auto states = client.states(remembered->frame);
    if (has(states, AtspiState::active) && !has(states, AtspiState::defunct)) {
      if (const auto shown = shownView(client, *remembered, remembered->shown)) {
        NautilusLayout layout = *remembered;
        if (*shown != layout.shown) layout.firstShownChild = 0;
        layout.shown = *shown;
        return layout;
      }
    }
  }
  auto layout = freshLayout(client, pid, request);
  if (!layout) return std::nullopt;
  if (const auto shown = shownView(client, *layout, std::nullopt))
    layout->shown = *shown;
  else
    layout->views.clear();  // a grid view, or a tab still loading: no list shown
  return layout;
}

// The tab's label, as its title shows it (AdwTab → fading label → label).
std::optional<std::string> tabLabel(AtspiClient& client, const ElementHandle& tab) {
  const auto fading = client.childAt(tab, 0);
  const auto label = fading ? client.childAt(*fading, 0) : std::nullopt;
  return label ? client.name(*label) : std::nullopt;
}

// The folder of the shown tab: its tab's description. With several tabs, the tab of the
// same place in the bar, when its label is the window's title (which names the shown
// folder), else the one tab so labelled. Absent for a place that is no folder.
std::optional<std::string> folderShown(AtspiClient& client, const NautilusLayout& layout) {
  if (layout.tabs.empty()) return std::nullopt;
  std::optional<ElementHandle> tab;
  if (layout.tabs.size() == 1) {
    tab = layout.tabs.front();
  } else {
    const auto title = client.name(layout.frame);
    if (!title) return std::nullopt;
    if (layout.tabs.size() == layout.views.size() &&
        tabLabel(client, layout.tabs[layout.shown]) == *title) {
      tab = layout.tabs[layout.shown];
    } else {
      for (const auto& each : layout.tabs) {
        if (tabLabel(client, each) != *title) continue;
        if (tab) return std::nullopt;  // two tabs of one name: which is shown is not told
        tab = each;
      }
    }
  }
  if (!tab) return std::nullopt;
  const auto description = client.description(*tab);
  if (!description || description->empty() || description->front() != '/') return std::nullopt;
  return withoutTrailingSlash(*description);
}

// What a reading places on screen: the window's coordinates start at `origin`, and nothing
// of it lies outside `window` (the frame, in window coordinates).
struct Placement {
  Point origin;
  Rect window;
};

struct ShownRow {
  ElementHandle row;
  Rect frame;
};

// The rows shown now. A recycled row keeps the extents it had when last shown, so only
// Contains at a row's centre tells a shown one: probe the last reading's first shown child,
// child 0, then every s-th child, s being one less than the rows the list has room for, so
// that a run of shown rows cannot be stepped over. From the first found, the neighbours in
// child order are the neighbours on screen: walk up and down while each stands exactly one
// pitch away (a neighbour at another distance is asked Contains, and taken, correcting the
// pitch, only when it is shown).
std::optional<std::vector<ShownRow>> shownRows(AtspiClient& client, NautilusLayout& layout,
                                               const ElementHandle& list, const Rect& area,
                                               const Cancellation& request) {
  std::vector<ShownRow> rows;
  const auto count = client.childCount(list);
  if (!count) return std::nullopt;
  if (*count == 0) return rows;
  const auto isShown = [&](const ElementHandle& row, const Rect& frame) {
    return client.containsWindowPoint(row, centreOf(frame)).value_or(false);
  };
  std::optional<ShownRow> first;
  int firstIndex = 0;
  const auto probe = [&](int index) {
    if (first || index < 0 || index >= *count) return;
    const auto row = client.childAt(list, index);
    const auto frame = row ? client.windowExtents(*row) : std::nullopt;
    if (!hasSize(frame) || !rowCentreInside(*frame, area)) return;
    if (!layout.pitch) layout.pitch = frame->height + kNautilusRowSpacing;
    if (isShown(*row, *frame)) {
      first = ShownRow{*row, *frame};
      firstIndex = index;
    }
  };
  probe(layout.firstShownChild);
  probe(0);
  for (int index = 0; !first && index < *count;) {
    if (request.isCancelled()) return std::nullopt;
    const double pitch = layout.pitch.value_or(area.height);
    const int step = std::max(1, static_cast<int>(std::floor(area.height / pitch)) - 1);
    index += step;
    probe(index);
  }
  if (!first) return rows;  // an empty folder, or one still loading
  layout.firstShownChild = firstIndex;

  const auto walk = [&](int direction, std::vector<ShownRow>& out) {
    ShownRow last = *first;
    for (int index = firstIndex + direction;
         index >= 0 && index < *count &&
         out.size() < static_cast<std::size_t>(kMaxNautilusShownRows);
         index += direction) {
      if (request.isCancelled()) return false;
      if (direction < 0 ? last.frame.minY() <= area.minY() : last.frame.maxY() >= area.maxY()) {
        break;
      }
      const auto row = client.childAt(list, index);
      const auto frame = row ? client.windowExtents(*row) : std::nullopt;
      if (!hasSize(frame)) break;
      const double distance = (frame->y - last.frame.y) * direction;
      const bool onePitch = layout.pitch && std::abs(distance - *layout.pitch) < 1;
      if (!onePitch) {
        if (distance <= 0 || !isShown(*row, *frame)) break;
        layout.pitch = distance;
      }
      last = ShownRow{*row, *frame};
      out.push_back(last);
    }
    return true;
  };
  std::vector<ShownRow> above;
  if (!walk(-1, above)) return std::nullopt;
  rows.assign(above.rbegin(), above.rend());
  rows.push_back(*first);
  std::vector<ShownRow> below;
  if (!walk(1, below)) return std::nullopt;
  rows.insert(rows.end(), below.begin(), below.end());
  return rows;
}

// The folder rows among the shown ones, in screen coordinates. The name cell's place is
// read from the first row: every row's stands in the same column.
bool readRows(const AtspiReaderServices& services, NautilusLayout& layout,
              const NautilusLayout::View& view, const Rect& listFrame, const Placement& placement,
              const std::string& folder, const Cancellation& request,
              std::vector<FinderRow>& rows) {
  AtspiClient& client = services.client;
  const Rect area = listFrame.intersection(placement.window);
  if (area.isEmpty()) return true;
  const auto shown = shownRows(client, layout, view.list, area, request);
  if (!shown) return false;
  std::optional<Rect> nameColumn;
  for (const auto& row : *shown) {
    if (request.isCancelled()) return false;
    if (!rowCentreInside(row.frame, area)) continue;
    const auto cell = client.childAt(row.row, 0);
    if (!cell) continue;
    if (!nameColumn) {
      nameColumn = client.windowExtents(*cell);
      if (!hasSize(nameColumn)) return true;
    }
    const auto filler = client.childAt(*cell, 0);
    const auto name = filler ? client.name(*filler) : std::nullopt;
    if (!name || !couldBeFileName(*name)) continue;
    const std::string path = childPath(folder, *name);
    if (!services.files.isFolder(path)) continue;
    const bool selected = has(client.states(row.row), AtspiState::selected);
    const Rect frame{nameColumn->x, row.frame.y, nameColumn->width, row.frame.height};
    const Rect column{nameColumn->x, area.y, nameColumn->width, area.height};
    rows.push_back(FinderRow{
        path, *name, offsetBy(frame, placement.origin), offsetBy(column, placement.origin),
        offsetBy(column.intersection(area), placement.origin), std::nullopt, selected});
  }
  return true;
}

// The folder a sidebar item without a path stands for: the home folder and the user
// folders, by the titles Nautilus gives them.
std::optional<std::string> placeTitled(FileManagerFiles& files, const std::string& title) {
  const auto home = files.homeFolder();
  if (home && (title == "Home" || title == lastComponent(*home))) return home;
  for (const auto& folder : files.userFolders()) {
    if (folder.title == title) return folder.path;
  }
  return std::nullopt;
}

// An item seen for the first time: bookmarks and mounts carry their path as description;
// the others are known by their title (item → box → box → label).
NautilusLayout::Place readPlace(const AtspiReaderServices& services, const ElementHandle& item) {
  AtspiClient& client = services.client;
  NautilusLayout::Place place{item, std::nullopt, "", std::nullopt};
  const auto description = client.description(item);
  if (!description) return place;
  const auto box = client.childAt(item, 0);
  const auto inner = box ? client.childAt(*box, 0) : std::nullopt;
  const auto label = inner ? client.childAt(*inner, 1) : std::nullopt;
  if (!label) return place;
  place.title = client.name(*label).value_or("");
  if (!description->empty() && description->front() == '/') {
    place.path = withoutTrailingSlash(*description);
  } else if (!place.title.empty()) {
    place.path = placeTitled(services.files, place.title);
  }
  if (!place.path || !services.files.isFolder(*place.path)) {
    place.path.reset();
    return place;
  }
  const auto itemFrame = client.windowExtents(item);
  const auto labelFrame = client.windowExtents(*label);
  if (hasSize(itemFrame) && hasSize(labelFrame)) {
    place.titleOffset = Rect{labelFrame->x - itemFrame->x, labelFrame->y - itemFrame->y,
                             labelFrame->width, labelFrame->height};
  }
  return place;
}

// The sidebar's folders. Items already seen keep what was read of them (a new bookmark is
// a new item), so a next reading asks each item for its place and selection only.
bool readPlaces(const AtspiReaderServices& services, NautilusLayout& layout,
                const Placement& placement, const Cancellation& request,
                std::vector<FinderRow>& rows) {
  AtspiClient& client = services.client;
  if (!layout.sidebar) return true;
  const auto areaFrame = client.windowExtents(layout.sidebarArea.value_or(*layout.sidebar));
  if (!hasSize(areaFrame)) return true;
  const Rect clip = areaFrame->intersection(placement.window);
  if (clip.isEmpty()) return true;
  const int count = std::min(client.childCount(*layout.sidebar).value_or(0), kMaxNautilusPlaces);
  std::vector<NautilusLayout::Place> places;
  for (int i = 0; i < count; ++i) {
    if (request.isCancelled()) return false;
    const auto item = client.childAt(*layout.sidebar, i);
    if (!item) continue;
    const auto known = std::find_if(layout.places.begin(), layout.places.end(),
                                    [&](const auto& place) { return place.item == *item; });
    places.push_back(known != layout.places.end() ? *known : readPlace(services, *item));
    const auto& place = places.back();
    if (!place.path || !place.titleOffset) continue;
    const auto frame = client.windowExtents(*item);
    if (!hasSize(frame) || !rowCentreInside(*frame, clip)) continue;
    const Rect title{frame->x + place.titleOffset->x, frame->y + place.titleOffset->y,
                     place.titleOffset->width, place.titleOffset->height};
    const bool selected = has(client.states(*item), AtspiState::selected);
    const Rect shownClip = offsetBy(clip, placement.origin);
    rows.push_back(FinderRow{*place.path, place.title, offsetBy(*frame, placement.origin),
                             shownClip, shownClip, offsetBy(title, placement.origin), selected});
  }
  layout.places = std::move(places);
  return true;
}

struct WindowPlace {
  std::int64_t number = 0;
  Point origin;
};

// The frontmost window of `pid` that can hold the frame.
std::optional<WindowPlace> placeWindow(WindowList& windowList, std::int32_t pid,
                                       const Rect& frame) {
  const auto windows = windowList.onScreenWindows();
  if (!windows) return std::nullopt;
  for (const WindowListEntry& entry : *windows) {
    if (integerField(entry.ownerPID) != std::optional<std::int64_t>(pid)) continue;
    if (integerField(entry.layer) != std::optional<std::int64_t>(0)) continue;
    const Rect* bounds = entry.bounds ? std::get_if<Rect>(&*entry.bounds) : nullptr;
    if (!bounds) continue;
    const auto origin = nautilusWindowOrigin(bounds->standardized(), entry.frameExtents, frame);
    const auto number = integerField(entry.number);
    if (origin && number) return WindowPlace{*number, *origin};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Point> nautilusWindowOrigin(const Rect& bounds,
                                          const std::optional<WindowInsets>& frameExtents,
                                          const Rect& frame) {
  const auto close = [](double a, double b) { return std::abs(a - b) <= kWindowBoundsTolerance; };
  if (frameExtents) {
    const WindowInsets& e = *frameExtents;
    if (!close(bounds.width - e.left - e.right, frame.width) ||
        !close(bounds.height - e.top - e.bottom, frame.height)) {
      return std::nullopt;
    }
    return Point{bounds.x + e.left, bounds.y + e.top};
  }
  const double extraWidth = bounds.width - frame.width;
  const double extraHeight = bounds.height - frame.height;
  const auto fits = [](double extra) {
    return extra >= -kWindowBoundsTolerance && extra <= 2 * kMaxShadowMargin;
  };
  if (!fits(extraWidth) || !fits(extraHeight)) return std::nullopt;
  return Point{bounds.x + std::round(extraWidth / 2), bounds.y + std::round(extraHeight / 2)};
}

std::optional<FinderSnapshot> readNautilus(const AtspiReaderServices& services, std::int32_t pid,
                                           const Cancellation& request,
                                           std::optional<NautilusLayout>* remembered) {
  AtspiClient& client = services.client;
  if (request.isCancelled()) return std::nullopt;
  const std::optional<NautilusLayout> none;
  std::optional<NautilusLayout> layout =
      layoutOf(client, pid, request, remembered ? *remembered : none);
  if (remembered) remembered->reset();
  if (!layout) return std::nullopt;

  const auto frame = client.windowExtents(layout->frame);
  if (!hasSize(frame)) return std::nullopt;
  const auto place = placeWindow(services.windowList, pid, *frame);
  if (!place) return std::nullopt;
  const Placement placement{place->origin, Rect{0, 0, frame->width, frame->height}};

  FinderSnapshot snapshot;
  snapshot.windowNumber = place->number;
  snapshot.observedElements.resize(kNautilusObservedCount);
  snapshot.observedElements[kNautilusObservedFrame] = layout->frame;
  snapshot.observedElements[kNautilusObservedApplication] = layout->application;
  if (layout->sidebar) snapshot.observedElements[kNautilusObservedSidebar] = *layout->sidebar;
  std::vector<FinderRow> rows;
  if (!readPlaces(services, *layout, placement, request, rows)) return std::nullopt;
  if (!layout->views.empty()) {
    const NautilusLayout::View& view = layout->views[layout->shown];
    snapshot.observedElements[kNautilusObservedList] = view.list;
    snapshot.observedElements[kNautilusObservedRange] = view.range;
    const auto listFrame = client.windowExtents(view.list);
    if (!listFrame) return std::nullopt;
    // A place that is no local folder shows rows that no folder holds.
    const auto folder = folderShown(client, *layout);
    if (folder && services.files.isFolder(*folder) &&
        !readRows(services, *layout, view, *listFrame, placement, *folder, request, rows)) {
      return std::nullopt;
    }
  }
  // A request that failed above left out a row or ended the rows early; when Nautilus quit
  // meanwhile, that is no reading at all. It cannot come back, so one request at the end
  // tells.
  if (!client.windowExtents(layout->frame)) return std::nullopt;
  if (request.isCancelled()) return std::nullopt;
  snapshot.rows = std::move(rows);
  if (remembered) *remembered = std::move(layout);
  return snapshot;
}

}  // namespace dapplin
