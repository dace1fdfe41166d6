#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "Dapplin/sources/gtk3/Gtk3ListReader.hpp"
#include "tests/support/AtspiFixture.hpp"
#include "tests/support/FinderFixture.hpp"

namespace dapplin {
namespace {

using testing::AtspiFixture;
using ::testing::ElementsAreArray;
using testing::FinderFixture;

const std::string kFolders = "/tmp/dapplin-atspi-folders";
const std::string kHome = "/tmp/dapplin-atspi-desktop/home";
// What a reading of a full window may cost, in requests (each a round trip), whatever the
// folder holds: the recordings are of 1000 x 700 windows, about 26 rows of the list and 11
// of the sidebar. The first reading of a window includes the search below its frame. A
// tree's rows cost one request more each, to learn where in the tree they stand.
constexpr std::size_t kFirstReadingBudget = 700;
constexpr std::size_t kNextReadingBudget = 230;

// The rows of one reading, as lines (FinderFixture::describe).
std::vector<std::string> lines(const std::optional<FinderSnapshot>& snapshot) {
  return snapshot ? FinderFixture::describe(snapshot->rows) : std::vector<std::string>{};
}

// The whole reading of each file manager's window on the folder of cases, line by line.
TEST(Gtk3ListReader, ReadsTheWholeWindowOfEachFileManager) {
  struct Case {
    const char* fixture;
    std::vector<std::string> rows;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"thunar-edge",
       {
           "/tmp/dapplin-atspi-desktop/home \"home\" f(103 236 166 24) c(101 182 170 598) k(101 182 170 598) t(145 239 128 17)",
           "/tmp/dapplin-atspi-desktop/home/Desktop \"Desktop\" f(103 262 166 24) c(101 182 170 598) k(101 182 170 598) t(145 265 128 17)",
           "/tmp/dapplin-atspi-folders/a/docs \"docs\" f(103 314 166 24) c(101 182 170 598) k(101 182 170 598) t(145 317 128 17)",
           "/tmp/dapplin-atspi-folders/b/docs \"docs\" f(103 340 166 24) c(101 182 170 598) k(101 182 170 598) t(145 343 128 17)",
           "/tmp/dapplin-atspi-folders/fifty \"Fifty\" f(103 392 166 24) c(101 182 170 598) k(101 182 170 598) t(145 395 128 17)",
           "/tmp/dapplin-atspi-folders/edge/100% \"100%\" f(274 208 161 21) c(272 207 165 547) k(272 207 165 547)",
           "/tmp/dapplin-atspi-folders/edge/Folder.txt \"Folder.txt\" f(274 231 161 21) c(272 207 165 547) k(272 207 165 547)",
           "/tmp/dapplin-atspi-folders/edge/hash#name \"hash#name\" f(274 254 161 21) c(272 207 165 547) k(272 207 165 547)",
           "/tmp/dapplin-atspi-folders/edge/link to folder \"link to folder\" f(274 277 161 21) c(272 207 165 547) k(272 207 165 547)",
           "/tmp/dapplin-atspi-folders/edge/new\nline \"new\nline\" f(274 300 161 38) c(272 207 165 547) k(272 207 165 547)",
           "/tmp/dapplin-atspi-folders/edge/with spaces \"with spaces\" f(274 340 161 21) c(272 207 165 547) k(272 207 165 547)",
           "/tmp/dapplin-atspi-folders/edge/Zeta \"Zeta\" f(274 363 161 21) c(272 207 165 547) k(272 207 165 547)",
           "/tmp/dapplin-atspi-folders/edge/Ünïcødé ✓ \"Ünïcødé ✓\" f(274 386 161 21) c(272 207 165 547) k(272 207 165 547)",
       }},
      {"caja-edge",
       {
           "/tmp/dapplin-atspi-desktop/home \"home\" f(104 214 142 21) c(102 190 146 589) k(102 190 146 589) t(140 216 110 17)",
           "/tmp/dapplin-atspi-desktop/home/Desktop \"Desktop\" f(104 237 142 21) c(102 190 146 589) k(102 190 146 589) t(140 239 110 17)",
           "/tmp/dapplin-atspi-folders/a/docs \"docs\" f(104 329 142 21) c(102 190 146 589) k(102 190 146 589) t(140 331 110 17)",
           "/tmp/dapplin-atspi-folders/b/docs \"docs\" f(104 352 142 21) c(102 190 146 589) k(102 190 146 589) t(140 354 110 17)",
           "/tmp/dapplin-atspi-folders/fifty \"Fifty\" f(104 398 142 21) c(102 190 146 589) k(102 190 146 589) t(140 400 110 17)",
           "/tmp/dapplin-atspi-folders/edge/100% \"100%\" f(291 216 380 24) c(251 215 422 539) k(251 215 422 539)",
           "/tmp/dapplin-atspi-folders/edge/Folder.txt \"Folder.txt\" f(291 242 380 24) c(251 215 422 539) k(251 215 422 539)",
           "/tmp/dapplin-atspi-folders/edge/Zeta \"Zeta\" f(291 268 380 24) c(251 215 422 539) k(251 215 422 539)",
           "/tmp/dapplin-atspi-folders/edge/hash#name \"hash#name\" f(291 294 380 24) c(251 215 422 539) k(251 215 422 539)",
           "/tmp/dapplin-atspi-folders/edge/link to folder \"link to folder\" f(291 320 380 24) c(251 215 422 539) k(251 215 422 539)",
           "/tmp/dapplin-atspi-folders/edge/new\nline \"new\nline\" f(291 346 380 38) c(251 215 422 539) k(251 215 422 539)",
           "/tmp/dapplin-atspi-folders/edge/with spaces \"with spaces\" f(291 386 380 24) c(251 215 422 539) k(251 215 422 539)",
           "/tmp/dapplin-atspi-folders/edge/Ünïcødé ✓ \"Ünïcødé ✓\" f(291 412 380 24) c(251 215 422 539) k(251 215 422 539)",
       }},
      {"nemo-edge",
       {
           "/tmp/dapplin-atspi-desktop/home \"Home\" f(124 210 122 21) c(102 186 168 554) k(102 186 168 554) t(152 212 98 17)",
           "/tmp/dapplin-atspi-desktop/home/Desktop \"Desktop\" f(124 233 122 21) c(102 186 168 554) k(102 186 168 554) t(152 235 98 17)",
           "/tmp/dapplin-atspi-folders/a/docs \"docs\" f(124 256 122 21) c(102 186 168 554) k(102 186 168 554) t(152 258 98 17)",
           "/tmp/dapplin-atspi-folders/b/docs \"docs\" f(124 279 122 21) c(102 186 168 554) k(102 186 168 554) t(152 281 98 17)",
           "/tmp/dapplin-atspi-folders/fifty \"Fifty\" f(124 325 122 21) c(102 186 168 554) k(102 186 168 554) t(152 327 98 17)",
           "/tmp/dapplin-atspi-folders/edge/100% \"100%\" f(312 211 416 21) c(272 210 458 531) k(272 210 458 531)",
           "/tmp/dapplin-atspi-folders/edge/Folder.txt \"Folder.txt\" f(312 234 416 21) c(272 210 458 531) k(272 210 458 531)",
           "/tmp/dapplin-atspi-folders/edge/Zeta \"Zeta\" f(312 257 416 21) c(272 210 458 531) k(272 210 458 531)",
           "/tmp/dapplin-atspi-folders/edge/hash#name \"hash#name\" f(312 280 416 21) c(272 210 458 531) k(272 210 458 531)",
           "/tmp/dapplin-atspi-folders/edge/link to folder \"link to folder\" f(312 303 416 21) c(272 210 458 531) k(272 210 458 531)",
           "/tmp/dapplin-atspi-folders/edge/new\nline \"new\nline\" f(312 326 416 38) c(272 210 458 531) k(272 210 458 531)",
           "/tmp/dapplin-atspi-folders/edge/with spaces \"with spaces\" f(312 366 416 21) c(272 210 458 531) k(272 210 458 531)",
           "/tmp/dapplin-atspi-folders/edge/Ünïcødé ✓ \"Ünïcødé ✓\" f(312 389 416 21) c(272 210 458 531) k(272 210 458 531)",
           
       }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    AtspiFixture fixture(c.fixture);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->windowNumber, fixture.client.windowNumber());
    EXPECT_THAT(lines(snapshot), ElementsAreArray(c.rows));
    // The frame, then the application, then the list.
    ASSERT_GE(snapshot->observedElements.size(), 3u);
    EXPECT_EQ(fixture.client.role(snapshot->observedElements[0]), "frame");
    EXPECT_EQ(snapshot->observedElements[1], fixture.client.application());
  }
}

const FinderRow* rowNamed(const FinderSnapshot& snapshot, const std::string& name, bool favorite) {
  for (const auto& row : snapshot.rows) {
    if (row.name == name && row.favoriteTitle.has_value() == favorite) return &row;
  }
  return nullptr;
}

// Folders are told from files by the file system, whatever their names say; every odd name
// keeps its bytes in the path.
TEST(Gtk3ListReader, TellsFoldersByTheFileSystemWhateverTheirNames) {
  struct Case {
    std::string name;
    std::optional<std::string> path;  // absent: no row
  };
  const std::string edge = kFolders + "/edge/";
  const std::vector<Case> cases = {
      {"Folder.txt", edge + "Folder.txt"},          // a folder named like a file
      {"Folder", std::nullopt},                     // a file named like a folder
      {"link to folder", edge + "link to folder"},  // a link to a folder, at its own path
      {"link to file", std::nullopt},
      {"notes.txt", std::nullopt},
      {"with spaces", edge + "with spaces"},
      {"hash#name", edge + "hash#name"},
      {"100%", edge + "100%"},
      {"new\nline", edge + "new\nline"},
      {"Ünïcødé ✓", edge + "Ünïcødé ✓"},
  };
  for (const char* fixtureName : {"thunar-edge", "caja-edge", "nemo-edge"}) {
    AtspiFixture fixture(fixtureName);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot) << fixtureName;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(fixtureName) + ": " + c.name);
      const FinderRow* row = rowNamed(*snapshot, c.name, false);
      ASSERT_EQ(row != nullptr, c.path.has_value());
      if (row) {
        EXPECT_EQ(row->path, *c.path);
      }
    }
  }
}

