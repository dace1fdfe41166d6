/*
 * Models a column-view window as plain data and mirrors it into an accessibility tree and a window
 * list. The constructor reads the folders, fills the columns and sidebar entries, and only then
 * creates the nodes and gives them frames. Frames are computed from the window origin, the column
 * count and the scrolled rows, so a change alters the model first and then places the affected
 * nodes again. The column and node vectors run in parallel, index for index. Changes happen under
 * the exclusive lock, and notifications go out after it is released.
 */
#include "Dapplin/platform/simulated/SimulatedFinder.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "Dapplin/platform/FileURL.hpp"
#include "Dapplin/platform/Path.hpp"

namespace dapplin {
namespace {

namespace fs = std::filesystem;
using Value = SimulatedAccessibility::Value;
using Ref = SimulatedAccessibility::Ref;

// The URL Finder gives an item: a folder's path ends in "/", a file's does not.
FileURL itemURL(const std::string& path, bool folder) {
  // The root already ends in a slash: /Users/me becomes /Users/me/ as a folder, but / must not
  // become //.
  return FileURL::fromPath(folder && path != "/" ? path + "/" : path);
}

}  // namespace

// Walks both names with a cursor in each, because digit runs of equal value can differ in length.
// file2 comes before file10, as one digit is fewer than two; a plain character comparison would
// put file10 first.
bool SimulatedFinder::finderOrder(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Compare the runs of digits by value: skip leading zeros, then the longer run is the
      // larger number, and runs of equal length compare digit by digit.
      std::size_t si = i;
      std::size_t sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      std::size_t ei = si;
      std::size_t ej = sj;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // With leading zeros skipped, 007 and 7 both leave one digit, so they tie and the walk goes
      // on after each run. A run of only zeros has length 0 and sorts below other numbers. Nothing
      // is converted to an integer, so long runs cannot overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int order = a.compare(si, ei - si, b, sj, ej - sj);
      if (order != 0) return order < 0;
      i = ei;
      j = ej;
      continue;
    }
    // tolower needs a value in the unsigned char range; a plain char from a non-ASCII name may be
    // negative.
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // The name that ran out first sorts first: photo comes before photo2.
  if (i < a.size() || j < b.size()) return j < b.size();
  return a < b;  // names that differ only in case or leading zeros keep a fixed order
}

std::vector<SimulatedFinder::Item> SimulatedFinder::listFolder(
    const std::string& folder, const std::function<bool(const std::string&)>& isPackage) {
  std::vector<Item> items;
  std::error_code error;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return items;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code statError;
    // symlink_status does not follow links, so a link to a folder is listed as a file. An item
    // whose status cannot be read is kept, also as a file.
    const bool folderItem = it->symlink_status(statError).type() == fs::file_type::directory;
    const bool isFolder = folderItem && !statError;
    const bool package = isFolder && isPackage && isPackage(childPath(folder, name));
    items.push_back(Item{std::move(name), isFolder, package});
  }
  std::sort(items.begin(), items.end(),
            [](const Item& x, const Item& y) { return finderOrder(x.name, y.name); });
  return items;
}

