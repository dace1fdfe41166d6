#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/sources/qt/DolphinReader.hpp"
#include "tests/sources/qt/DolphinRecording.hpp"
#include "tests/support/FinderFixture.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordedAtspiClient.hpp"

namespace dapplin {
namespace {

using testing::DolphinFixture;
using testing::DolphinFixtureOf;
using testing::FinderFixture;
using testing::ManualDispatch;
using testing::RecordedAtspiClient;
using testing::ScreenPointClient;

std::vector<std::string> lines(const std::optional<FinderSnapshot>& snapshot) {
  return snapshot ? FinderFixture::describe(snapshot->rows) : std::vector<std::string>{};
}

std::vector<std::string> selectedPaths(const std::optional<FinderSnapshot>& snapshot) {
  std::vector<std::string> paths;
  if (snapshot) {
    for (const auto& row : snapshot->rows) {
      if (row.selected) paths.push_back(row.path);
    }
  }
  return paths;
}

// The filter bar of the first view of the recorded window, hidden as recorded.
ElementHandle filterBar(RecordedAtspiClient& client) {
  ElementHandle element = client.application();
  for (int index : {0, 0, 0, 0, 0, 0, 2}) element = *client.childAt(element, index);
  return element;
}

const std::string kHome = "/tmp/d26/desk/home";
const std::string kBigHome = "/tmp/d26desk/home";

// The Places panel as the recordings of the folder of cases show it: the home folder, both
// "docs" bookmarks, a bookmark titled with "&" and one of a folder with a space; the hidden
// bookmark, Trash, Network and the searches are left out.
const std::vector<std::string> kPlaces = {
    kHome + " \"Home\" f(102 132 252 26) c(102 111 252 647) k(102 111 252 647) t(102 132 252 26)",
    kHome +
        "/a/docs \"docs\" f(102 184 252 26) c(102 111 252 647) k(102 111 252 647) t(102 184 252 "
        "26)",
    kHome +
        "/b/docs \"docs\" f(102 210 252 26) c(102 111 252 647) k(102 111 252 647) t(102 210 252 "
        "26)",
    kHome +
        "/fifty \"Fifty & more\" f(102 236 252 26) c(102 111 252 647) k(102 111 252 647) t(102 236 "
        "252 26)",
    kHome +
        "/edge/with spaces \"Spaced\" f(102 262 252 26) c(102 111 252 647) k(102 111 252 647) "
        "t(102 262 252 26)",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> numberedRows(const std::string& folder, int first, int last, double x,
                                      double top, double width, const std::string& column,
                                      const char* format = "folder %02d") {
  std::vector<std::string> rows;
  for (int i = first; i <= last; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, format, i);
    char line[256];
    std::snprintf(line, sizeof line, "%s/%s \"%s\" f(%g %g %g 52) %s", folder.c_str(), name, name,
                  x, top + 52 * (i - first), width, column.c_str());
    rows.push_back(line);
  }
  return rows;
}

// The whole reading of each recorded window, Fusion and Breeze: the Places panel's folders,
// then the rows on screen of each view, with the Name column where the header shows it ends
// (checked against the screenshots: its line at x = 882 in the first, 917 in the second, 576
// and 928 in the split view).
TEST(DolphinReader, ReadsEachRecordedWindow) {
  struct Case {
    const char* fixture;
    std::vector<std::string> rows;
    std::vector<std::string> selected;
  };
  const std::string edgeColumn = "c(379 199 539 529) k(379 199 539 529)";
  const std::string leftColumn = "c(379 199 198 508) k(379 199 198 508)";
  auto edgeRows = [&](double width, const std::string& column) {
    std::vector<std::string> rows;
    const char* names[] = {"100%",      "Folder.txt",  "hash#name", "link to folder",
                           "new\nline", "with spaces", "Zeta",      "Ünïcødé ✓"};
    double top = 199;
    for (const char* name : names) {
      char line[256];
      std::snprintf(line, sizeof line, "%s/edge/%s \"%s\" f(359 %g %g 52) %s", kHome.c_str(), name,
                    name, top, width, column.c_str());
      rows.push_back(line);
      top += 52;
    }
    return rows;
  };
  const std::vector<Case> cases = {
      // Fusion, 50 items at the top, two selected; the only place that is a folder is Home,
      // first of its group and so drawn taller than its own row.
      {"dolphin-fifty",
       concat({kHome + " \"Home\" f(100 116 256 26) c(100 95 256 665) k(100 95 256 665) "
                       "t(100 116 256 26)"},
              numberedRows(kHome + "/fifty", 1, 10, 363, 184, 722,
                           "c(383 184 500 545) k(383 184 500 545)")),
       {kHome + "/fifty/folder 03", kHome + "/fifty/folder 05"}},
      // Breeze, the names of the GTK3 cases: the link to a folder is read, the files and the
      // link to a file are not.
      {"dolphin-edge", concat(kPlaces, edgeRows(718, edgeColumn)), {}},
      // A split view: each view with its own folder and Name column, the rows clipped to their
      // view although each is wider; the right one shows the place titled with "&".
      {"dolphin-split",
       concat(concat(kPlaces, edgeRows(346, leftColumn)),
              numberedRows(kHome + "/fifty", 1, 11, 731, 136, 346,
                           "c(751 136 178 571) k(751 136 178 571)")),
       {kHome + "/fifty"}},
      // Two tabs: the split view above in the hidden one, and the second "docs" place, empty,
      // shown; the panel's selection tells the two "docs" apart.
      {"dolphin-tabs", kPlaces, {kHome + "/b/docs"}},
      // Fusion, the middle of 5,000 folders, first read there: until row 0 has been seen at
      // the top, the header is taken to be as high as any measured, so the rows count from
      // 32 px below the table's top.
      {"dolphin-big",
       concat({kBigHome + " \"Home\" f(100 120 256 26) c(100 99 256 661) k(100 99 256 661) "
                          "t(100 120 256 26)"},
              numberedRows(kBigHome + "/big", 2443, 2453, 363, 182, 722,
                           "c(383 199 509 530) k(383 199 509 530)", "folder %04d")),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    DolphinFixture fixture(c.fixture);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(lines(snapshot), c.rows);
    EXPECT_EQ(selectedPaths(snapshot), c.selected);
    EXPECT_EQ(snapshot->windowNumber, fixture.client.windowNumber());
  }
}

// What must leave a view without labels rather than put one on another column or on the
// header: each case changes the recording of the Fusion window (50 items, at the top) as
// the screen or Dolphin would have it, and the Places panel is read all the same.
TEST(DolphinReader, AViewWhoseNameColumnCannotBeToldGetsNoRows) {
  const std::string home =
      " \"Home\" f(100 116 256 26) c(100 95 256 665) k(100 95 256 665) t(100 116 256 26)";
  const std::vector<std::string> placesOnly = {kHome + home};
  const std::string fusionColumn = "c(383 184 500 545) k(383 184 500 545)";
  const std::string draggedColumn = "c(383 184 218 545) k(383 184 218 545)";
  struct Case {
    const char* name;
    std::function<void(DolphinFixture&)> change;
    std::vector<std::string> rows;  // of the view, after the places
  };
  const std::vector<Case> cases = {
      {"as recorded", [](DolphinFixture&) {},
       numberedRows(kHome + "/fifty", 1, 10, 363, 184, 722, fusionColumn)},
      {"a window over the header, no widths dragged",
       [](DolphinFixture& f) {
         f.screen.covered = GreyImage{722, 21, std::vector<std::uint8_t>(722 * 21, 200)};
       },
       {}},
      {"a window over the header, widths dragged",
       [](DolphinFixture& f) {
         f.screen.covered = GreyImage{722, 21, std::vector<std::uint8_t>(722 * 21, 200)};
         f.dolphinFiles.properties = "[Dolphin]\nHeaderColumnWidths=218,68,105\nViewMode=1\n";
       },
       numberedRows(kHome + "/fifty", 1, 10, 363, 184, 722, draggedColumn)},
      {"no screen to read, widths dragged wider than the view",
       [](DolphinFixture& f) {
         f.screen.covered = GreyImage{};
         f.dolphinFiles.properties = "[Dolphin]\nHeaderColumnWidths=900,68,105\n";
       },
       {}},
      {"scrolled sideways",
       [](DolphinFixture& f) {
         f.client.setExtents(f.client.find("table cell", "folder 01"), Rect{335, 184, 750, 52});
       },
       {}},
      {"the padding turned off, as the header does not show",
       [](DolphinFixture& f) { f.dolphinFiles.rc = "[DetailsMode]\nSidePadding=0\n"; },
       {}},
      {"a row shown expanded ends the rows",
       [](DolphinFixture& f) {
         f.client.setStates(f.client.find("table cell", "folder 03"),
                            {AtspiState::showing, AtspiState::visible, AtspiState::expanded});
       },
       numberedRows(kHome + "/fifty", 1, 3, 363, 184, 722, fusionColumn)},
      {"the icons view: cells narrower than the table",
       [](DolphinFixture& f) {
         f.client.setExtents(f.client.find("table cell", "folder 01"), Rect{363, 184, 110, 120});
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DolphinFixture fixture("dolphin-fifty");
    c.change(fixture);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(lines(snapshot), concat(placesOnly, c.rows));
  }
}

// The first row shown is found by the table's point lookup and checked by its place; where
// the answer is not the row at that point (a Dolphin that takes screen coordinates), a binary
// search on the rows' places finds the same rows at a few requests more.
// A folder expanded in place above the rows shown adds its entries as rows named without
// their folder: one of them named like an entry of the view folder would get that entry's
// size. Each case is the Fusion window's 50-row table over the folder as it might be on disk,
// with the view properties and filter bar Dolphin would have: rows only while the table holds
// exactly the entries Dolphin shows (dotfiles and names in ".hidden" counted only while hidden
// files are shown, as Dolphin 22.12 does), none while the filter bar is shown or anything
// leaves that count unknown.
TEST(DolphinReader, AViewGetsRowsOnlyWhileItsTableHoldsExactlyTheEntriesShown) {
  const std::string folder = kHome + "/fifty";
  const auto rowsShown =
      numberedRows(folder, 1, 10, 363, 184, 722, "c(383 184 500 545) k(383 184 500 545)");
  const std::string recorded = "[Dolphin]\nVersion=4\nViewMode=1\n";
  const std::string hiddenShown = recorded + "\n[Settings]\nHiddenFilesShown=true\n";
  const std::string hiddenOff = recorded + "\n[Settings]\nHiddenFilesShown=false\n";
  // `plain` entries Dolphin always shows, plus `extra` ones.
  const auto listing = [](std::size_t plain, std::vector<std::string> extra,
                          std::optional<std::string> hiddenList = std::nullopt) {
    auto result = testing::RecordedDolphinFiles::shownEntries(plain);
    result.names.insert(result.names.end(), extra.begin(), extra.end());
    result.hiddenList = std::move(hiddenList);
    return result;
  };
  struct Case {
    const char* name;
    std::optional<FolderListing> listing;
    std::optional<std::string> properties;
    bool filterBarShown;
    bool rows;
  };
  const std::vector<Case> cases = {
      {"as many entries as rows", listing(50, {}), recorded, false, true},
      {"no hidden entries: the view properties need not tell", listing(50, {}), std::nullopt, false,
       true},
      {"one row more: a folder expanded above", listing(49, {}), recorded, false, false},
      {"one row fewer: an entry not listed yet", listing(51, {}), recorded, false, false},
      // The expanded folder's row stands in for an entry Dolphin hides.
      {"expanded above, a dotfile hidden", listing(49, {".cache"}), recorded, false, false},
      {"expanded above, a dotfile hidden as the properties say", listing(49, {".cache"}), hiddenOff,
       false, false},
      {"expanded above, a name of .hidden hidden", listing(48, {".hidden", "secret"}, "secret\n"),
       recorded, false, false},
      {"hidden files shown: dotfiles and .hidden names count",
       listing(47, {".cache", ".hidden", "secret"}, "secret\n"), hiddenShown, false, true},
      {"hidden files off: they do not", listing(47, {".cache", ".hidden", "secret"}, "secret\n"),
       hiddenOff, false, false},
      {"hidden files off, the others as many as rows",
       listing(50, {".cache", ".hidden", "secret"}, "secret\n"), hiddenOff, false, true},
      {"hidden entries, no view properties", listing(49, {".cache"}), std::nullopt, false, false},
      {"hidden entries, a setting that is no boolean", listing(49, {".cache"}),
       recorded + "[Settings]\nHiddenFilesShown=maybe\n", false, false},
      {"the folder cannot be listed", std::nullopt, recorded, false, false},
      // A filter shows fewer entries; an expanded folder's rows could make up the count.
      {"the filter bar shown", listing(50, {}), recorded, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DolphinFixture fixture("dolphin-fifty");
    fixture.dolphinFiles.properties = c.properties;
    if (c.listing) {
      fixture.dolphinFiles.listings[folder] = *c.listing;
    } else {
      fixture.dolphinFiles.listings.erase(folder);
    }
    if (c.filterBarShown) {
      fixture.client.setStates(filterBar(fixture.client),
                               {AtspiState::showing, AtspiState::visible});
    }
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    auto rows = lines(snapshot);
    rows.erase(rows.begin());  // Home, of the Places panel
    EXPECT_EQ(rows, c.rows ? rowsShown : std::vector<std::string>{});
  }
}

TEST(DolphinReader, TheFirstRowComesFromThePointLookupOrElseASearch) {
  DolphinFixture probed("dolphin-fifty");
  const auto expected = probed.read();
  ASSERT_TRUE(expected);
  DolphinFixtureOf<ScreenPointClient> searched("dolphin-fifty");
  const auto snapshot = searched.read();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(lines(snapshot), lines(expected));
  // A search over 50 rows: about log2(50) probes of two requests each.
  EXPECT_GT(searched.client.requests(), probed.client.requests());
  EXPECT_LE(searched.client.requests(), probed.client.requests() + 2 * 7);
}

// The elements found below the frame are kept from one reading to the next while they stand
// where they were; a view's holder hidden (its tab switched away) or its table moved or
// narrowed (a split view opened, the window resized) sends the reading back to the search.
TEST(DolphinReader, TheLayoutIsKeptWhileItHolds) {
  struct Case {
    const char* name;
    std::function<void(RecordedAtspiClient&, const ElementHandle& table)> change;
  };
  const Case cases[] = {
      {"the table narrowed",
       [](RecordedAtspiClient& client, const ElementHandle& table) {
         client.setExtents(table, Rect{363, 163, 361, 566});
       }},
      {"the holder hidden",
       [](RecordedAtspiClient& client, const ElementHandle& table) {
         client.setStates(*client.parent(table), {AtspiState::visible});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DolphinFixture fixture("dolphin-fifty");
    const auto first = fixture.read();
    const std::size_t searched = fixture.client.requests();
    const auto next = fixture.read();
    const std::size_t kept = fixture.client.requests() - searched;
    ASSERT_TRUE(first && next);
    EXPECT_EQ(lines(next), lines(first));
    EXPECT_LT(kept, searched / 2) << searched << " then " << kept;
    c.change(fixture.client, fixture.client.find("table", ""));
    const std::size_t before = fixture.client.requests();
    fixture.read();
    EXPECT_GT(fixture.client.requests() - before, kept + 50) << "searched again";
  }
}

}  // namespace
}  // namespace dapplin