// Sidebar items get the folders of the home folder, the user folders and the bookmarks, in
// order, so two bookmarks with one name keep their own folders; items that are no folders
// get none.
TEST(Gtk3ListReader, MapsSidebarItemsToFoldersInOrder) {
  const std::vector<std::string> expected = {
      kHome, kHome + "/Desktop", kFolders + "/a/docs", kFolders + "/b/docs", kFolders + "/fifty",
  };
  for (const char* fixtureName : {"thunar-edge", "caja-edge", "nemo-edge"}) {
    SCOPED_TRACE(fixtureName);
    AtspiFixture fixture(fixtureName);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    std::vector<std::string> favorites;
    for (const auto& row : snapshot->rows) {
      if (!row.favoriteTitle) continue;
      favorites.push_back(row.path);
      // The title runs from where the name starts to its cell's right edge.
      EXPECT_LE(row.frame.minX(), row.favoriteTitle->minX());
      EXPECT_LT(row.favoriteTitle->width, row.frame.width);
      EXPECT_EQ(row.column, row.clip);
    }
    EXPECT_THAT(favorites, ElementsAreArray(expected));
  }
}

// Caja lists every XDG user folder there is, after the desktop: recorded with all of them.
TEST(Gtk3ListReader, ReadsCajasUserFoldersInItsSidebar) {
  AtspiFixture fixture("caja-places");
  const auto snapshot = fixture.read();
  ASSERT_TRUE(snapshot);
  std::vector<std::string> favorites;
  for (const auto& row : snapshot->rows) {
    if (row.favoriteTitle) favorites.push_back(row.path);
  }
  std::vector<std::string> expected{kHome};
  for (const char* folder : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"}) {
    expected.push_back(kHome + "/" + folder);
  }
  for (const char* folder : {"/a/docs", "/b/docs", "/fifty"}) expected.push_back(kFolders + folder);
  EXPECT_THAT(favorites, ElementsAreArray(expected));
}

