#include "Dapplin/sources/gtk3/Gtk3ListReader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "Dapplin/platform/FileURL.hpp"
#include "Dapplin/platform/Path.hpp"
#include "Dapplin/platform/WindowPlacement.hpp"

namespace dapplin {
namespace {

bool has(const std::optional<AtspiStates>& states, AtspiState state) {
  return states && states->has(state);
}

bool isNowhere(const Rect& rect) { return rect.x <= kNowhere || rect.y <= kNowhere; }

// The name column's cell holds the icon, then the name.
constexpr int kNameChild = 1;

// Rows of a table that the reading shows as selected; none when the request fails, as an
// unselected label is still a label.
std::vector<int> selectedRowsOf(AtspiClient& client, const ElementHandle& table) {
  return client.tableSelectedRows(table).value_or(std::vector<int>{});
}

bool isSelected(const std::vector<int>& selectedRows, int row) {
  return std::binary_search(selectedRows.begin(), selectedRows.end(), row);
}

struct Found {
  ElementHandle application;
  const ListViewProfile* profile = nullptr;
};

std::optional<Found> findApplication(AtspiClient& client,
                                     const std::vector<ListViewProfile>& profiles,
                                     std::int32_t pid) {
  const auto applications = client.applications();
  const std::size_t count = std::min(applications.size(), kMaxApplications);
  for (std::size_t i = 0; i < count; ++i) {
    if (client.processId(applications[i]) != pid) continue;
    const auto name = client.name(applications[i]);
    if (!name) return std::nullopt;
    const ListViewProfile* profile = profileForApplicationName(profiles, *name);
    if (!profile) return std::nullopt;
    return Found{applications[i], profile};
  }
  return std::nullopt;
}

// What the search below the frame finds. Each element found keeps its place in the search
// (`at`), so that which of them stand in one pane of a split view can be told.
struct Views {
  struct Found {
    ElementHandle element;
    std::size_t at = 0;
  };
  std::vector<Found> tables;           // showing tables and tree tables, in search order
  std::vector<bool> trees;             // per table: whether it is a tree table
  std::vector<Found> locationEntries;  // texts holding a path, when the profile reads them
  std::vector<Found> pathBars;
  std::vector<std::optional<std::size_t>> parents;  // per place in the search
  std::vector<int> depths;
  // The path bar's buttons and the location text, when one of them is read.
  std::vector<ElementHandle> pathButtons;
  std::optional<std::string> locationText;
};

bool isLeaf(const std::string& role) {
  static const char* const leaves[] = {"menu bar",   "menu",      "push button", "toggle button",
                                       "label",      "icon",      "image",       "scroll bar",
                                       "status bar", "separator", "menu item"};
  return std::any_of(std::begin(leaves), std::end(leaves),
                     [&](const char* leaf) { return role == leaf; });
}

struct SearchEntry {
  ElementHandle element;
  std::optional<std::string> role;
  std::optional<std::size_t> parent;  // its place in the search
  int depth = 0;
};

// Folder buttons (toggle buttons, at least one), then nothing or exactly the two scroll
// arrows (push buttons); the last folder button is a root a path bar can start from, which
// tells a path bar from other rows of toggle buttons.
bool isPathBar(AtspiClient& client, const std::vector<SearchEntry>& children) {
  std::size_t buttons = 0;
  while (buttons < children.size() && children[buttons].role == "toggle button") ++buttons;
  if (buttons == 0) return false;
  const std::size_t rest = children.size() - buttons;
  if (rest != 0 && rest != 2) return false;
  for (std::size_t i = buttons; i < children.size(); ++i) {
    if (children[i].role != "push button") return false;
  }
  // Caja's and Nemo's bars end with the scroll arrows, which no other row of buttons has;
  // Thunar's has none, and its root button has no name.
  if (rest == 2) return true;
  const auto root = client.name(children[buttons - 1].element);
  return root && (root->empty() || *root == "/");
}

// Breadth first, nearer elements first, a bounded number of them; lists are never entered
// (their children are the folder's items). Once a list and a location are found, the other
// tables as deep as the last one found are taken too: a split view's second list.
Views searchFrame(AtspiClient& client, const ElementHandle& frame, const ListViewProfile& profile,
                  const Cancellation& request) {
  using Entry = SearchEntry;
  std::vector<Entry> queue{{frame, std::string("frame"), std::nullopt, 0}};
  Views views;
  const auto showingTable = [&](std::size_t position) {
    const Entry& entry = queue[position];
    if (!has(client.states(entry.element), AtspiState::showing)) return;
    views.tables.push_back({entry.element, position});
    views.trees.push_back(entry.role == "tree table");
  };
  for (std::size_t position = 0; position < queue.size() && position < kMaxSearchedElements;
       ++position) {
    if (request.isCancelled()) return views;
    const Entry entry = queue[position];
    const std::string role = entry.role.value_or("");
    if (role == "table" || role == "tree table") {
      showingTable(position);
      if (views.tables.size() >= 2 && (!views.locationEntries.empty() || !views.pathBars.empty())) {
        for (std::size_t next = position + 1;
             next < queue.size() && queue[next].depth == entry.depth; ++next) {
          if (queue[next].role == "table" || queue[next].role == "tree table") showingTable(next);
        }
        break;
      }
      continue;
    }
    if (role == "text") {
      if (profile.locationText) {
        auto text = client.text(entry.element);
        if (text && !text->empty() && text->front() == '/') {
          views.locationEntries.push_back({entry.element, position});
        }
      }
      continue;
    }
    if (role.empty() || isLeaf(role)) continue;
    const int count = std::min(client.childCount(entry.element).value_or(0), kMaxSearchChildren);
    std::vector<Entry> children;
    for (int i = 0; i < count; ++i) {
      if (auto child = client.childAt(entry.element, i)) {
        children.push_back(Entry{*child, client.role(*child), position, entry.depth + 1});
      }
    }
    // A GTK path bar: its folder buttons, the deepest first and the root last, then the two
    // scroll arrows (Thunar's shows none).
    if (isPathBar(client, children)) views.pathBars.push_back({entry.element, position});
    for (auto& child : children) queue.push_back(std::move(child));
  }
  for (const auto& entry : queue) {
    views.parents.push_back(entry.parent);
    views.depths.push_back(entry.depth);
  }
  return views;
}

// How deep the nearest element holding both places of the search stands.
int commonDepth(const Views& views, std::size_t a, std::size_t b) {
  while (a != b) {
    if (views.depths[a] >= views.depths[b]) {
      a = views.parents[a].value_or(0);
    } else {
      b = views.parents[b].value_or(0);
    }
  }
  return views.depths[a];
}

// The first of `candidates` that stands in the pane of list `k` alone: nearer to it in the
// tree than to any other list (a split view's pane that holds its own location).
std::optional<ElementHandle> inPaneOf(const Views& views, const std::vector<Views::Found>& lists,
                                      std::size_t k, const std::vector<Views::Found>& candidates) {
  for (const auto& candidate : candidates) {
    const int depth = commonDepth(views, lists[k].at, candidate.at);
    bool nearest = true;
    for (std::size_t j = 0; j < lists.size() && nearest; ++j) {
      if (j != k) nearest = commonDepth(views, lists[j].at, candidate.at) < depth;
    }
    if (nearest) return candidate.element;
  }
  return std::nullopt;
}

// The path bar's folder buttons: its toggle buttons, in child order.
std::vector<ElementHandle> pathButtonsOf(AtspiClient& client, const ElementHandle& pathBar) {
  std::vector<ElementHandle> buttons;
  const int count = std::min(client.childCount(pathBar).value_or(0), kMaxSearchChildren);
  for (int i = 0; i < count; ++i) {
    const auto child = client.childAt(pathBar, i);
    if (child && client.role(*child) == "toggle button") buttons.push_back(*child);
  }
  return buttons;
}

std::optional<std::string> folderOf(AtspiClient& client, FileManagerFiles& files,
                                    const ListViewProfile& profile, const Views& views) {
  if (views.locationText) return withoutTrailingSlash(*views.locationText);
  if (views.pathButtons.empty()) return std::nullopt;
  std::vector<std::string> names;
  std::optional<std::size_t> checked;
  for (std::size_t i = 0; i < views.pathButtons.size(); ++i) {
    auto name = client.name(views.pathButtons[i]);
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
    if (has(client.states(views.pathButtons[i]), AtspiState::checked)) {
      if (checked) return std::nullopt;  // one folder is shown, so one button is pressed
      checked = i;
    }
  }
  if (!checked) return std::nullopt;
  return folderFromPathBar(names, *checked, files.homeFolder().value_or(""), profile.homeTitles);
}

// The list shows named column headers; a sidebar's header is hidden and unnamed.
bool isFolderList(AtspiClient& client, const ElementHandle& table) {
  const auto header = client.childAt(table, 0);
  if (!header || client.role(*header) != "table column header") return false;
  const auto name = client.name(*header);
  return name && !name->empty() && has(client.states(*header), AtspiState::showing);
}

// The names that a folder's entries may be shown under without being entries of that name:
// its launchers' titles. Asked once per folder and reading.
class LauncherTitles {
 public:
  explicit LauncherTitles(FileManagerFiles& files) : files(files) {}