SimulatedFinder::SimulatedFinder(SimulatedAccessibility& accessibility,
                                 SimulatedWindowList& windowList, SimulatedFavorites& favorites,
                                 Settings given)
    : ax(accessibility), windows(windowList), favoritesList(favorites), settings(std::move(given)) {
  // The columns: the parent with the folder selected, the folder with its first subfolder
  // selected, and that subfolder.
  const std::string& folder = settings.folder;
  if (folder != "/") {
    Column parent{parentFolder(folder), listFolder(parentFolder(folder), settings.isPackage),
                  std::nullopt, 0};
    const std::string name = lastComponent(folder);
    auto found = std::find_if(parent.items.begin(), parent.items.end(),
                              [&](const Item& item) { return item.name == name; });
    if (found == parent.items.end()) {
      // A hidden folder is still shown when it is the one opened.
      parent.items.push_back(Item{name, true, false});
      std::sort(parent.items.begin(), parent.items.end(),
                [](const Item& x, const Item& y) { return finderOrder(x.name, y.name); });
      // The sort moves items around, so the folder has to be found again.
      found = std::find_if(parent.items.begin(), parent.items.end(),
                           [&](const Item& item) { return item.name == name; });
    }
    parent.selected = static_cast<std::size_t>(found - parent.items.begin());
    model.push_back(std::move(parent));
  }
  folderIndex = model.size();
  openColumn(folder);
  Column& shown = model.back();
  const auto sub = std::find_if(shown.items.begin(), shown.items.end(),
                                [](const Item& item) { return item.folder && !item.package; });
  if (sub != shown.items.end()) {
    // The selection is stored before openColumn, which appends to model and may move its columns,
    // leaving shown dangling. Packages are passed over in the search, so a folder with only files
    // and packages gets no further column.
    shown.selected = static_cast<std::size_t>(sub - shown.items.begin());
    openColumn(childPath(folder, sub->name));
  }
  for (auto& column : model) scrollToSelection(column);

  sidebarEntries.push_back(SidebarEntry{true, kFavoritesTitle, {}, true});
  // The second favourite, or the sole one, goes without AXURL on its element, while the shared
  // list still gets its URL. With three favourites index 1 is left out; with one, index 0.
  const std::size_t withoutURL = settings.favorites.size() > 1 ? 1 : 0;
  std::vector<FavoriteItem> shared;
  for (std::size_t i = 0; i < settings.favorites.size(); ++i) {
    const auto& item = settings.favorites[i];
    sidebarEntries.push_back(SidebarEntry{false, item.title, item.path, i != withoutURL});
    shared.push_back(FavoriteItem{item.title, itemURL(item.path, true)});
  }
  if (!settings.locations.empty()) {
    sidebarEntries.push_back(SidebarEntry{true, kLocationsTitle, {}, true});
    for (const auto& item : settings.locations) {
      sidebarEntries.push_back(SidebarEntry{false, item.title, item.path, true});
    }
  }
  favoritesList.setItems(std::move(shared));
  favoritesList.setFinderStrings(
      SimulatedFavorites::StringTables{{"LocalizableMerged", {{"SD8.1", kFavoritesTitle}}}});

  std::unique_lock hold(changing);
  buildTree();
  updateWindowList();
}

SimulatedFinder::~SimulatedFinder() = default;

// Reads the disk and appends at the right end, unselected and unscrolled. The append can
// reallocate model, so references to its columns must not be used after this call.
void SimulatedFinder::openColumn(const std::string& folder) {
  model.push_back(Column{folder, listFolder(folder, settings.isPackage), std::nullopt, 0});
}

// ---- Geometry ----------------------------------------------------------------------------

Rect SimulatedFinder::windowFrame() const {
  return Rect{settings.origin.x, settings.origin.y, kWindowWidth, kWindowHeight};
}

Rect SimulatedFinder::sidebarFrame() const {
  const Rect w = windowFrame();
  return Rect{w.x, w.y + kToolbarHeight, kSidebarWidth, w.height - kToolbarHeight};
}

Rect SimulatedFinder::browserFrame() const {
  const Rect w = windowFrame();
  const double left = kSidebarWidth + kSplitterWidth;
  return Rect{w.x + left, w.y + kToolbarHeight, w.width - left, w.height - kToolbarHeight};
}

// How far the columns overhang the browser, which is 1100 - 181 = 919 points wide. Three columns
// take 720 and give 0; four take 960 and give 41, moving every column left so that the last ends
// at the right edge.
double SimulatedFinder::sidewaysOffset() const {
  const double total = static_cast<double>(model.size()) * kColumnWidth;
  return std::max(0.0, total - browserFrame().width);
}

Rect SimulatedFinder::columnFrame(std::size_t column) const {
  const Rect b = browserFrame();
  return Rect{b.x + static_cast<double>(column) * kColumnWidth - sidewaysOffset(), b.y,
              kColumnWidth, b.height};
}

Rect SimulatedFinder::rowFrame(std::size_t column, std::size_t row) const {
  const Rect c = columnFrame(column);
  // Subtracting as doubles lets rows above the fold go negative, where unsigned values would wrap.
  // With 24 rows scrolled, row 0 lies at 4 - 24 * 18 = -428 points from the column's top.
  const double shift = static_cast<double>(row) - static_cast<double>(model[column].scrolledRows);
  return Rect{c.x, c.y + kListInset + shift * kRowHeight, kColumnWidth, kRowHeight};
}

// Counts whole rows only: (588 - 4) / 18 is about 32.4, so 32 rows fit.
std::size_t SimulatedFinder::visibleRowCount() const {
  return static_cast<std::size_t>(std::floor((browserFrame().height - kListInset) / kRowHeight));
}

// The furthest scroll, with the last item in the last whole row: 100 items allow 68, and 32 or
// fewer allow 0.
std::size_t SimulatedFinder::maxScrolledRows(std::size_t column) const {
  const std::size_t count = model[column].items.size();
  const std::size_t visible = visibleRowCount();
  return count > visible ? count - visible : 0;
}