// Recorded after clicking "folder 03" and ctrl-clicking "folder 05"; Thunar's and Caja's
// sidebars select "Fifty", the folder shown, by themselves. Exactly those rows are read as
// selected, every other row of the list and the sidebar is not.
TEST(Gtk3ListReader, ReadsWhichRowsAreSelected) {
  struct Case {
    const char* fixture;
    std::vector<std::string> selected;
  };
  const std::string sidebar = "sidebar " + kFolders + "/fifty";
  const std::string third = kFolders + "/fifty/folder 03";
  const std::string fifth = kFolders + "/fifty/folder 05";
  for (const Case& c :
       {Case{"thunar-selected", {sidebar, third, fifth}},
        Case{"caja-selected", {sidebar, third, fifth}}, Case{"nemo-selected", {third, fifth}},
        Case{"thunar-fifty", {sidebar}}, Case{"caja-fifty", {sidebar}}, Case{"nemo-fifty", {}}}) {
    SCOPED_TRACE(c.fixture);
    AtspiFixture fixture(c.fixture);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    std::vector<std::string> selected;
    std::size_t listRows = 0;
    for (const auto& row : snapshot->rows) {
      if (!row.favoriteTitle) ++listRows;
      if (row.selected) selected.push_back((row.favoriteTitle ? "sidebar " : "") + row.path);
    }
    EXPECT_GE(listRows, 20u);
    EXPECT_THAT(selected, ElementsAreArray(c.selected));
  }
}

// The list rows' paths, top to bottom, the sidebar left out.
std::vector<std::string> listPaths(const FinderSnapshot& snapshot) {
  std::vector<std::string> paths;
  for (const auto& row : snapshot.rows) {
    if (!row.favoriteTitle) paths.push_back(row.path);
  }
  return paths;
}

// Each fixture's list rows, top to bottom, after `edit`, are `expected`.
void expectListPaths(std::initializer_list<const char*> fixtures,
                     const std::vector<std::string>& expected,
                     const std::function<void(AtspiFixture&)>& edit = {}) {
  for (const char* fixtureName : fixtures) {
    SCOPED_TRACE(fixtureName);
    AtspiFixture fixture(fixtureName);
    if (edit) edit(fixture);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    EXPECT_THAT(listPaths(*snapshot), ElementsAreArray(expected));
  }
}

// Recorded with "atlas" expanded and, inside it, "beacon": the rows stand for entries of
// three folders, and "beacon" and "sketches" occur at several levels, so a row's folder
// follows from its place in the tree and never from its name alone.
TEST(Gtk3ListReader, ReadsExpandedRowsAsTheEntriesOfTheirOwnFolders) {
  const std::string tree = kFolders + "/tree";
  const std::vector<std::string> expected = {
      tree + "/atlas",          tree + "/atlas/beacon", tree + "/atlas/beacon/sketches",
      tree + "/atlas/sketches", tree + "/beacon",       tree + "/sketches",
  };
  expectListPaths({"caja-tree", "nemo-tree"}, expected);
}