  // Whether a row named `name` in `folder` might be a launcher; in doubt when the folder
  // cannot be listed.
  bool mayBeLauncher(const std::string& folder, const std::string& name) {
    auto known = std::find_if(folders.begin(), folders.end(),
                              [&](const auto& entry) { return entry.first == folder; });
    if (known == folders.end()) {
      folders.emplace_back(folder, files.launcherTitles(folder));
      known = std::prev(folders.end());
    }
    const auto& titles = known->second;
    return !titles || std::find(titles->begin(), titles->end(), name) != titles->end();
  }

 private:
  FileManagerFiles& files;
  std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> folders;
};

// Where a list's rows stand in the folder shown. A flat list's rows are its entries; a
// tree's rows may be entries of folders expanded in place, each row's cell related to its
// parent row's cell (or, for a top-level row, to the tree itself), so a row's path is read
// up that chain. Parent rows are remembered for the reading: the children of one folder
// share them.
class RowPaths {
 public:
  RowPaths(AtspiClient& client, const ElementHandle& list, const std::string& folder, bool tree)
      : client(client), list(list), folder(folder), tree(tree) {}

  // The folder that holds the entry a row shows (`cell` is its first-column cell). Absent
  // when a link of the chain cannot be read or leads nowhere, so that a row whose place is
  // in doubt gets no label.
  std::optional<std::string> folderOf(const ElementHandle& cell) {
    return tree ? parentFolderOf(cell, 0) : std::optional<std::string>(folder);
  }