// Leaves a visible selection alone, otherwise puts about half a page above it, within the scroll
// limit. Among 100 items with 32 visible, row 40 gives 40 - 16 = 24, and row 95 gives 79, cut to
// 68.
void SimulatedFinder::scrollToSelection(Column& column) const {
  if (!column.selected) return;
  const std::size_t visible = std::max<std::size_t>(visibleRowCount(), 1);
  const std::size_t row = *column.selected;
  // Finder brings a selection that lies below the fold into view with some rows above it.
  if (row >= column.scrolledRows + visible || row < column.scrolledRows) {
    const std::size_t count = column.items.size();
    const std::size_t most = count > visible ? count - visible : 0;
    column.scrolledRows = std::min(row > visible / 2 ? row - visible / 2 : 0, most);
  }
}

// Sums the rows above one by one, because a header after the first entry adds a gap. With two
// favourites the Locations header is entry 3, at 8 + 3 * 18 + 10 = 72 points below the sidebar's
// top. index must be below the entry count.
Rect SimulatedFinder::sidebarRowFrame(std::size_t index) const {
  const Rect s = sidebarFrame();
  double y = s.y + kSidebarTop;
  for (std::size_t i = 0; i < index; ++i) {
    y += kSidebarRowHeight;
    if (sidebarEntries[i + 1].header) y += kSidebarSectionGap;
  }
  return Rect{s.x, y, s.width, kSidebarRowHeight};
}

Rect SimulatedFinder::sidebarTitleFrame(std::size_t index) const {
  const Rect row = sidebarRowFrame(index);
  const double inset = sidebarEntries[index].header ? 10 : kSidebarTitleInset;
  const double end = sidebarEntries[index].header ? 10 : kSidebarTitleEnd;
  return Rect{row.x + inset, row.y + (row.height - kSidebarTitleHeight) / 2,
              row.width - inset - end, kSidebarTitleHeight};
}

// ---- The element tree --------------------------------------------------------------------

void SimulatedFinder::buildTree() {
  // Nodes are added from the top down, since addChild needs the parent's id. placeAll comes last
  // because it expects the nodes of every sidebar entry and column to exist.
  application = ax.addApplication(settings.pid, "finder");
  ax.set(application, "AXTitle", "Finder");
  window = ax.addChild(application, "AXWindow", "window");
  ax.set(application, "AXFocusedWindow", Ref{window});
  ax.set(application, "AXMainWindow", Ref{window});
  ax.set(window, "AXSubrole", "AXStandardWindow");
  ax.set(window, "AXIdentifier", "FinderWindow");
  ax.set(window, "AXTitle", lastComponent(settings.folder));
  toolbar = ax.addChild(window, "AXToolbar", "toolbar");
  split = ax.addChild(window, "AXSplitGroup", "split");
  sidebarArea = ax.addChild(split, "AXScrollArea", "sidebar");
  outline = ax.addChild(sidebarArea, "AXOutline", "outline");
  splitter = ax.addChild(split, "AXSplitter", "splitter");
  pane = ax.addChild(split, "AXGroup", "pane");
  browser = ax.addChild(pane, "AXBrowser", "browser");
  buildSidebar();
  for (std::size_t i = 0; i < model.size(); ++i) buildColumn(i);
  updateBrowserChildren();
  placeAll();
}

void SimulatedFinder::buildSidebar() {
  Value::Array rows;
  // The constructor puts a header first, so each folder row can point to the latest header above
  // it.
  NodeId header = 0;
  for (const auto& entry : sidebarEntries) {
    SidebarNodes nodes;
    nodes.row = ax.addChild(outline, "AXRow");
    nodes.cell = ax.addChild(nodes.row, "AXCell");
    if (entry.header) {
      header = nodes.row;
      nodes.title = ax.addChild(nodes.cell, "AXStaticText");
      ax.set(nodes.title, "AXIdentifier", "xSidebarHeader");
    } else {
      ax.set(nodes.row, "AXDisclosedByRow", Ref{header});
      nodes.icon = ax.addChild(nodes.cell, "AXImage");
      nodes.title = ax.addChild(nodes.cell, "AXStaticText");
      if (entry.urlOnElement) ax.set(nodes.title, "AXURL", itemURL(entry.path, true));
    }
    ax.set(nodes.title, "AXValue", entry.title);
    rows.emplace_back(Ref{nodes.row});
    sidebarNodes.push_back(nodes);
  }
  ax.set(outline, "AXRows", std::move(rows));
}