// A row whose place in the tree cannot be read gets no row at all, whatever its name: here
// the expanded "atlas/beacon" shows no name any more (as a row being renamed does), so its
// child "sketches" cannot be placed, though a top-level "sketches" exists.
TEST(Gtk3ListReader, AnExpandedRowWhosePlaceIsInDoubtIsLeftOut) {
  const std::string tree = kFolders + "/tree";
  expectListPaths({"caja-tree", "nemo-tree"},
                  {tree + "/atlas", tree + "/atlas/sketches", tree + "/beacon", tree + "/sketches"},
                  [](AtspiFixture& fixture) {
                    fixture.client.setName(fixture.client.find("table cell", "beacon"), "");
                  });
}

// Names a row cannot be traced back from get no row: bytes that are not UTF-8, which the
// toolkit shows mended with U+FFFD, beside a folder named as they are shown; and a launcher
// titled like a folder beside that folder, since the file manager shows the launcher's title.
TEST(Gtk3ListReader, RowsWhoseNamesNameNoSingleFolderAreLeftOut) {
  const std::vector<std::string> expected = {kFolders + "/names/plain"};
  expectListPaths({"thunar-names", "caja-names", "nemo-names"}, expected);
}

TEST(Gtk3ListReader, ReadsTheEmptyFolderAndTheRoot) {
  AtspiFixture empty("thunar-empty");
  const auto snapshot = empty.read();
  ASSERT_TRUE(snapshot);
  for (const auto& row : snapshot->rows) {
    EXPECT_TRUE(row.favoriteTitle) << row.name;
  }

  AtspiFixture root("thunar-root");
  const auto rootSnapshot = root.read();
  ASSERT_TRUE(rootSnapshot);
  std::vector<std::string> paths;
  for (const auto& row : rootSnapshot->rows) {
    if (!row.favoriteTitle) paths.push_back(row.path);
  }
  ASSERT_FALSE(paths.empty());
  for (const auto& path : paths) {
    EXPECT_EQ(path, "/" + path.substr(path.rfind('/') + 1));
  }
  EXPECT_THAT(paths, ::testing::Contains("/tmp"));
}

// Icon views publish no list: a reading without rows, so no labels, that observes the frame
// and the application, where a list coming back would show.
TEST(Gtk3ListReader, ReadsViewsThatAreNotListsAsWindowsWithoutRows) {
  for (const char* fixtureName : {"thunar-icons", "nemo-icons"}) {
    SCOPED_TRACE(fixtureName);
    AtspiFixture fixture(fixtureName);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->windowNumber, fixture.client.windowNumber());
    EXPECT_TRUE(snapshot->rows.empty());
    ASSERT_EQ(snapshot->observedElements.size(), 2u);
    EXPECT_EQ(fixture.client.role(snapshot->observedElements[0]), "frame");
    EXPECT_EQ(snapshot->observedElements[1], fixture.client.application());
  }
}

// A place that is no local folder (Trash, a network place: the location says "trash:///")
// shows rows that no folder holds: the sidebar's are read, the list's are not, and the list
// stays observed.
TEST(Gtk3ListReader, ReadsOnlyTheSidebarOfAPlaceThatIsNoFolder) {
  AtspiFixture fixture("thunar-edge");
  const ElementHandle entry = fixture.client.find("text", "");
  fixture.client.setText(entry, "trash:///");
  const auto snapshot = fixture.read();
  ASSERT_TRUE(snapshot);
  ASSERT_FALSE(snapshot->rows.empty());
  for (const auto& row : snapshot->rows) EXPECT_TRUE(row.favoriteTitle) << row.path;
  ASSERT_GE(snapshot->observedElements.size(), 3u);
  EXPECT_EQ(fixture.client.role(snapshot->observedElements[2]), "table");
}