 private:
  // Deeper chains are not followed; their rows get no label.
  static constexpr int kMaxDepth = 32;

  // The folder holding the row of `cell`.
  std::optional<std::string> parentFolderOf(const ElementHandle& cell, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    const auto targets = client.relationTargets(cell, AtspiRelationKind::nodeChildOf);
    if (!targets || targets->size() != 1) return std::nullopt;
    const ElementHandle& parent = targets->front();
    if (parent == list) return folder;
    for (const auto& [known, path] : parents) {
      if (known == parent) return path;
    }
    std::optional<std::string> path;
    const auto nameCell = client.childAt(parent, kNameChild);
    const auto name = nameCell ? client.name(*nameCell) : std::nullopt;
    if (name && couldBeFileName(*name)) {
      if (const auto above = parentFolderOf(parent, depth + 1)) path = childPath(*above, *name);
    }
    parents.emplace_back(parent, path);
    return path;
  }

  AtspiClient& client;
  const ElementHandle& list;
  const std::string& folder;
  const bool tree;
  std::vector<std::pair<ElementHandle, std::optional<std::string>>> parents;
};

// The height of the line of text `element` shows (its text's extents), when it tells one.
std::optional<double> textLineHeight(AtspiClient& client, const ElementHandle& element) {
  const auto extents = client.textExtents(element);
  if (!extents || isNowhere(*extents) || !(extents->height > 0)) return std::nullopt;
  return extents->height;
}

// The row's rectangles on the screen.
FinderRow onScreen(FinderRow row, const WindowPlacement& placement) {
  row.frame = placement.toScreen(row.frame);
  row.column = placement.toScreen(row.column);
  row.clip = placement.toScreen(row.clip);
  if (row.favoriteTitle) row.favoriteTitle = placement.toScreen(*row.favoriteTitle);
  return row;
}

// Row by row from the first row under the header, until a row lies below the list or has no
// place on screen (GTK3 keeps every row of the folder, off-screen ones at kNowhere).
bool readRows(const AtspiReaderServices& services, const ElementHandle& list, bool tree,
              const Rect& window, const std::string& folder, const Cancellation& request,
              std::vector<FinderRow>& rows, std::optional<double>& textHeight) {
  AtspiClient& client = services.client;
  const auto listFrame = client.extents(list);
  const auto header = client.childAt(list, 0);
  if (!listFrame || !header) return false;
  const auto headerFrame = client.extents(*header);
  if (!headerFrame) return false;
  const double top = headerFrame->maxY();
  const Rect area =
      Rect{listFrame->x, top, listFrame->width, listFrame->maxY() - top}.intersection(window);
  if (area.isEmpty()) return true;
  const Rect column{headerFrame->x, top, headerFrame->width, area.maxY() - top};
  const Rect clip = column.intersection(area);

  // Rows are a few pixels apart: a second probe lower down finds the first row when the
  // first probe falls between two.
  std::optional<ElementHandle> first;
  for (double offset : {3.0, 9.0}) {
    first = client.accessibleAtPoint(list, Point{headerFrame->midX(), top + offset});
    if (first) break;
  }
  if (!first) return true;  // an empty folder
  const auto index = client.indexInParent(*first);
  if (!index) return false;
  const auto firstRow = client.tableRowOfChild(list, *index);
  if (!firstRow) return false;
  const std::vector<int> selectedRows = selectedRowsOf(client, list);
  RowPaths paths(client, list, folder, tree);
  LauncherTitles launchers(services.files);

  for (int row = *firstRow; row < *firstRow + kMaxListRows; ++row) {
    if (request.isCancelled()) return false;
    const auto cell = client.tableCellAt(list, row, 0);
    if (!cell) break;
    const auto frame = client.extents(*cell);
    if (!frame || isNowhere(*frame) || frame->minY() >= area.maxY()) break;
    const auto nameCell = client.childAt(*cell, kNameChild);
    if (!nameCell) continue;
    const auto name = client.name(*nameCell);
    if (!name || name->empty()) continue;
    if (!rowCentreInside(*frame, clip)) continue;
    if (!couldBeFileName(*name)) continue;
    const auto holder = paths.folderOf(*cell);
    if (!holder) continue;
    const std::string path = childPath(*holder, *name);
    if (!services.files.isFolder(path)) continue;
    if (launchers.mayBeLauncher(*holder, *name)) continue;
    // How large the window's text is: one name's line, once a reading.
    if (!textHeight) textHeight = textLineHeight(client, *nameCell);
    rows.push_back(
        FinderRow{path, *name, *frame, column, clip, std::nullopt, isSelected(selectedRows, row)});
  }
  return true;
}

// Sidebar items titled like one of the places, each place taken once in order, so the
// second of two bookmarks with one name gets the second's folder.
bool readFavorites(const AtspiReaderServices& services, const ListViewProfile& profile,
                   const ElementHandle& sidebar, const Rect& window, const Cancellation& request,
                   std::vector<FinderRow>& rows, std::optional<double>& textHeight) {
  AtspiClient& client = services.client;
  const auto sidebarFrame = client.extents(sidebar);
  if (!sidebarFrame) return true;
  const Rect clip = sidebarFrame->intersection(window);
  if (clip.isEmpty()) return true;
  auto places = sidebarPlaces(services.files, profile);
  const auto home = services.files.homeFolder();
  std::vector<bool> used(places.size(), false);
  const int count = std::min(client.tableRowCount(sidebar).value_or(0), kMaxSidebarChildren);
  const std::vector<int> selectedRows =
      count > 0 ? selectedRowsOf(client, sidebar) : std::vector<int>{};
  for (int row = 0; row < count; ++row) {
    if (request.isCancelled()) return false;
    const auto cell = client.tableCellAt(sidebar, row, profile.sidebarColumn);
    if (!cell) continue;
    // Cells without that many children (indentation, eject buttons) give none.
    const auto titleCell = client.childAt(*cell, profile.sidebarTitleChild);
    if (!titleCell) continue;
    const auto title = client.name(*titleCell);
    if (!title || title->empty()) continue;
    std::optional<std::size_t> place;
    for (std::size_t i = 0; i < places.size() && !place; ++i) {
      if (used[i]) continue;
      const bool homeTitle = home && places[i].path == *home &&
                             std::find(profile.homeTitles.begin(), profile.homeTitles.end(),
                                       *title) != profile.homeTitles.end();
      if (places[i].title == *title || homeTitle) place = i;
    }
    if (!place) continue;
    used[*place] = true;
    const auto frame = client.extents(*cell);
    if (!frame || isNowhere(*frame) || !rowCentreInside(*frame, clip)) continue;
    // The title stands for the name cell, from where its text starts to the cell's right
    // edge: the label may end there, past the name (the text's own rectangle ends where the
    // name ends, which leaves a label no room).
    const auto cellFrame = client.extents(*titleCell);
    if (!cellFrame || isNowhere(*cellFrame)) continue;
    auto titleFrame = client.textExtents(*titleCell);
    if (!titleFrame || titleFrame->isEmpty()) {
      titleFrame = cellFrame;
    } else if (!textHeight) {
      textHeight = titleFrame->height;
    }
    titleFrame->width = std::max(0.0, cellFrame->maxX() - titleFrame->minX());
    // The sidebar selects the place shown, when it is one of its items.
    rows.push_back(FinderRow{places[*place].path, *title, *frame, clip, clip, *titleFrame,
                             isSelected(selectedRows, row)});
  }
  return true;
}

// The scroll bars beside the list, whose value follows scrolling.
void appendScrollBars(AtspiClient& client, const ElementHandle& list,
                      std::vector<ElementHandle>& observed) {
  const auto parent = client.parent(list);
  if (!parent) return;
  const int count = std::min(client.childCount(*parent).value_or(0), 4);
  for (int i = 0; i < count; ++i) {
    const auto child = client.childAt(*parent, i);
    if (child && client.role(*child) == "scroll bar") observed.push_back(*child);
  }
}

bool stillShowing(AtspiClient& client, const ElementHandle& element) {
  const auto states = client.states(element);
  return states && states->has(AtspiState::showing) && !states->has(AtspiState::defunct);
}

// The layout of the active frame of `pid`: a remembered one while its frame is still the
// active one and its list still shows, else the result of a new search.
std::optional<ListViewLayout> layoutOf(const AtspiReaderServices& services,
                                       const std::vector<ListViewProfile>& profiles,
                                       std::int32_t pid, const Cancellation& request,
                                       const std::optional<ListViewLayout>& remembered) {
  AtspiClient& client = services.client;
  if (remembered && remembered->pid == pid && !remembered->panes.empty()) {
    const auto frameStates = client.states(remembered->frame);
    bool holds = frameStates && frameStates->has(AtspiState::active) &&
                 !frameStates->has(AtspiState::defunct);
    for (std::size_t i = 0; holds && i < remembered->panes.size(); ++i) {
      holds = stillShowing(client, remembered->panes[i].list);
    }
    if (holds) {
      ListViewLayout layout = *remembered;
      if (layout.sidebar && !stillShowing(client, *layout.sidebar)) layout.sidebar.reset();
      return layout;
    }
  }
  const auto found = findApplication(client, profiles, pid);
  if (!found) return std::nullopt;
  const auto frame = activeFrame(client, found->application);
  if (!frame) return std::nullopt;
  Views views = searchFrame(client, *frame, *found->profile, request);
  if (request.isCancelled()) return std::nullopt;
  ListViewLayout layout;
  layout.pid = pid;
  layout.profile = found->profile;
  layout.application = found->application;
  layout.frame = *frame;

  std::vector<Views::Found> lists;
  std::optional<Rect> firstFrame;
  for (std::size_t i = 0; i < views.tables.size(); ++i) {
    if (!isFolderList(client, views.tables[i].element)) continue;
    lists.push_back(views.tables[i]);
    ListPane pane;
    pane.list = views.tables[i].element;
    pane.tree = views.trees[i];
    layout.panes.push_back(std::move(pane));
    if (!firstFrame) firstFrame = client.extents(views.tables[i].element);
  }
  // Icon and compact views show no list: no rows, so no labels.
  if (lists.empty() || !firstFrame) {
    layout.panes.clear();
    return layout;
  }
  for (const auto& table : views.tables) {
    if (std::any_of(lists.begin(), lists.end(),
                    [&](const Views::Found& list) { return list.element == table.element; })) {
      continue;
    }
    const auto frame = client.extents(table.element);
    if (frame && frame->maxX() <= firstFrame->minX() + kSidebarOverlap) {
      layout.sidebar = table.element;
      break;
    }
  }
  const auto first = [](const std::vector<Views::Found>& found) {
    return found.empty() ? std::nullopt : std::optional<ElementHandle>(found.front().element);
  };
  if (lists.size() == 1) {
    layout.panes[0].locationEntry = first(views.locationEntries);
    layout.panes[0].pathBar = first(views.pathBars);
  } else {
    // A split view: each pane's own location (Caja), else the path bars in the panes'
    // order (Nemo keeps one per pane, side by side above them), else the window's one
    // location, which follows the pane that has the focus (Thunar).
    const bool barPerPane = views.pathBars.size() == lists.size();
    for (std::size_t k = 0; k < lists.size(); ++k) {
      ListPane& pane = layout.panes[k];
      pane.locationEntry = inPaneOf(views, lists, k, views.locationEntries);
      pane.pathBar = inPaneOf(views, lists, k, views.pathBars);
      if (!pane.pathBar && barPerPane) pane.pathBar = views.pathBars[k].element;
      if (pane.locationEntry || pane.pathBar) continue;
      pane.locationEntry = first(views.locationEntries);
      pane.pathBar = first(views.pathBars);
      pane.whileFocused = true;
    }
  }
  for (auto& pane : layout.panes) appendScrollBars(client, pane.list, pane.scrollBars);
  return layout;
}

// Whether a location text names the folder the window shows, and not a location being
// typed (the entry keeps what was typed after it loses the focus, and same-shaped folders
// are common: versions, backups, years): the entry has no focus, and the window's title
// names the folder that the text names.
bool namesTheFolderShown(AtspiClient& client, FileManagerFiles& files, const ListViewLayout& layout,
                         const ElementHandle& entry, const std::string& folder) {
  if (has(client.states(entry), AtspiState::focused)) return false;
  auto title = client.name(layout.frame);
  if (!title) return false;
  const ListViewProfile& profile = *layout.profile;
  const std::string& suffix = profile.titleSuffix;
  if (title->size() >= suffix.size() &&
      title->compare(title->size() - suffix.size(), suffix.size(), suffix) == 0) {
    title->resize(title->size() - suffix.size());
  }
  const auto among = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), *title) != names.end();
  };
  if (folder == "/") return *title == "/" || among(profile.rootTitles);
  if (folder == files.homeFolder() && among(profile.homeTitles)) return true;
  return *title == folder.substr(folder.find_last_of('/') + 1);
}

