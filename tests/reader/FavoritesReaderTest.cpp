/*
 * Checks how the sidebar's Favorites section turns into rows, how favourites without a URL of
 * their own are looked up by name in the shared list, and which title marks the section. The row
 * cases each change a fresh FinderFixture, read it through favourites() and compare the text forms
 * of the rows in order. Counting wrappers show whether the shared list or Finder's strings were
 * consulted. The process-wide title is computed once and kept, so its test runs in a child
 * process, while the other title test calls the function that computes it anew.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Dapplin/reader/FavoritesReader.hpp"
#include "Dapplin/reader/ViewSearch.hpp"
#include "tests/support/FinderFixture.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAreArray;
using testing::FinderFixture;
using Sim = SimulatedAccessibility;
using Instrumented = testing::InstrumentedAccessibility;

// EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a function
// with a result. A missing snapshot records a failure and gives an empty list, so a case that
// expects no rows still fails when the reading itself fails.
std::vector<std::string> favourites(FinderFixture& finder) {
  const auto snapshot = finder.read();
  EXPECT_TRUE(snapshot);
  std::vector<FinderRow> rows;
  if (snapshot) {
    for (const auto& row : snapshot->rows) {
      if (row.favoriteTitle) {
        // Favourite rows are marked and bounded by the visible sidebar.
        EXPECT_EQ(row.column, row.clip);
        rows.push_back(row);
      }
    }
  }
  return FinderFixture::describe(rows);
}

// Builds the describe() text of a sidebar row whose frame starts at y; the title's rectangle sits
// 4 points lower. With y = 180 the frame is 24 high and the title starts at 184 and is 16 high, so
// both are centred at 192.
std::string favourite(const char* path, const char* name, int y) {
  char line[300];
  std::snprintf(line, sizeof line,
                R"(%s "%s" f(100 %d 180 24) c(100 102 180 548) k(100 102 180 548) t(128 %d 90 16))",
                path, name, y, y + 4);
  return line;
}

const std::string kApplications = favourite("/Applications", "Applications", 180);
const std::string kDesktop = favourite("/Users/me/Desktop", "Desktop", 204);
const std::string kDocuments = favourite("/Users/me/Documents", "Documents", 228);
const std::string kDownloads = favourite("/Users/me/Downloads", "Downloads", 252);
const std::string kProjects = favourite("/Users/me/Projects", "Projects", 276);

std::vector<AXElement> elementsOf(FinderFixture& finder) {
  std::vector<AXElement> rows;
  for (const auto row : finder.sim.references(finder.node("outline"), "AXRows")) {
    rows.push_back(finder.sim.element(row));
  }
  return rows;
}

// A null url makes an item without a URL, which is how a shared item that does not resolve is
// written here.
FavoriteItem item(const char* name, const char* url) {
  return {name, url ? FileURL::parse(url) : std::nullopt};
}

TEST(FavoriteRows, RowsOfTheFavoritesSection) {
  struct Case {
    const char* name;
    std::function<void(FinderFixture&)> change;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"as recorded: Downloads by its row's URL, Projects from the shared list",
       [](FinderFixture&) {},
       {kApplications, kDesktop, kDocuments, kDownloads, kProjects}},
      {"a section under another title gives no rows",
       [](FinderFixture& f) { f.sim.set(f.node("favoritesHeaderTitle"), "AXValue", "Favourites"); },
       {}},
      {"header title unreadable",
       [](FinderFixture& f) {
         f.ax.inject(f.element("favoritesHeaderTitle"), "AXValue",
                     Instrumented::Failure::timeout());
       },
       {}},
      {"a row that no header discloses is skipped",
       [](FinderFixture& f) { f.sim.removeAttribute(f.node("favDesktop"), "AXDisclosedByRow"); },
       {kApplications, kDocuments, kDownloads, kProjects}},
      {"a row disclosed by another section's header is not a favourite",
       [](FinderFixture& f) {
         // Points the row at a header that exists, so what rules it out is the section that
         // discloses it and not a missing link.
         f.sim.set(f.node("favDesktop"), "AXDisclosedByRow", Sim::Ref{f.node("sharedHeader")});
       },
       {kApplications, kDocuments, kDownloads, kProjects}},
      {"a row without a rectangle is skipped, the section goes on",
       [](FinderFixture& f) {
         f.ax.inject(f.element("favApplications"), "AXSize", Instrumented::Failure::timeout());
       },
       {kDesktop, kDocuments, kDownloads, kProjects}},
      {"a title without a rectangle",
       [](FinderFixture& f) { f.sim.removeAttribute(f.node("favDesktopTitle"), "AXPosition"); },
       {kApplications, kDocuments, kDownloads, kProjects}},
      {"an empty title",
       [](FinderFixture& f) { f.sim.set(f.node("favDesktopTitle"), "AXValue", ""); },
       {kApplications, kDocuments, kDownloads, kProjects}},
      {"centre on the sidebar clip's top edge is kept",
       [](FinderFixture& f) {
         // The centre is 90 + 24 / 2 = 102, exactly the clip's top edge, and that edge counts as
         // inside.
         f.sim.setFrame(f.node("favApplications"), Rect{100, 90, 180, 24});
       },
       {R"(/Applications "Applications" f(100 90 180 24) c(100 102 180 548) k(100 102 180 548) t(128 184 90 16))",
        kDesktop, kDocuments, kDownloads, kProjects}},
      {"centre on the sidebar clip's bottom edge is left out",
       [](FinderFixture& f) {
         // The centre is 638 + 12 = 650, and the clip ends at 102 + 548 = 650; the bottom edge
         // counts as outside.
         f.sim.setFrame(f.node("favProjects"), Rect{100, 638, 180, 24});
       },
       {kApplications, kDesktop, kDocuments, kDownloads}},
      {"a favourite that is a file",
       [](FinderFixture& f) {
         f.sim.set(f.node("favDesktopTitle"), "AXURL",
                   *FileURL::parse("file:///Users/me/todo.txt"));
       },
       {kApplications, kDocuments, kDownloads, kProjects}},
      {"the shared list cannot be read: only Projects is missing",
       [](FinderFixture& f) { f.simFavorites.setItems(std::nullopt); },
       {kApplications, kDesktop, kDocuments, kDownloads}},
      {"two shared items of that name, different folders",
       [](FinderFixture& f) {
         // Two candidates with different folders leave the name ambiguous, and the favourite is
         // dropped rather than tied to the first match.
         f.simFavorites.setItems(
             std::vector<FavoriteItem>{item("Projects", "file:///Users/me/Projects/"),
                                       item("Projects", "file:///Volumes/Data/Projects/")});
       },
       {kApplications, kDesktop, kDocuments, kDownloads}},
      {"two shared items of that name, the same folder",
       [](FinderFixture& f) {
         // The second path differs only by a "./" step, so the two count as one folder and the
         // name stays unambiguous.
         f.simFavorites.setItems(
             std::vector<FavoriteItem>{item("Projects", "file:///Users/me/Projects/"),
                                       item("Projects", "file:///Users/me/./Projects/")});
       },
       {kApplications, kDesktop, kDocuments, kDownloads, kProjects}},
      {"the shared item resolves to a file",
       [](FinderFixture& f) {
         f.simFavorites.setItems(
             std::vector<FavoriteItem>{item("Projects", "file:///Users/me/p.txt")});
       },
       {kApplications, kDesktop, kDocuments, kDownloads}},
      {"the shared item does not resolve",
       [](FinderFixture& f) {
         f.simFavorites.setItems(std::vector<FavoriteItem>{item("Projects", nullptr)});
       },
       {kApplications, kDesktop, kDocuments, kDownloads}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fixture, so one change cannot reach the next case.
    FinderFixture finder;
    c.change(finder);
    EXPECT_THAT(favourites(finder), ElementsAreArray(c.rows));
  }
}

// Projects is the only recorded favourite without a URL, so the first reading opens the list once.
// When its title has a URL too, the list stays unread although the rows are the same.
TEST(FavoriteRows, ConsultsTheSharedListOnlyForFavouritesWithoutAURL) {
  FinderFixture finder;
  finder.read();
  EXPECT_EQ(finder.favorites.listReadCount(), 1);

  FinderFixture withURLs;
  withURLs.sim.set(withURLs.node("favProjectsTitle"), "AXURL",
                   *FileURL::parse("file:///Users/me/Projects/"));
  EXPECT_THAT(favourites(withURLs),
              ElementsAreArray({kApplications, kDesktop, kDocuments, kDownloads, kProjects}));
  EXPECT_EQ(withURLs.favorites.listReadCount(), 0);
}

TEST(FavoriteRows, CancelledInTheFirstPassGivesNoRows) {
  FinderFixture finder;
  Cancellation request;
  // The hook cancels at the first request for Desktop. Applications stands above it in the
  // sidebar, and still no row comes back.
  finder.ax.setRequestHook([&](const Instrumented::Request& r) {
    if (r.element == "favDesktop") request.cancel();
  });
  // Calls favoriteRows directly, so the empty result is its own and not that of a later
  // cancellation check in the reading.
  const auto rows =
      favoriteRows(finder.services, elementsOf(finder), request, Rect{100, 102, 180, 548});
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(finder.favorites.listReadCount(), 0);
}

TEST(ResolveFavorites, OpensTheListOnlyWhenThereIsSomethingToResolve) {
  SimulatedFavorites list;
  list.setItems(std::vector<FavoriteItem>{item("Projects", "file:///Users/me/Projects/"),
                                          item("Music", "file:///Users/me/Music/"),
                                          item("Web", "https://example.org/")});
  testing::CountingFavorites favorites(list);
  Cancellation request;
  EXPECT_TRUE(resolveFavorites(favorites, {}, request).empty());
  EXPECT_EQ(favorites.listReadCount(), 0);

  // Only Projects gives an entry: Web is in the list but its URL is not a file URL, Gone is not in
  // the list, and Music was not asked for. Three names cost one list read.
  const auto found = resolveFavorites(favorites, {"Projects", "Web", "Gone"}, request);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.at("Projects").path(), "/Users/me/Projects");
  EXPECT_EQ(favorites.listReadCount(), 1);

  // After a cancel the list is not opened again, so the count stays at 1.
  request.cancel();
  EXPECT_TRUE(resolveFavorites(favorites, {"Projects"}, request).empty());
  EXPECT_EQ(favorites.listReadCount(), 1);
}

// --- The Favorites title -------------------------------------------------------------------

TEST(FavoritesTitle, FinderStringOrFavorites) {
  SimulatedFavorites favorites;
  EXPECT_EQ(computeFavoritesTitle(favorites), "Favorites");  // no bundle
  NoFinderFavorites none;
  EXPECT_EQ(computeFavoritesTitle(none), "Favorites");
  favorites.setFinderStrings(SimulatedFavorites::StringTables{{"Other", {{"SD8.1", "x"}}}});
  EXPECT_EQ(computeFavoritesTitle(favorites), "Favorites");  // key missing
  favorites.setFinderStrings(
      SimulatedFavorites::StringTables{{"LocalizableMerged", {{"SD8.1", "Favoriten"}}}});
  EXPECT_EQ(computeFavoritesTitle(favorites), "Favoriten");
}

// The process-wide title, in a child process of its own so that this test's German Finder
// decides it.
TEST(FavoritesTitleDeathTest, ComputedOncePerProcessAndUsedForTheSidebar) {
  // In this style the child starts the test program afresh and runs just this test, so nothing has
  // fixed the title before the threads ask for it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent sees only how the child ends, so the child folds its checks into one exit code.
  EXPECT_EXIT(
      {
        SimulatedFavorites germanFinder;
        germanFinder.setFinderStrings(
            SimulatedFavorites::StringTables{{"LocalizableMerged", {{"SD8.1", "Favoriten"}}}});
        testing::CountingFavorites german(germanFinder);
        std::vector<std::thread> threads;
        std::atomic<int> right{0};
        for (int i = 0; i < 8; ++i) {
          // Eight threads ask at once; the counter is atomic because they add to it together. One
          // lookup and eight right answers show that the title is computed a single time even
          // under this race.
          threads.emplace_back([&] { right += favoritesTitle(german) == "Favoriten" ? 1 : 0; });
        }
        for (auto& t : threads) t.join();
        SimulatedFavorites englishFinder;
        testing::CountingFavorites english(englishFinder);  // asked later: changes nothing
        const bool once = german.stringLookupCount() == 1 && right == 8 &&
                          favoritesTitle(english) == "Favoriten" &&
                          english.stringLookupCount() == 0;
        // A German sidebar is read under its German title.
        FinderFixture finder;
        finder.sim.set(finder.node("favoritesHeaderTitle"), "AXValue", "Favoriten");
        const auto snapshot = finder.read();
        std::size_t marked = 0;
        for (const auto& row : snapshot ? snapshot->rows : std::vector<FinderRow>{}) {
          // Without a snapshot the loop runs over an empty list, marked stays 0 and the child
          // exits with 1.
          marked += row.favoriteTitle ? 1 : 0;
        }
        std::exit(once && marked == 5 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dapplin