// Split views, recorded with "tree" in one pane and its "atlas" entered in the other: each
// pane's rows with its own folder, its own column and clip. Caja and Nemo keep a location
// per pane; Thunar's one location follows the pane with the focus (the right one here), and
// the other pane's folder is told nowhere, so its rows get none. Within the budgets.
TEST(Gtk3ListReader, ReadsEachPaneOfASplitViewWithItsOwnFolder) {
  struct Case {
    const char* fixture;
    std::vector<std::string> left, right;  // absent: no rows
  };
  const std::string tree = kFolders + "/tree";
  const std::vector<std::string> treeRows = {tree + "/atlas", tree + "/beacon", tree + "/sketches"};
  const std::vector<std::string> atlasRows = {tree + "/atlas/beacon", tree + "/atlas/sketches"};
  const std::vector<Case> cases = {
      {"thunar-split", {}, atlasRows},
      {"caja-split", atlasRows, treeRows},
      {"nemo-split", atlasRows, treeRows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    AtspiFixture fixture(c.fixture);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    const std::size_t first = fixture.client.requests();
    ASSERT_TRUE(fixture.read());
    const std::size_t next = fixture.client.requests() - first;
    EXPECT_LE(first, kFirstReadingBudget);
    EXPECT_LE(next, kNextReadingBudget);
    std::vector<std::string> left, right;
    std::optional<Rect> leftClip, rightClip;
    const double middle = fixture.client.windowBounds().midX();
    for (const auto& row : snapshot->rows) {
      if (row.favoriteTitle) continue;
      // Each row within its own pane's clip.
      EXPECT_LE(row.clip.minX(), row.frame.minX() + 1) << row.path;
      EXPECT_LE(row.frame.minX(), row.clip.maxX()) << row.path;
      if (row.clip.midX() < middle) {
        left.push_back(row.path);
        leftClip = row.clip;
      } else {
        right.push_back(row.path);
        rightClip = row.clip;
      }
    }
    EXPECT_THAT(left, ElementsAreArray(c.left));
    EXPECT_THAT(right, ElementsAreArray(c.right));
    if (leftClip && rightClip) {
      EXPECT_LE(leftClip->maxX(), rightClip->minX());
    }
  }
}

// Thunar's "Buttons" location selector shows no location text and no scroll arrows: its
// folder buttons alone tell the folder, the root an unnamed button.
TEST(Gtk3ListReader, ReadsTheFolderFromThunarsLocationButtons) {
  AtspiFixture fixture("thunar-buttons");
  const auto snapshot = fixture.read();
  ASSERT_TRUE(snapshot);
  const std::string atlas = kFolders + "/tree/atlas";
  EXPECT_THAT(listPaths(*snapshot), ElementsAreArray({atlas + "/beacon", atlas + "/sketches"}));
}

// A location typed into the entry and left there without Enter (the entry keeps the text
// after the list takes the focus) names another folder than the one shown, often one of the
// same shape: the text counts only while the window's title names its folder and the entry
// is not being edited. Else Caja's path bar tells the folder; Thunar's window has none, so
// its list gets no rows (the sidebar still does).
TEST(Gtk3ListReader, ALocationBeingTypedIsNotTakenForTheFolderShown) {
  struct Case {
    const char* fixture;
    std::string text;
    bool focused;
    bool listRows;
  };
  const std::string edge = kFolders + "/edge";
  const std::string other = kFolders + "/edge copy";  // of the same shape
  const std::vector<Case> cases = {
      {"thunar-edge", edge + "/", false, true}, {"thunar-edge", other + "/", false, false},
      {"thunar-edge", edge + "/", true, false}, {"caja-edge", edge, false, true},
      {"caja-edge", other, false, true},  // the path bar's folder
      {"caja-edge", edge, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.text + (c.focused ? " focused" : ""));
    AtspiFixture fixture(c.fixture);
    auto& files = dynamic_cast<testing::FakeFileManagerFiles&>(*fixture.files);
    for (const auto& folder : std::set<std::string>(files.folders)) {
      if (folder.rfind(edge, 0) == 0) files.folders.insert(other + folder.substr(edge.size()));
    }
    const ElementHandle entry = fixture.client.find("text", "");
    fixture.client.setText(entry, c.text);
    AtspiStates states{AtspiState::showing, AtspiState::visible};
    if (c.focused) states.add(AtspiState::focused);
    fixture.client.setStates(entry, states);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    const auto paths = listPaths(*snapshot);
    if (c.listRows) {
      ASSERT_FALSE(paths.empty());
      for (const auto& path : paths) EXPECT_EQ(path.rfind(edge + "/", 0), 0u) << path;
    } else {
      EXPECT_THAT(paths, ::testing::IsEmpty());
    }
  }
}

// A 5,000-item folder scrolled to its middle reads the rows on screen, at the cost of a
// 50-item folder: the toolkit keeps every row, but the reading never walks them. The first
// reading of a window searches it; the next ones, of the same window, do not.
TEST(Gtk3ListReader, CostDoesNotGrowWithTheFolder) {
  for (const char* fileManager : {"thunar", "caja", "nemo"}) {
    SCOPED_TRACE(fileManager);
    AtspiFixture big(std::string(fileManager) + "-big");
    const auto snapshot = big.read();
    ASSERT_TRUE(snapshot);
    std::vector<int> numbers;
    for (const auto& row : snapshot->rows) {
      if (row.favoriteTitle) continue;
      ASSERT_EQ(row.name.rfind("folder ", 0), 0u) << row.name;
      numbers.push_back(std::stoi(row.name.substr(7)));
    }
    ASSERT_GE(numbers.size(), 20u);
    // Scrolled well away from both ends.
    EXPECT_GT(numbers.front(), 1000);
    EXPECT_LT(numbers.back(), 4900);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    }
    const std::size_t bigFirst = big.client.requests();
    const auto again = big.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(FinderFixture::describe(again->rows), FinderFixture::describe(snapshot->rows));
    const std::size_t bigNext = big.client.requests() - bigFirst;

    AtspiFixture fifty(std::string(fileManager) + "-fifty");
    ASSERT_TRUE(fifty.read());
    const std::size_t fiftyFirst = fifty.client.requests();
    ASSERT_TRUE(fifty.read());
    const std::size_t fiftyNext = fifty.client.requests() - fiftyFirst;

    EXPECT_LE(bigFirst, kFirstReadingBudget);
    EXPECT_LE(bigFirst, fiftyFirst + 12) << "50 items: " << fiftyFirst;
    EXPECT_LE(bigNext, kNextReadingBudget);
    EXPECT_LE(bigNext, fiftyNext + 12) << "50 items: " << fiftyNext;
  }
}