std::optional<std::string> folderIn(const AtspiReaderServices& services,
                                    const ListViewLayout& layout, const ListPane& pane) {
  AtspiClient& client = services.client;
  Views views;
  if (pane.locationEntry) {
    auto text = client.text(*pane.locationEntry);
    if (text && !text->empty() && text->front() == '/' &&
        namesTheFolderShown(client, services.files, layout, *pane.locationEntry,
                            withoutTrailingSlash(*text))) {
      views.locationText = std::move(text);
    }
  }
  if (!views.locationText && pane.pathBar) views.pathButtons = pathButtonsOf(client, *pane.pathBar);
  return folderOf(client, services.files, *layout.profile, views);
}

}  // namespace

std::optional<ElementHandle> activeFrame(AtspiClient& client, const ElementHandle& application) {
  const int count = std::min(client.childCount(application).value_or(0), kMaxFrames);
  for (int i = 0; i < count; ++i) {
    const auto child = client.childAt(application, i);
    if (!child || client.role(*child) != "frame") continue;
    const auto states = client.states(*child);
    if (states && states->has(AtspiState::active)) return child;
  }
  return std::nullopt;
}

std::optional<FinderSnapshot> readListView(const AtspiReaderServices& services,
                                           const std::vector<ListViewProfile>& profiles,
                                           std::int32_t pid, const Cancellation& request,
                                           std::optional<ListViewLayout>* remembered) {
  AtspiClient& client = services.client;
  if (request.isCancelled()) return std::nullopt;
  const std::optional<ListViewLayout> none;
  std::optional<ListViewLayout> layout =
      layoutOf(services, profiles, pid, request, remembered ? *remembered : none);
  if (remembered) remembered->reset();
  if (!layout) return std::nullopt;

  const auto window = client.extents(layout->frame);
  if (!window || window->isEmpty()) return std::nullopt;
  std::optional<Rect> content;
  if (const auto child = client.childAt(layout->frame, 0)) content = client.extents(*child);
  // The frame's bounds, or its content's: toolkits differ in whether they count the window
  // manager's decoration.
  const auto placement = windowPlacementForFrame(services.windowList, pid, *window, content);
  if (!placement) return std::nullopt;

  FinderSnapshot snapshot;
  snapshot.windowNumber = placement->number;
  snapshot.observedElements.resize(kObservedFirstList);
  snapshot.observedElements[kObservedFrame] = layout->frame;
  snapshot.observedElements[kObservedApplication] = layout->application;
  std::vector<FinderRow> rows;
  std::optional<double> textHeight;
  if (!layout->panes.empty()) {
    // The lists first, then what stands beside them: events tell which list changed.
    for (const auto& pane : layout->panes) snapshot.observedElements.push_back(pane.list);
    for (const auto& pane : layout->panes) {
      for (const auto& bar : pane.scrollBars) snapshot.observedElements.push_back(bar);
    }
    if (layout->sidebar) snapshot.observedElements.push_back(*layout->sidebar);
    for (const auto& pane : layout->panes) {
      if (pane.pathBar) snapshot.observedElements.push_back(*pane.pathBar);
    }
    if (layout->sidebar && !readFavorites(services, *layout->profile, *layout->sidebar, *window,
                                          request, rows, textHeight)) {
      return std::nullopt;
    }
    for (const auto& pane : layout->panes) {
      if (pane.whileFocused && !has(client.states(pane.list), AtspiState::focused)) continue;
      // A place that is no local folder shows rows that no folder holds.
      const auto folder = folderIn(services, *layout, pane);
      if (folder && services.files.isFolder(*folder) &&
          !readRows(services, pane.list, pane.tree, *window, *folder, request, rows, textHeight)) {
        return std::nullopt;
      }
    }
  }
  // A request that failed above left out a row, or ended the rows early; when the file
  // manager quit meanwhile, that is no reading at all. It cannot come back, so one request
  // at the end tells.
  if (!client.extents(layout->frame)) return std::nullopt;
  if (request.isCancelled()) return std::nullopt;
  for (auto& row : rows) snapshot.rows.push_back(onScreen(std::move(row), *placement));
  snapshot.scale = WindowScale{placement->scale, textScale(textHeight)};
  if (remembered && !layout->panes.empty()) *remembered = std::move(layout);
  return snapshot;
}