// Creates one column's nodes from its model entry but sets no frames, so placeColumn must follow,
// as must updateBrowserChildren to list the column.
void SimulatedFinder::buildColumn(std::size_t index) {
  const Column& column = model[index];
  ColumnNodes nodes;
  nodes.scrollArea = ax.addChild(browser, "AXScrollArea");
  nodes.list = ax.addChild(nodes.scrollArea, "AXList");
  Value::Array rows;
  for (std::size_t i = 0; i < column.items.size(); ++i) {
    const Item& item = column.items[i];
    RowNodes row;
    row.row = ax.addChild(nodes.list, "AXRow");
    row.icon = ax.addChild(row.row, "AXImage");
    row.text = ax.addChild(row.row, "AXTextField");
    ax.set(row.text, "AXValue", item.name);
    ax.set(row.text, "AXURL", itemURL(childPath(column.folder, item.name), item.folder));
    ax.set(row.row, "AXSelected", column.selected == i);
    rows.emplace_back(Ref{row.row});
    nodes.rows.push_back(row);
  }
  ax.set(nodes.list, "AXRows", std::move(rows));
  Value::Array selection;
  if (column.selected) selection.emplace_back(Ref{nodes.rows[*column.selected].row});
  ax.set(nodes.list, "AXSelectedRows", std::move(selection));
  if (maxScrolledRows(index) > 0) {
    nodes.scrollBar = ax.addChild(nodes.scrollArea, "AXScrollBar");
    ax.set(nodes.scrollArea, "AXVerticalScrollBar", Ref{*nodes.scrollBar});
  }
  if (index < columnNodes.size()) {
    columnNodes[index] = std::move(nodes);
  } else {
    columnNodes.push_back(std::move(nodes));
  }
}

// Rebuilds both arrays from columnNodes, left to right. It must run after columns open or close,
// or the arrays would still refer to destroyed scroll areas.
void SimulatedFinder::updateBrowserChildren() {
  Value::Array columns;
  for (const auto& nodes : columnNodes) columns.emplace_back(Ref{nodes.scrollArea});
  // The browser lists its columns under both names, as Finder's does.
  ax.set(browser, "AXColumns", columns);
  ax.set(browser, "AXChildren", std::move(columns));
}

void SimulatedFinder::placeAll() {
  const Rect w = windowFrame();
  ax.setFrame(window, w);
  ax.setFrame(toolbar, Rect{w.x, w.y, w.width, kToolbarHeight});
  ax.setFrame(split, Rect{w.x, w.y + kToolbarHeight, w.width, w.height - kToolbarHeight});
  const Rect s = sidebarFrame();
  ax.setFrame(sidebarArea, s);
  ax.setFrame(outline, s);
  const Rect b = browserFrame();
  ax.setFrame(splitter, Rect{s.maxX(), s.y, kSplitterWidth, s.height});
  ax.setFrame(pane, b);
  ax.setFrame(browser, b);
  placeSidebar();
  for (std::size_t i = 0; i < model.size(); ++i) placeColumn(i);
}

void SimulatedFinder::placeSidebar() {
  for (std::size_t i = 0; i < sidebarEntries.size(); ++i) {
    const Rect row = sidebarRowFrame(i);
    const SidebarNodes& nodes = sidebarNodes[i];
    ax.setFrame(nodes.row, row);
    ax.setFrame(nodes.cell, row);
    ax.setFrame(nodes.title, sidebarTitleFrame(i));
    if (nodes.icon != 0) ax.setFrame(nodes.icon, Rect{row.x + 10, row.y + 1, 16, 16});
  }
}