// A file manager that quits at any point of a reading gives no reading, never part of one;
// so does a request cancelled at any point. Both for a first reading and for the next.
TEST(Gtk3ListReader, QuittingOrCancellingAtAnyPointGivesNoReading) {
  AtspiFixture fixture("caja-edge");
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first reading" : "next reading");
    const auto fresh = [&] {
      auto source = std::make_unique<Gtk3ListViewSource>(
          fixture.client, fixture.windows, *fixture.files, fixture.dispatch.mainQueue());
      if (!first) {
        EXPECT_TRUE(source->read(fixture.client.pid(), Cancellation()));
      }
      return source;
    };
    auto measured = fresh();
    const std::size_t before = fixture.client.requests();
    ASSERT_TRUE(measured->read(fixture.client.pid(), Cancellation()));
    const std::size_t total = fixture.client.requests() - before;
    for (std::size_t answered = 0; answered < total; ++answered) {
      SCOPED_TRACE(answered);
      auto source = fresh();
      fixture.client.quitAfter(answered);
      EXPECT_FALSE(source->read(fixture.client.pid(), Cancellation()));
      fixture.client.restart();
    }
    for (std::size_t at = 1; at <= total; ++at) {
      SCOPED_TRACE(at);
      auto source = fresh();
      Cancellation request;
      const std::size_t start = fixture.client.requests();
      fixture.client.onRequest([&](std::size_t count) {
        if (count - start == at) request.cancel();
      });
      EXPECT_FALSE(source->read(fixture.client.pid(), request));
      fixture.client.onRequest({});
    }
  }
}

TEST(Gtk3ListReader, GivesNoReadingOfAWindowMissingFromTheWindowList) {
  AtspiFixture fixture("thunar-edge");
  fixture.windows.setEntries(std::vector<WindowListEntry>{SimulatedWindowList::window(
      fixture.client.pid(), Rect{0, 0, 300, 200}, fixture.client.windowNumber())});
  EXPECT_FALSE(fixture.read());
  EXPECT_FALSE(fixture.source.read(fixture.client.pid() + 1, Cancellation()));
}