double textScale(std::optional<double> lineHeight) {
  if (!lineHeight || !std::isfinite(*lineHeight) || *lineHeight <= 0) return 1;
  const double ratio = *lineHeight / kOrdinaryTextLineHeight;
  if (std::abs(ratio - 1) <= kSameTextSize) return 1;
  const double quarters = std::round(ratio * 4) / 4;
  return std::clamp(quarters, kSmallestTextScale, kLargestTextScale);
}

bool couldBeFileName(const std::string& name) {
  static const std::string kReplacementCharacter = "\xEF\xBF\xBD";
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find(kReplacementCharacter) == std::string::npos;
}

std::optional<std::string> folderFromPathBar(const std::vector<std::string>& names,
                                             std::size_t checked, const std::string& home,
                                             const std::vector<std::string>& homeTitles) {
  if (checked >= names.size()) return std::nullopt;
  const std::string& root = names.back();
  std::string path;
  if (root.empty() || root == "/") {
    path = "/";
  } else {
    const auto slash = home.find_last_of('/');
    const bool homeName =
        !home.empty() && slash != std::string::npos && root == home.substr(slash + 1);
    const bool homeTitle =
        std::find(homeTitles.begin(), homeTitles.end(), root) != homeTitles.end();
    if (home.empty() || !(homeName || homeTitle)) return std::nullopt;
    path = home;
  }
  // From the root's child down to the pressed button.
  for (std::size_t i = names.size() - 1; i-- > checked;) {
    if (names[i].empty() || names[i].find('/') != std::string::npos) return std::nullopt;
    path = childPath(path, names[i]);
  }
  return path;
}