// The list is as tall as its content, but at least as tall as the column, and is shifted up by the
// scrolled rows: 100 items make 4 + 1800 = 1804 points, and 24 scrolled rows lift it by 432.
void SimulatedFinder::placeColumn(std::size_t index) {
  const Column& column = model[index];
  const ColumnNodes& nodes = columnNodes[index];
  const Rect c = columnFrame(index);
  ax.setFrame(nodes.scrollArea, c);
  const double contentHeight = kListInset + static_cast<double>(column.items.size()) * kRowHeight;
  ax.setFrame(nodes.list, Rect{c.x, c.y - static_cast<double>(column.scrolledRows) * kRowHeight,
                               c.width, std::max(contentHeight, c.height)});
  for (std::size_t i = 0; i < nodes.rows.size(); ++i) {
    const Rect row = rowFrame(index, i);
    ax.setFrame(nodes.rows[i].row, row);
    ax.setFrame(nodes.rows[i].icon, Rect{row.x + 12, row.y + 1, 16, 16});
    ax.setFrame(nodes.rows[i].text,
                Rect{row.x + kNameInset, row.y + 1, row.width - kNameInset - 24, row.height - 2});
  }
  if (nodes.scrollBar) {
    ax.setFrame(*nodes.scrollBar, Rect{c.maxX() - 10, c.y, 10, c.height});
    // A scroll bar is made only when this limit is above 0, so the division below cannot be by
    // zero; 24 of 68 rows gives about 0.35.
    const double most = static_cast<double>(maxScrolledRows(index));
    ax.set(*nodes.scrollBar, "AXValue", static_cast<double>(column.scrolledRows) / most);
  }
}

void SimulatedFinder::updateWindowList() {
  windows.setEntries(std::vector<WindowListEntry>{
      SimulatedWindowList::window(settings.pid, windowFrame(), settings.windowNumber)});
}

// ---- Changes -------------------------------------------------------------------------------

bool SimulatedFinder::select(std::size_t index, const std::string& name) {
  if (index >= model.size()) return false;
  const auto& items = model[index].items;
  const auto found =
      std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.name == name; });
  if (found == items.end()) return false;
  const auto row = static_cast<std::size_t>(found - items.begin());
  NodeId list = 0;
  {
    std::unique_lock hold(changing);
    ++changes;
    Column& column = model[index];
    const ColumnNodes& nodes = columnNodes[index];
    // The old mark is cleared before the new one is set; in the other order, choosing the selected
    // row again would leave it unmarked.
    if (column.selected) ax.set(nodes.rows[*column.selected].row, "AXSelected", false);
    column.selected = row;
    ax.set(nodes.rows[row].row, "AXSelected", true);
    ax.set(nodes.list, "AXSelectedRows", Value::Array{Value(Ref{nodes.rows[row].row})});
    // Copied out because nodes refers into columnNodes, which buildColumn can reallocate, and the
    // id is needed after this block.
    list = nodes.list;
    // The columns right of it close, and a selected folder opens in a new one (a package
    // shows as one item and opens none).
    for (std::size_t i = index + 1; i < columnNodes.size(); ++i) {
      ax.destroy(columnNodes[i].scrollArea);
    }
    // Both vectors are cut to the same length, so the new column and its nodes land at the same
    // index. Shrinking leaves the column at index in place, so found stays valid for the test
    // below.
    model.resize(index + 1);
    columnNodes.resize(index + 1);
    if (found->folder && !found->package) {
      openColumn(childPath(model[index].folder, name));
      buildColumn(index + 1);
    }
    updateBrowserChildren();
    // A different column count can change the sideways offset, which shifts every column and not
    // just the new one.
    for (std::size_t i = 0; i < model.size(); ++i) placeColumn(i);
  }
  // Sent outside the lock, so an observer that takes holdForReading in response is not blocked by
  // this call.
  ax.postNotification(list, "AXSelectedRowsChanged");
  ax.postNotification(list, "AXSelectedChildrenChanged");
  return true;
}

bool SimulatedFinder::scroll(std::size_t index, long rows) {
  if (index >= model.size() || rows == 0) return false;
  const std::size_t current = model[index].scrolledRows;
  // Signed arithmetic lets an upward scroll pass below zero before it is clamped to 0. With 40
  // items the limit is 8: from 5, a scroll of 10 stops at 8, and one more row down returns false.
  const long wanted = static_cast<long>(current) + rows;
  const std::size_t target =
      std::min(static_cast<std::size_t>(std::max(wanted, 0L)), maxScrolledRows(index));
  if (target == current) return false;
  std::optional<NodeId> bar;
  {
    std::unique_lock hold(changing);
    ++changes;
    model[index].scrolledRows = target;
    placeColumn(index);
    bar = columnNodes[index].scrollBar;
  }
  // A column that scrolls has a scroll bar, whose value Finder reports as changed.
  if (bar) ax.postNotification(*bar, "AXValueChanged");
  return true;
}

void SimulatedFinder::moveTo(Point origin) {
  {
    std::unique_lock hold(changing);
    ++changes;
    // The new origin must be stored first, because placeAll and updateWindowList both derive their
    // frames from it.
    settings.origin = origin;
    placeAll();
    updateWindowList();
  }
  ax.postNotification(window, "AXWindowMoved");
}

}  // namespace dapplin