// A row counts when its vertical centre lies in the list below the header: on the header's
// bottom edge it counts, on the list's bottom edge it does not, so of two rows meeting at an
// edge exactly one is labelled.
TEST(Gtk3ListReader, ARowCountsByWhereItsCentreLies) {
  struct Case {
    const char* name;
    const char* row;
    double centreFromTop;     // from the header's bottom edge, or NaN
    double centreFromBottom;  // from the list's bottom edge, when the first is NaN
    bool kept;
  };
  const double none = std::nan("");
  const Case cases[] = {
      {"centre a pixel under the header", "100%", -1, none, false},
      {"half under the header", "100%", -0.5, none, false},
      {"centre on the header's edge", "100%", 0, none, true},
      {"centre on the list's bottom edge", "Zeta", none, 0, false},
      {"centre a pixel above the bottom edge", "Zeta", none, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AtspiFixture fixture("thunar-edge");
    const auto before = fixture.read();
    ASSERT_TRUE(before);
    const auto shown = std::find_if(before->rows.begin(), before->rows.end(),
                                    [&](const FinderRow& row) { return row.name == c.row; });
    ASSERT_NE(shown, before->rows.end());
    const Rect clip = shown->clip;
    const double height = shown->frame.height;
    const double centre = std::isnan(c.centreFromTop) ? clip.maxY() + c.centreFromBottom
                                                      : clip.minY() + c.centreFromTop;
    const auto cell = fixture.client.parent(fixture.client.find("table cell", c.row));
    ASSERT_TRUE(cell);
    fixture.client.setExtents(
        *cell, Rect{shown->frame.x, centre - height / 2, shown->frame.width, height});
    const auto after = fixture.read();
    ASSERT_TRUE(after);
    const bool kept = std::any_of(after->rows.begin(), after->rows.end(),
                                  [&](const FinderRow& row) { return row.name == c.row; });
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(after->rows.size(), before->rows.size() - (c.kept ? 0 : 1));
  }
}

// The layout found for a window is used again only while that window is the active one: once
// another has the focus, the reading looks again (and finds no active window here).
TEST(Gtk3ListReader, TheRememberedLayoutHoldsOnlyWhileItsWindowIsActive) {
  AtspiFixture fixture("caja-edge");
  const auto first = fixture.read();
  ASSERT_TRUE(first);
  ASSERT_TRUE(fixture.read()) << "the window is still active";
  fixture.client.setStates(first->observedElements[kObservedFrame],
                           AtspiStates{AtspiState::showing, AtspiState::visible});
  EXPECT_FALSE(fixture.read());
}

// The window list and the toolkit round one window differently, by a pixel or two, and then
// still name one window; farther apart they are two.
TEST(Gtk3ListReader, TheWindowListEntryMatchesWithinTwoPixels) {
  struct Case {
    double dx, dy, dw, dh;
    bool read;
  };
  const Case cases[] = {
      {0, 0, 0, 0, true},  {2, 0, 0, 0, true},   {-2, 0, 0, 0, true}, {0, 2, 0, 0, true},
      {0, 0, -2, 0, true}, {0, 0, 0, 2, true},   {3, 0, 0, 0, false}, {0, -3, 0, 0, false},
      {0, 0, 3, 0, false}, {0, 0, 0, -3, false}, {2, 2, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << " " << c.dy << " " << c.dw << " " << c.dh);
    AtspiFixture fixture("thunar-edge");
    const Rect bounds = fixture.client.windowBounds();
    fixture.windows.setEntries(std::vector<WindowListEntry>{SimulatedWindowList::window(
        fixture.client.pid(),
        Rect{bounds.x + c.dx, bounds.y + c.dy, bounds.width + c.dw, bounds.height + c.dh},
        fixture.client.windowNumber())});
    EXPECT_EQ(fixture.read().has_value(), c.read);
  }
}

// The recorded Thunar window whose list goes on past its 11 rows, to `rows` rows in all,
// each further row answering as the recorded row at its place modulo 11 (the same name, the
// same place on screen): more rows on screen than any window holds, so that only the
// reader's own bound ends the reading.
class LongListClient final : public testing::RecordedAtspiClient {
 public:
  LongListClient(MainQueue& mainQueue, int rows)
      : RecordedAtspiClient(mainQueue, "atspi/thunar-edge.json"), rows(rows) {}
  std::optional<ElementHandle> tableCellAt(const ElementHandle& table, int row,
                                           int column) override {
    const int recorded = RecordedAtspiClient::tableRowCount(table).value_or(0);
    if (row < recorded || row >= rows || recorded == 0) {
      return RecordedAtspiClient::tableCellAt(table, row, column);
    }
    return RecordedAtspiClient::tableCellAt(table, row % recorded, column);
  }

 private:
  const int rows;
};

// A reading takes at most 180 rows of a list, however many it shows: the cost of a reading
// stays bounded, and a window shows fewer rows than that in any font.
TEST(Gtk3ListReader, ReadsAtMost180RowsOfAList) {
  struct Case {
    int rows;
    std::size_t folders;  // of the rows read: the recording's 11 hold 8, its first 5 all folders
  };
  const Case cases[] = {
      {100, 9 * 8 + 1},    // every row: 9 times the 11, then one more
      {179, 16 * 8 + 3},   // 16 times the 11, then three more
      {180, 16 * 8 + 4},   // all of them
      {181, 16 * 8 + 4},   // the 181st is left
      {5000, 16 * 8 + 4},  // and the rest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    AtspiFixture fixture("thunar-edge");
    LongListClient client(fixture.dispatch.mainQueue(), c.rows);
    Gtk3ListViewSource source(client, fixture.windows, *fixture.files,
                              fixture.dispatch.mainQueue());
    const auto snapshot = source.read(client.pid(), Cancellation());
    ASSERT_TRUE(snapshot);
    const auto folders = std::count_if(snapshot->rows.begin(), snapshot->rows.end(),
                                       [](const FinderRow& row) { return !row.favoriteTitle; });
    EXPECT_EQ(static_cast<std::size_t>(folders), c.folders);
  }
}

// A toolkit scaled by a whole factor (GDK_SCALE=2) reports its window in logical pixels,
// which match the window list only multiplied by that factor: the reading is of that window
// all the same, its rows in screen pixels (multiplied, then moved to where the window list
// has the window, as the logical origin is rounded), and its scale says so.
TEST(Gtk3ListReader, AScaledWindowIsReadWithItsRowsInScreenPixels) {
  struct Case {
    const char* fixture;
    double scale;
    double dx, dy, dw;  // how far the window list's bounds stand from the scaled ones
    bool read;
  };
  const Case cases[] = {
      {"thunar-edge", 2, 0, 0, 0, true},    {"thunar-edge", 2, 1, 1, 0, true},
      {"caja-edge", 2, 1, 0, 0, true},      {"nemo-edge", 3, 0, 2, 0, true},
      {"thunar-edge", 2, 0, 0, 4, true},    {"thunar-edge", 2, 0, 0, 5, false},
      {"thunar-edge", 1.5, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fixture << " at " << c.scale << " +" << c.dx << ","
                                      << c.dy << " width +" << c.dw);
    AtspiFixture fixture(c.fixture);
    const auto unscaled = fixture.read();
    ASSERT_TRUE(unscaled);
    EXPECT_EQ(unscaled->scale, WindowScale{});
    const Rect bounds = fixture.client.windowBounds();
    fixture.windows.setEntries(std::vector<WindowListEntry>{
        SimulatedWindowList::window(fixture.client.pid(),
                                    Rect{bounds.x * c.scale + c.dx, bounds.y * c.scale + c.dy,
                                         bounds.width * c.scale + c.dw, bounds.height * c.scale},
                                    fixture.client.windowNumber())});
    const auto scaled = fixture.read();
    ASSERT_EQ(scaled.has_value(), c.read);
    if (!scaled) continue;
    EXPECT_EQ(scaled->scale, (WindowScale{c.scale, 1}));
    EXPECT_EQ(scaled->windowNumber, unscaled->windowNumber);
    std::vector<FinderRow> expected = unscaled->rows;
    const auto onScreen = [&](Rect& r) {
      r = Rect{r.x * c.scale + c.dx, r.y * c.scale + c.dy, r.width * c.scale, r.height * c.scale};
    };
    for (auto& row : expected) {
      onScreen(row.frame);
      onScreen(row.column);
      onScreen(row.clip);
      if (row.favoriteTitle) onScreen(*row.favoriteTitle);
    }
    EXPECT_THAT(lines(scaled), ElementsAreArray(FinderFixture::describe(expected)));
  }
}

// A recorded window whose text is `factor` times as high as recorded (Xft.dpi 192 makes it
// twice as high): every text's extents grow by the factor.
class LargerTextClient final : public testing::RecordedAtspiClient {
 public:
  LargerTextClient(MainQueue& mainQueue, const std::string& fixture, double factor)
      : RecordedAtspiClient(mainQueue, "atspi/" + fixture + ".json"), factor(factor) {}
  std::optional<Rect> textExtents(const ElementHandle& element) override {
    auto extents = RecordedAtspiClient::textExtents(element);
    if (extents) extents->height *= factor;
    return extents;
  }

 private:
  const double factor;
};

// The reading's scale follows the size of the window's text, from the height of its sidebar
// titles' lines (17 pixels for the ordinary GTK font), and its rows stay where they are.
TEST(Gtk3ListReader, TheReadingsScaleFollowsTheSizeOfTheWindowsText) {
  struct Case {
    const char* fixture;
    double factor;
    double scale;
  };
  for (const Case& c :
       {Case{"thunar-edge", 1, 1}, Case{"thunar-edge", 2, 2}, Case{"caja-edge", 1.5, 1.5},
        Case{"nemo-edge", 2, 2}, Case{"thunar-edge", 1.1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.fixture << " " << c.factor);
    AtspiFixture fixture(c.fixture);
    const auto plain = fixture.read();
    LargerTextClient client(fixture.dispatch.mainQueue(), c.fixture, c.factor);
    Gtk3ListViewSource source(client, fixture.windows, *fixture.files,
                              fixture.dispatch.mainQueue());
    const auto snapshot = source.read(client.pid(), Cancellation());
    ASSERT_TRUE(plain && snapshot);
    EXPECT_EQ(snapshot->scale, (WindowScale{1, c.scale}));
    std::vector<std::string> expected;
    for (auto row : plain->rows) {
      if (row.favoriteTitle) row.favoriteTitle->height *= c.factor;
      expected.push_back(FinderFixture::describe(row));
    }
    EXPECT_THAT(lines(snapshot), ElementsAreArray(expected));
  }
}

TEST(Gtk3ListReader, TextScale) {
  struct Case {
    std::optional<double> lineHeight;
    double scale;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {17, 1},  {20.4, 1}, {13.7, 1}, {20.5, 1.25}, {34, 2},  {33, 2},  {25.5, 1.5},
      {8, 0.5}, {2, 0.5},  {100, 4},  {0, 1},       {-17, 1}, {nan, 1}, {std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lineHeight ? std::to_string(*c.lineHeight) : "none");
    EXPECT_EQ(textScale(c.lineHeight), c.scale);
  }
}

TEST(Gtk3ListReader, FolderFromPathBar) {
  struct Case {
    std::vector<std::string> names;
    std::size_t checked;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {{"forty", "fm", "tmp", "/"}, 0, "/tmp/fm/forty"},
      {{"forty", "fm", "tmp", "/"}, 1, "/tmp/fm"},       // went up: deeper buttons stay
      {{"forty", "fm", "tmp", ""}, 0, "/tmp/fm/forty"},  // the root as an icon
      {{"/"}, 0, "/"},
      {{"Documents", "me"}, 0, "/home/me/Documents"},
      {{"Documents", "Home"}, 0, "/home/me/Documents"},
      {{"Documents", "elsewhere"}, 0, std::nullopt},
      {{"a/b", "/"}, 0, std::nullopt},
      {{"x", "/"}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names) + " " + std::to_string(c.checked));
    EXPECT_EQ(folderFromPathBar(c.names, c.checked, "/home/me", {"Home"}), c.folder);
  }
}

TEST(Gtk3ListReader, ParsesBookmarks) {
  const auto places = parseBookmarks(
      "file:///srv/a%20b%23c Work\nfile:///home/me/docs\nsftp://host/x Remote\n\n"
      "file:///home/me/docs/ docs again\n");
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0].title, "Work");
  EXPECT_EQ(places[0].path, "/srv/a b#c");
  EXPECT_EQ(places[1].title, "docs");
  EXPECT_EQ(places[1].path, "/home/me/docs");
  EXPECT_EQ(places[2].title, "docs again");
  EXPECT_EQ(places[2].path, "/home/me/docs");
}

TEST(Gtk3ListViewSource, ServesTheGtk3FileManagers) {
  testing::ManualDispatch dispatch;
  testing::RecordedAtspiClient client(dispatch.mainQueue(), "atspi/thunar-edge.json");
  testing::FakeFileManagerFiles files;
  SimulatedWindowList windows;
  Gtk3ListViewSource source(client, windows, files, dispatch.mainQueue());
  struct Case {
    std::optional<std::string> identifier;
    bool served;
  };
  const std::vector<Case> cases = {
      {"thunar", true},
      {"Thunar", true},
      {"org.xfce.thunar", true},
      {"caja", true},
      {"nemo", true},
      {"nemo.desktop", true},
      {"nautilus", false},
      {"org.kde.dolphin", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier.value_or("(none)"));
    EXPECT_EQ(source.serves(RunningApplication{c.identifier, 1}), c.served);
  }
}

}  // namespace
}  // namespace dapplin