std::vector<FileManagerFiles::Place> parseBookmarks(const std::string& text) {
  std::vector<FileManagerFiles::Place> places;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto space = line.find(' ');
    const std::string uri = line.substr(0, space);
    const auto url = FileURL::parse(uri);
    if (!url || url->scheme() != "file") continue;
    std::string path = withoutTrailingSlash(url->path());
    if (path.empty() || path[0] != '/') continue;
    std::string title = space == std::string::npos ? "" : line.substr(space + 1);
    if (title.empty()) title = lastComponent(path);
    places.push_back(FileManagerFiles::Place{title, path});
  }
  return places;
}

std::vector<FileManagerFiles::Place> sidebarPlaces(FileManagerFiles& files,
                                                   const ListViewProfile& profile) {
  std::vector<FileManagerFiles::Place> places;
  const auto home = files.homeFolder();
  if (home && files.isFolder(*home)) {
    places.push_back({lastComponent(*home), *home});
  }
  for (auto& folder : files.userFolders()) {
    const bool desktop = home && folder.path == *home + "/Desktop";
    if (profile.sidebarListsUserFolders || desktop) places.push_back(std::move(folder));
  }
  if (const auto text = files.bookmarksText()) {
    for (auto& bookmark : parseBookmarks(*text)) {
      if (files.isFolder(bookmark.path)) places.push_back(std::move(bookmark));
    }
  }
  return places;
}

}  // namespace dapplin
