#include "Dapplin/sources/qt/DolphinReader.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "Dapplin/platform/FileURL.hpp"
#include "Dapplin/sources/qt/DolphinNameColumn.hpp"

namespace dapplin {
namespace {

// Bounds that keep a reading's cost independent of the window's contents.
constexpr std::size_t kMaxApplications = 64;
constexpr int kMaxFrames = 16;
constexpr std::size_t kMaxSearchedElements = 160;
constexpr int kMaxSearchChildren = 40;
constexpr int kMaxRows = 180;
constexpr int kMaxPlaces = 80;
constexpr int kMaxNavigatorChildren = 64;
// Until the header's height has been seen, the band read for its lines is this top part of
// the table, lower than every header measured (Fusion 21 px, Breeze 29 px), so no row is in
// it; and rows count from this far below the table's top, higher than every header measured,
// so that no label lands on the header.
constexpr int kHeaderBandBeforeHeight = 12;
constexpr int kHeaderAtMost = 32;
// A view scrolled sideways moves its cells left of the table, and the header with them.
constexpr double kUnscrolledTolerance = 0.5;

// Roles never entered by the search: leaves and the widgets whose children tell nothing.
const std::set<std::string_view> kLeafRoles = {
    "push button", "check box", "label",         "slider",   "progress bar",
    "page tab",    "text",      "scroll bar",    "menu bar", "combo box",
    "unknown",     "list",      "page tab list", "tool tip", "separator"};

bool has(const std::optional<AtspiStates>& states, AtspiState state) {
  return states && states->has(state);
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string decodeEntities(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out.push_back(character);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// The text between `open` and `close` inside `text`, or absent.
std::optional<std::string_view> between(std::string_view text, std::string_view open,
                                        std::string_view close) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + open.size();
  const std::size_t end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(from, end - from);
}

// Whether Dolphin shows hidden entries under these view properties: their [Settings]
// HiddenFilesShown, false when the file leaves it out (Dolphin's default); absent without a
// file, or with a value that is no boolean as Qt reads one.
std::optional<bool> hiddenFilesShown(const std::optional<std::string>& viewProperties) {
  if (!viewProperties) return std::nullopt;
  const auto value = keyFileValue(*viewProperties, "Settings", "HiddenFilesShown");
  if (!value) return false;
  for (const char* yes : {"true", "1", "on", "yes"}) {
    if (*value == yes) return true;
  }
  for (const char* no : {"false", "0", "off", "no"}) {
    if (*value == no) return false;
  }
  return std::nullopt;
}

struct Application {
  ElementHandle application;
  ElementHandle frame;
};

std::optional<Application> findFrame(AtspiClient& client, std::int32_t pid) {
  const auto applications = client.applications();
  const std::size_t count = std::min(applications.size(), kMaxApplications);
  for (std::size_t i = 0; i < count; ++i) {
    if (client.processId(applications[i]) != pid) continue;
    if (client.name(applications[i]) != "dolphin") return std::nullopt;
    const int frames = std::min(client.childCount(applications[i]).value_or(0), kMaxFrames);
    for (int f = 0; f < frames; ++f) {
      const auto child = client.childAt(applications[i], f);
      if (!child || client.role(*child) != "frame") continue;
      if (has(client.states(*child), AtspiState::active))
        return Application{applications[i], *child};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// What the search below the frame finds.
using Layout = DolphinLayout;

// The children a filter bar has, in order: the "keep filter" toggle, the filter's text and
// the close button. Measured on Dolphin 22.12, shown or hidden.
const std::vector<std::string_view> kFilterBarRoles = {"check box", "text", "push button"};

bool isFilterBar(const std::vector<std::string>& childRoles) {
  return std::equal(childRoles.begin(), childRoles.end(), kFilterBarRoles.begin(),
                    kFilterBarRoles.end());
}

// The roles of a hidden filler's children, when it has as many as a filter bar; a hidden filter
// bar is asked so, as the search does not enter hidden containers.
std::vector<std::string> rolesOfFillerChildren(AtspiClient& client, const ElementHandle& filler) {
  std::vector<std::string> roles;
  if (client.childCount(filler) != static_cast<int>(kFilterBarRoles.size())) return roles;
  for (std::size_t i = 0; i < kFilterBarRoles.size(); ++i) {
    const auto child = client.childAt(filler, static_cast<int>(i));
    const auto role = child ? client.role(*child) : std::nullopt;
    if (!role) return {};
    roles.push_back(*role);
  }
  return roles;
}

// Breadth first below the frame, entering only containers that are SHOWING, so that hidden
// tabs, bars and docks cost one request each. A table in a hidden tab still reports SHOWING
// and plausible extents; its tab page does not, which is why the test is made on the way down.
// Each view's filter bar is the one whose container holds the view's table, shown or not.
std::optional<Layout> searchLayout(AtspiClient& client, const ElementHandle& frame,
                                   const Cancellation& request) {
  Layout layout;
  struct Node {
    ElementHandle element;
    int parent;  // index in `nodes`; -1 for the frame
  };
  std::vector<Node> nodes{{frame, -1}};
  std::vector<int> holders;                            // per view, its holder's node
  std::vector<std::pair<int, ElementHandle>> filters;  // filter bars and their containers' nodes
  std::deque<int> queue{0};
  std::size_t searched = 0;
  while (!queue.empty() && searched < kMaxSearchedElements) {
    if (request.isCancelled()) return std::nullopt;
    const int node = queue.front();
    queue.pop_front();
    ++searched;
    const ElementHandle element = nodes[node].element;
    const bool isFrame = node == 0;
    const auto count = client.childCount(element);
    if (!count) return std::nullopt;
    const int children = std::min(*count, kMaxSearchChildren);
    std::vector<std::pair<ElementHandle, std::string>> found;
    std::vector<std::string> roles;
    bool comboBox = false, checkBox = false, pushButton = false;
    for (int i = 0; i < children; ++i) {
      const auto child = client.childAt(element, i);
      if (!child) continue;
      const auto role = client.role(*child);
      if (!role) continue;
      comboBox |= *role == "combo box";
      checkBox |= *role == "check box";
      pushButton |= *role == "push button";
      found.emplace_back(*child, *role);
      roles.push_back(*role);
    }
    // The URL navigator: its path buttons beside the editable path and the "Edit mode" box.
    if (!isFrame && comboBox && checkBox && pushButton) {
      layout.navigators.push_back(element);
      continue;
    }
    if (!isFrame && isFilterBar(roles)) {
      filters.emplace_back(nodes[node].parent, element);
      continue;
    }
    for (const auto& [child, role] : found) {
      if (role == "table") {
        if (has(client.states(child), AtspiState::showing)) {
          const auto box = client.extents(child);
          if (!box) return std::nullopt;
          layout.views.push_back(Layout::View{child, element, *box, std::nullopt});
          holders.push_back(node);
        }
        continue;
      }
      if (kLeafRoles.contains(role)) continue;
      if (!has(client.states(child), AtspiState::showing)) {
        if (role == "filler" && isFilterBar(rolesOfFillerChildren(client, child))) {
          filters.emplace_back(node, child);
        }
        continue;
      }
      if (isFrame && role == "frame") {
        // A dock: the Places panel is the one holding a list first.
        const auto first = client.childAt(child, 0);
        if (!layout.places && first && client.role(*first) == "list") layout.places = first;
        continue;
      }
      nodes.push_back(Node{child, node});
      queue.push_back(static_cast<int>(nodes.size()) - 1);
    }
  }
  // A filter bar belongs to the view whose holder lies below the bar's container; of several,
  // the nearest container.
  for (std::size_t v = 0; v < layout.views.size(); ++v) {
    for (int above = holders[v]; above >= 0 && !layout.views[v].filterBar;
         above = nodes[above].parent) {
      for (const auto& [container, bar] : filters) {
        if (container == above) layout.views[v].filterBar = bar;
      }
    }
  }
  return layout;
}

// Whether a layout found before still describes the window: the same frame, each view's
// holder still SHOWING (a tab switched or a split view closed hides it) and its table where
// it was (a split view opened, a panel shown or the window resized moves or narrows it), the
// navigators and the Places list still SHOWING. Any doubt sends the reading back to the search.
bool stillHolds(AtspiClient& client, const Layout& layout, const ElementHandle& frame) {
  if (!(layout.frame == frame) || layout.views.empty()) return false;
  const auto shown = [&](const ElementHandle& element) {
    const auto states = client.states(element);
    return has(states, AtspiState::showing) && !has(states, AtspiState::defunct);
  };
  for (const auto& view : layout.views) {
    if (!shown(view.holder)) return false;
    const auto box = client.extents(view.table);
    if (!box || !(*box == view.box)) return false;
  }
  for (const auto& navigator : layout.navigators) {
    if (!shown(navigator)) return false;
  }
  return !layout.places || shown(*layout.places);
}

// The folder a navigator shows, as its buttons (or, while edited, its path text) tell it.
// Its path buttons go to `buttons`: entering another folder renames them.
std::optional<std::string> navigatorFolder(AtspiClient& client, const ElementHandle& navigator,
                                           const std::vector<FileManagerFiles::Place>& places,
                                           const std::optional<std::string>& selectedPlace,
                                           std::vector<ElementHandle>& buttons) {
  const int count = std::min(client.childCount(navigator).value_or(0), kMaxNavigatorChildren);
  std::vector<std::string> names;
  bool afterCheckBox = false;
  for (int i = 0; i < count; ++i) {
    const auto child = client.childAt(navigator, i);
    if (!child) return std::nullopt;
    const auto role = client.role(*child);
    if (role == "combo box") {
      // Shown only while the path is being edited; its text is stale otherwise.
      if (has(client.states(*child), AtspiState::showing)) {
        const auto path = client.name(*child);
        if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
        return withoutTrailingSlash(*path);
      }
    } else if (role == "check box") {
      afterCheckBox = true;
    } else if (role == "push button" && afterCheckBox) {
      const auto name = client.name(*child);
      if (!name) return std::nullopt;
      names.push_back(*name);
      buttons.push_back(*child);
    }
  }
  return folderFromNavigator(names, places, selectedPlace);
}

// The index of the first child of `table` whose bottom lies below `top`, by its extents.
std::optional<int> firstRowBelow(AtspiClient& client, const ElementHandle& table, int count,
                                 double top) {
  int low = 0, high = count;  // the answer lies in [low, high]
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const auto cell = client.childAt(table, middle);
    if (!cell) return std::nullopt;
    const auto box = client.extents(*cell);
    if (!box) return std::nullopt;
    if (box->maxY() > top) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

struct View {
  ElementHandle table;
  Rect box;
  std::string folder;
  std::optional<ElementHandle> filterBar;
};

// The rows of one details view on screen; false when a request it depends on failed.
bool readRows(const DolphinReaderServices& services, const View& view, DolphinMemory& memory,
              const Cancellation& request, std::vector<FinderRow>& rows) {
  AtspiClient& client = services.client;
  const auto count = client.childCount(view.table);
  if (!count) return false;
  if (*count == 0) return true;
  const Rect& table = view.box;
  // The details view's cells are whole rows, at least as wide as the table; the icons and
  // compact views have narrower cells in several columns.
  const auto cell0 = client.childAt(view.table, 0);
  if (!cell0) return false;
  const auto first = client.extents(*cell0);
  if (!first) return false;
  if (first->width < table.width - 1) return true;
  // Scrolled sideways, the Name column starts left of where the padding puts it.
  if (std::abs(first->minX() - table.minX()) > kUnscrolledTolerance) return true;
  if (first->minY() >= table.minY()) {
    memory.headerHeight =
        std::max(memory.headerHeight, static_cast<int>(first->minY() - table.minY()));
  }
  const int header = memory.headerHeight;

  // Where the Name column ends: the header as drawn, or the widths the user dragged.
  const auto properties = services.dolphinFiles.viewPropertiesText(view.folder);
  const auto rc = services.dolphinFiles.dolphinrcText();
  const int padding = detailsSidePadding(rc);
  std::optional<int> end;
  if (services.pixels) {
    const int bandHeight = header > 0 ? header : kHeaderBandBeforeHeight;
    if (const auto band =
            services.pixels->grey(Rect{table.x, table.y, table.width, double(bandHeight)})) {
      end = nameColumnEndFromHeader(*band, padding);
    }
  }
  if (!end) {
    const std::optional<int> fixed =
        properties ? nameColumnEndFromViewProperties(*properties, padding) : std::nullopt;
    // Only while the columns fit: wider ones scroll the header sideways.
    if (fixed && *fixed < table.width) end = fixed;
  }
  if (!end) return true;
  const int rowsTop = header > 0 ? header : kHeaderAtMost;
  const Rect content{table.x, table.y + rowsTop, table.width, table.height - rowsTop};
  const Rect column{table.x + padding, content.y, double(*end - padding), content.height};

  // The table answers point lookups in its own coordinates (header included): the cell at
  // the content's top left quarter is the first row shown. A Dolphin that answers in screen
  // coordinates, or no row there, is caught by checking the cell's place.
  std::optional<int> start;
  const Point probe{std::floor(table.width / 4), double(std::max(header, 1))};
  if (const auto hit = client.accessibleAtPoint(view.table, probe)) {
    const auto box = client.extents(*hit);
    const Point screen{table.x + probe.x, table.y + probe.y};
    if (box && box->minY() <= screen.y && screen.y < box->maxY() && box->minX() <= screen.x &&
        screen.x < box->maxX()) {
      start = client.indexInParent(*hit);
    }
  }
  if (!start) start = firstRowBelow(client, view.table, *count, content.minY());
  if (!start) return false;

  // A folder expanded in place shows its entries as rows below its own, named without the
  // folder, and nothing tells how deep a row lies: those rows would be taken for the view
  // folder's, with the size of the view folder's entry of that name. So rows only while the
  // table holds exactly the entries Dolphin shows of the folder: a row more is a folder
  // expanded, perhaps above the rows shown. A filter shows fewer, and could hide an expanded
  // folder's rows among them, so none while the filter bar is shown. A row shown expanded
  // ends the rows taken all the same.
  if (!view.filterBar) return true;
  const auto filterStates = client.states(*view.filterBar);
  if (!filterStates) return false;
  if (filterStates->has(AtspiState::showing) || filterStates->has(AtspiState::defunct)) {
    return true;
  }
  const auto listing = services.dolphinFiles.listing(view.folder);
  const auto shown = listing ? shownEntryCount(*listing, properties) : std::nullopt;
  if (!shown || static_cast<std::size_t>(*count) != *shown) return true;

  for (int i = *start, taken = 0; i < *count && taken < kMaxRows; ++i, ++taken) {
    if (request.isCancelled()) return false;
    const auto cell = client.childAt(view.table, i);
    if (!cell) return false;
    const auto box = client.extents(*cell);
    if (!box) return false;
    if (box->minY() >= content.maxY()) break;
    const Rect frame{table.x, box->y, std::min(box->width, table.width), box->height};
    if (!rowCentreInside(frame, content)) continue;
    const auto name = client.name(*cell);
    if (!name) return false;
    if (name->empty() || name->find('/') != std::string::npos) continue;
    const std::string path = joined(view.folder, *name);
    if (!services.files.isFolder(path)) continue;
    const auto states = client.states(*cell);
    FinderRow row;
    row.path = path;
    row.name = *name;
    row.frame = frame;
    row.column = column;
    row.clip = column.intersection(content);
    row.selected = has(states, AtspiState::selected);
    rows.push_back(std::move(row));
    if (has(states, AtspiState::expanded)) break;
  }
  return true;
}

// The Places panel's folders, titled as Dolphin titles them; false when a request failed.
bool readPlaces(const DolphinReaderServices& services, const ElementHandle& list,
                std::vector<FileManagerFiles::Place> places, std::vector<FinderRow>& rows,
                std::optional<std::string>& selected) {
  AtspiClient& client = services.client;
  const auto listBox = client.extents(list);
  if (!listBox) return false;
  const int count = std::min(client.childCount(list).value_or(0), kMaxPlaces);
  struct Item {
    ElementHandle element;
    std::string path;
    std::string title;
    Rect box;
  };
  std::vector<Item> items;
  double pitch = 0;
  for (int i = 0; i < count; ++i) {
    const auto item = client.childAt(list, i);
    if (!item) return false;
    const auto title = client.name(*item);
    if (!title) return false;
    // Every item counts for the items' own height, the ones left out too: a panel may keep
    // only the first of a group.
    const auto box = client.extents(*item);
    if (!box || box->height <= 0) continue;
    pitch = pitch == 0 ? box->height : std::min(pitch, box->height);
    // Titles name the file's folders in its order; a title used twice names the next one.
    auto place = std::find_if(places.begin(), places.end(),
                              [&](const FileManagerFiles::Place& p) { return p.title == *title; });
    if (place == places.end()) continue;
    const std::string path = place->path;
    places.erase(place);
    if (!services.files.isFolder(path)) continue;
    items.push_back(Item{*item, path, *title, *box});
  }
  for (const Item& item : items) {
    // The first item of a group includes the group's title above it: keep the item's own
    // height at the bottom.
    const Rect box{item.box.x, item.box.maxY() - pitch, item.box.width, pitch};
    FinderRow row;
    row.path = item.path;
    row.name = item.title;
    row.frame = box;
    row.column = *listBox;
    row.clip = *listBox;
    row.favoriteTitle = box;
    row.selected = has(client.states(item.element), AtspiState::selected);
    if (row.selected) selected = row.path;
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace

std::vector<FileManagerFiles::Place> parseDolphinPlaces(const std::string& xbel) {
  std::vector<FileManagerFiles::Place> places;
  std::string_view rest(xbel);
  while (true) {
    const std::size_t start = rest.find("<bookmark ");
    if (start == std::string_view::npos) break;
    const std::size_t end = rest.find("</bookmark>", start);
    if (end == std::string_view::npos) break;
    const std::string_view bookmark = rest.substr(start, end - start);
    rest = rest.substr(end);
    const auto href = between(bookmark, "href=\"", "\"");
    // Trash, Network, searches and devices have URLs of their own schemes.
    if (!href || !href->starts_with("file:")) continue;
    const auto url = FileURL::parse(decodeEntities(*href));
    if (!url) continue;
    const std::string path = withoutTrailingSlash(url->path());
    if (path.empty() || path[0] != '/') continue;
    if (between(bookmark, "<IsHidden>", "</IsHidden>") == std::string_view("true")) continue;
    const auto title = between(bookmark, "<title>", "</title>");
    places.push_back(FileManagerFiles::Place{decodeEntities(title.value_or("")), path});
  }
  return places;
}

std::optional<std::size_t> shownEntryCount(const FolderListing& listing,
                                           const std::optional<std::string>& viewProperties) {
  std::set<std::string_view> listed;
  if (listing.hiddenList) {
    std::string_view rest(*listing.hiddenList);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (!line.empty()) listed.insert(line);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  const auto hidden = static_cast<std::size_t>(std::count_if(
      listing.names.begin(), listing.names.end(),
      [&](const std::string& name) { return name.starts_with('.') || listed.contains(name); }));
  if (hidden == 0) return listing.names.size();
  const auto shown = hiddenFilesShown(viewProperties);
  if (!shown) return std::nullopt;
  return *shown ? listing.names.size() : listing.names.size() - hidden;
}

std::string withoutMnemonics(std::string_view title) {
  std::string out;
  for (std::size_t i = 0; i < title.size(); ++i) {
    if (title[i] != '&') {
      out.push_back(title[i]);
    } else if (i + 1 < title.size() && title[i + 1] == '&') {
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

std::optional<std::string> folderFromNavigator(const std::vector<std::string>& buttons,
                                               const std::vector<FileManagerFiles::Place>& places,
                                               const std::optional<std::string>& selectedPlace) {
  if (buttons.empty()) return std::nullopt;
  std::string folder;
  if (buttons[0] == "/") {
    folder = "/";
  } else {
    std::vector<std::string> candidates;
    for (const auto& place : places) {
      if (place.title == buttons[0] || withoutMnemonics(place.title) == buttons[0]) {
        candidates.push_back(place.path);
      }
    }
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() == 1) {
      folder = candidates[0];
    } else if (selectedPlace && std::find(candidates.begin(), candidates.end(), *selectedPlace) !=
                                    candidates.end()) {
      folder = *selectedPlace;
    } else {
      return std::nullopt;  // two places of that title, and the panel does not tell which
    }
  }
  for (std::size_t i = 1; i < buttons.size(); ++i) {
    if (buttons[i].empty() || buttons[i].find('/') != std::string::npos) return std::nullopt;
    folder = joined(folder, buttons[i]);
  }
  return folder;
}

std::optional<FinderSnapshot> readDolphin(const DolphinReaderServices& services, std::int32_t pid,
                                          const Cancellation& request, DolphinMemory& memory) {
  AtspiClient& client = services.client;
  if (memory.pid != pid) memory = DolphinMemory{pid, 0, std::nullopt};
  const auto found = findFrame(client, pid);
  if (!found || request.isCancelled()) return std::nullopt;
  const auto window = client.extents(found->frame);
  if (!window) return std::nullopt;
  const auto number = windowNumberForFrame(services.windowList, pid, *window);
  if (!number) return std::nullopt;
  if (!(memory.layout && stillHolds(client, *memory.layout, found->frame))) {
    memory.layout = searchLayout(client, found->frame, request);
    if (memory.layout) memory.layout->frame = found->frame;
  }
  const auto& layout = memory.layout;
  if (!layout) return std::nullopt;

  FinderSnapshot snapshot;
  snapshot.windowNumber = *number;
  snapshot.observedElements = {found->frame, found->application};
  for (const auto& view : layout->views) snapshot.observedElements.push_back(view.table);
  if (layout->places) snapshot.observedElements.push_back(*layout->places);

  const auto text = services.dolphinFiles.placesText();
  const auto places = text ? parseDolphinPlaces(*text) : std::vector<FileManagerFiles::Place>{};
  std::vector<FinderRow> rows;
  std::optional<std::string> selectedPlace;
  if (layout->places && !readPlaces(services, *layout->places, places, rows, selectedPlace)) {
    return std::nullopt;
  }
  // Each view with the navigator over it (a split view has one per view), left to right.
  std::vector<View> views;
  std::vector<ElementHandle> buttons;
  for (const auto& remembered : layout->views) {
    const ElementHandle& table = remembered.table;
    const auto box = client.extents(table);
    if (!box) return std::nullopt;
    for (const auto& navigator : layout->navigators) {
      const auto bar = client.extents(navigator);
      if (!bar || bar->midX() < box->minX() || bar->midX() >= box->maxX()) continue;
      if (auto folder = navigatorFolder(client, navigator, places, selectedPlace, buttons)) {
        views.push_back(View{table, *box, *folder, remembered.filterBar});
      }
      break;
    }
  }
  snapshot.observedElements.insert(snapshot.observedElements.end(), buttons.begin(), buttons.end());
  std::sort(views.begin(), views.end(),
            [](const View& a, const View& b) { return a.box.minX() < b.box.minX(); });
  for (const View& view : views) {
    if (!readRows(services, view, memory, request, rows)) return std::nullopt;
  }
  if (request.isCancelled()) return std::nullopt;
  snapshot.rows = std::move(rows);
  return snapshot;
}

}  // namespace dapplin
