#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/sources/gtk4/NautilusReader.hpp"
#include "Dapplin/sources/gtk4/NautilusSource.hpp"
#include "tests/support/FinderFixture.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordedAtspiClient.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAreArray;
using testing::FinderFixture;

const std::string kFolders = "/tmp/dapplin-atspi-folders";
const std::string kHome = "/tmp/dapplin-atspi-desktop/home";
// What a reading of a full window may cost, in requests, whatever the folder holds: the
// recordings are of 1000 x 700 windows, 12 rows of the list and 9 items of the sidebar. The
// first reading of a window includes the search below its frame.
constexpr std::size_t kFirstReadingBudget = 400;
constexpr std::size_t kNextReadingBudget = 150;

// The Nautilus source over one recording of tests/fixtures/atspi, with the recorded files
// and a window list holding the recorded window with its frame extents.
struct NautilusFixture {
  explicit NautilusFixture(const std::string& name)
      : client(dispatch.mainQueue(), "atspi/" + name + ".json"),
        files(client.recordedFiles()),
        source(client, windows, *files, dispatch.mainQueue()) {
    WindowListEntry entry =
        SimulatedWindowList::window(client.pid(), client.windowBounds(), client.windowNumber());
    entry.frameExtents = client.windowFrameExtents();
    windows.setEntries(std::vector<WindowListEntry>{entry});
  }

  std::optional<FinderSnapshot> read(const Cancellation& request = Cancellation()) {
    return source.read(client.pid(), request);
  }

  testing::ManualDispatch dispatch;
  testing::RecordedAtspiClient client;
  std::unique_ptr<FileManagerFiles> files;
  SimulatedWindowList windows;
  NautilusSource source;
};

// The rows of one reading, as lines, the selected ones marked.
std::vector<std::string> lines(const std::optional<FinderSnapshot>& snapshot) {
  std::vector<std::string> out;
  if (!snapshot) return out;
  for (const auto& row : snapshot->rows) {
    out.push_back(FinderFixture::describe(row) + (row.selected ? " selected" : ""));
  }
  return out;
}

// Window coordinates start past the shadow the window declares, or past half the margin
// when it declares none; cases measured under openbox (no _GTK_FRAME_EXTENTS, an even 5 px
// margin), mutter (asymmetric shadows) and mutter with the window maximized.
TEST(NautilusReader, PlacesTheWindowsCoordinatesOnScreen) {
  struct Case {
    const char* name;
    Rect bounds;
    std::optional<WindowInsets> frameExtents;  // left, right, top, bottom
    Rect frame;
    std::optional<Point> origin;
  };
  const std::vector<Case> cases = {
      {"openbox", {100, 60, 1000, 700}, std::nullopt, {0, 0, 990, 690}, Point{105, 65}},
      {"mutter",
       {100, 60, 1000, 700},
       WindowInsets{61, 61, 55, 67},
       {0, 0, 878, 578},
       Point{161, 115}},
      {"mutter, maximized",
       {0, 0, 1440, 900},
       WindowInsets{0, 0, 0, 0},
       {0, 0, 1440, 900},
       Point{0, 0}},
      // The half difference would be 6 px off under mutter: the declared shadow decides.
      {"declared shadow that does not fit the frame",
       {100, 60, 1000, 700},
       WindowInsets{61, 61, 55, 67},
       {0, 0, 990, 690},
       std::nullopt},
      {"another, larger window", {0, 0, 1440, 900}, std::nullopt, {0, 0, 400, 300}, std::nullopt},
      {"a window smaller than the frame",
       {100, 60, 900, 600},
       std::nullopt,
       {0, 0, 990, 690},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto origin = nautilusWindowOrigin(c.bounds, c.frameExtents, c.frame);
    ASSERT_EQ(origin.has_value(), c.origin.has_value());
    if (origin) {
      EXPECT_EQ(origin->x, c.origin->x);
      EXPECT_EQ(origin->y, c.origin->y);
    }
  }
}

// The whole reading of a window, line by line: the rows shown now with the name column's
// cells, then the sidebar's folders, on screen (the window's coordinates start at 105,65).
TEST(NautilusReader, ReadsTheWholeWindow) {
  struct Case {
    const char* fixture;
    std::vector<std::string> rows;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"nautilus-edge", {
           "/tmp/dapplin-atspi-desktop/home \"Home\" f(111 156 228 36) c(105 112 240 643) k(105 112 240 643) t(149 156 174 36)",
           "/tmp/dapplin-atspi-desktop/home/Desktop \"Desktop\" f(111 194 228 36) c(105 112 240 643) k(105 112 240 643) t(149 194 174 36)",
           "/tmp/dapplin-atspi-folders/a/docs \"docs\" f(111 283 228 36) c(105 112 240 643) k(105 112 240 643) t(149 283 174 36)",
           "/tmp/dapplin-atspi-folders/b/docs \"docs\" f(111 321 228 36) c(105 112 240 643) k(105 112 240 643) t(149 321 174 36)",
           "/tmp/dapplin-atspi-folders/fifty \"Fifty\" f(111 397 228 36) c(105 112 240 643) k(105 112 240 643) t(149 397 174 36)",
           "/tmp/dapplin-atspi-folders/edge/100% \"100%\" f(370 158 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/edge/Folder.txt \"Folder.txt\" f(370 262 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/edge/Zeta \"Zeta\" f(370 314 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/edge/hash#name \"hash#name\" f(370 366 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/edge/link to folder \"link to folder\" f(370 470 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/edge/with spaces \"with spaces\" f(370 574 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/edge/Ünïcødé ✓ \"Ünïcødé ✓\" f(370 626 544 44) c(370 154 544 577) k(370 154 544 577)",
      }},
      {"nautilus-fifty", {
           "/tmp/dapplin-atspi-desktop/home \"Home\" f(111 156 228 36) c(105 112 240 643) k(105 112 240 643) t(149 156 174 36)",
           "/tmp/dapplin-atspi-desktop/home/Desktop \"Desktop\" f(111 194 228 36) c(105 112 240 643) k(105 112 240 643) t(149 194 174 36)",
           "/tmp/dapplin-atspi-folders/a/docs \"docs\" f(111 283 228 36) c(105 112 240 643) k(105 112 240 643) t(149 283 174 36)",
           "/tmp/dapplin-atspi-folders/b/docs \"docs\" f(111 321 228 36) c(105 112 240 643) k(105 112 240 643) t(149 321 174 36)",
           "/tmp/dapplin-atspi-folders/fifty \"Fifty\" f(111 397 228 36) c(105 112 240 643) k(105 112 240 643) t(149 397 174 36) selected",
           "/tmp/dapplin-atspi-folders/fifty/folder 01 \"folder 01\" f(370 158 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 02 \"folder 02\" f(370 210 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 03 \"folder 03\" f(370 262 544 44) c(370 154 544 577) k(370 154 544 577) selected",
           "/tmp/dapplin-atspi-folders/fifty/folder 04 \"folder 04\" f(370 314 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 05 \"folder 05\" f(370 366 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 06 \"folder 06\" f(370 418 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 07 \"folder 07\" f(370 470 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 08 \"folder 08\" f(370 522 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 09 \"folder 09\" f(370 574 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 10 \"folder 10\" f(370 626 544 44) c(370 154 544 577) k(370 154 544 577)",
           "/tmp/dapplin-atspi-folders/fifty/folder 11 \"folder 11\" f(370 678 544 44) c(370 154 544 577) k(370 154 544 577)",
      }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    NautilusFixture fixture(c.fixture);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->windowNumber, fixture.client.windowNumber());
    EXPECT_THAT(lines(snapshot), ElementsAreArray(c.rows));
    ASSERT_EQ(snapshot->observedElements.size(), kNautilusObservedCount);
    EXPECT_EQ(fixture.client.role(snapshot->observedElements[kNautilusObservedFrame]), "frame");
    EXPECT_EQ(snapshot->observedElements[kNautilusObservedApplication],
              fixture.client.application());
    EXPECT_EQ(fixture.client.name(snapshot->observedElements[kNautilusObservedList]),
              "GtkColumnListView");
    EXPECT_EQ(fixture.client.name(snapshot->observedElements[kNautilusObservedRange]), "GtkRange");
    EXPECT_EQ(fixture.client.name(snapshot->observedElements[kNautilusObservedSidebar]),
              "GtkListBox");
  }
}

// Folders are told from files by the file system, whatever their names say; every odd name
// keeps its bytes in the path.
TEST(NautilusReader, TellsFoldersByTheFileSystemWhateverTheirNames) {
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
      {"Ünïcødé ✓", edge + "Ünïcødé ✓"},
  };
  NautilusFixture fixture("nautilus-edge");
  const auto snapshot = fixture.read();
  ASSERT_TRUE(snapshot);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = std::find_if(snapshot->rows.begin(), snapshot->rows.end(), [&](const auto& r) {
      return r.name == c.name && !r.favoriteTitle;
    });
    ASSERT_EQ(row != snapshot->rows.end(), c.path.has_value());
    if (c.path) {
      EXPECT_EQ(row->path, *c.path);
    }
  }
}

// Nautilus recycles about 200 rows for a folder of any size, and a row not shown keeps the
// extents it last had, inside the list: only the rows shown now are read, one run of
// consecutive folders, at the cost of a 50-item folder and within the budgets.
TEST(NautilusReader, ReadsOnlyTheRowsShownNowWhateverTheFolderHolds) {
  struct Case {
    const char* fixture;
    int firstAtLeast;
    int lastAtMost;
    std::optional<std::string> selected;
  };
  const std::vector<Case> cases = {
      {"nautilus-big", 1000, 4900, kFolders + "/big/folder 4750"},
      {"nautilus-big-end", 4980, 5000, std::nullopt},
  };
  NautilusFixture fifty("nautilus-fifty");
  ASSERT_TRUE(fifty.read());
  const std::size_t fiftyFirst = fifty.client.requests();
  ASSERT_TRUE(fifty.read());
  const std::size_t fiftyNext = fifty.client.requests() - fiftyFirst;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    NautilusFixture big(c.fixture);
    // The recording holds rows with stale extents inside the list, which a reading that
    // trusted extents would take for shown.
    const ElementHandle list = big.client.find("list", "GtkColumnListView");
    const auto listFrame = big.client.windowExtents(list);
    ASSERT_TRUE(listFrame);
    int stale = 0;
    for (int i = 0; i < big.client.childCount(list).value_or(0); ++i) {
      const auto row = *big.client.childAt(list, i);
      const auto frame = big.client.windowExtents(row);
      if (!frame || frame->height <= 0) continue;
      const Point centre{frame->midX(), frame->midY()};
      const bool insideList = listFrame->minX() <= centre.x && centre.x < listFrame->maxX() &&
                              listFrame->minY() <= centre.y && centre.y < listFrame->maxY();
      if (insideList && !big.client.containsWindowPoint(row, centre).value_or(true)) {
        ++stale;
      }
    }
    EXPECT_GT(stale, 0);

    NautilusFixture fixture(c.fixture);
    const auto snapshot = fixture.read();
    ASSERT_TRUE(snapshot);
    std::vector<int> numbers;
    std::vector<std::string> selected;
    for (const auto& row : snapshot->rows) {
      if (row.favoriteTitle) continue;
      ASSERT_EQ(row.name.rfind("folder ", 0), 0u) << row.name;
      numbers.push_back(std::stoi(row.name.substr(7)));
      if (row.selected) selected.push_back(row.path);
    }
    ASSERT_GE(numbers.size(), 10u);
    EXPECT_GE(numbers.front(), c.firstAtLeast);
    EXPECT_LE(numbers.back(), c.lastAtMost);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    }
    EXPECT_EQ(selected,
              c.selected ? std::vector<std::string>{*c.selected} : std::vector<std::string>{});
    const std::size_t first = fixture.client.requests();
    const auto again = fixture.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(lines(again), lines(snapshot));
    const std::size_t next = fixture.client.requests() - first;
    EXPECT_LE(first, kFirstReadingBudget);
    EXPECT_LE(next, kNextReadingBudget);
    EXPECT_LE(first, fiftyFirst + 30) << "50 items: " << fiftyFirst;
    EXPECT_LE(next, fiftyNext + 12) << "50 items: " << fiftyNext;
    std::printf("%s: %zu requests first, %zu next (50 items: %zu, %zu)\n", c.fixture, first, next,
                fiftyFirst, fiftyNext);
  }
}

// Sidebar items carry their folder as their description (bookmarks, mounts) or are known by
// their titles; two bookmarks of one name keep their own folders, and a bookmarked file,
// Starred, Trash and Other Locations get none.
TEST(NautilusReader, MapsSidebarItemsToFolders) {
  NautilusFixture fixture("nautilus-fifty");
  const auto snapshot = fixture.read();
  ASSERT_TRUE(snapshot);
  std::vector<std::string> places;
  for (const auto& row : snapshot->rows) {
    if (row.favoriteTitle) places.push_back(row.name + " " + row.path);
  }
  EXPECT_EQ(places,
            (std::vector<std::string>{
                "Home " + kHome, "Desktop " + kHome + "/Desktop", "docs " + kFolders + "/a/docs",
                "docs " + kFolders + "/b/docs", "Fifty " + kFolders + "/fifty"}));
}

// A Nautilus that quits at any point of a reading gives no reading, never part of one; so
// does a request cancelled at any point (a hung Nautilus's requests fail after the request
// timeout, and the reading gives up at the first). Both for a first reading and the next.
TEST(NautilusReader, QuittingOrCancellingAtAnyPointGivesNoReading) {
  NautilusFixture fixture("nautilus-fifty");
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first reading" : "next reading");
    const auto fresh = [&] {
      auto source = std::make_unique<NautilusSource>(fixture.client, fixture.windows,
                                                     *fixture.files, fixture.dispatch.mainQueue());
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

TEST(NautilusReader, GivesNoReadingOfAWindowMissingFromTheWindowList) {
  NautilusFixture fixture("nautilus-fifty");
  fixture.windows.setEntries(std::vector<WindowListEntry>{SimulatedWindowList::window(
      fixture.client.pid(), Rect{0, 0, 300, 200}, fixture.client.windowNumber())});
  EXPECT_FALSE(fixture.read());
  EXPECT_FALSE(fixture.source.read(fixture.client.pid() + 1, Cancellation()));
}

TEST(NautilusSource, ServesNautilusAlone) {
  NautilusFixture fixture("nautilus-fifty");
  const auto serves = [&](std::optional<std::string> identifier) {
    RunningApplication application;
    application.bundleIdentifier = std::move(identifier);
    return fixture.source.serves(application);
  };
  EXPECT_TRUE(serves("org.gnome.Nautilus"));
  EXPECT_TRUE(serves("org.gnome.Nautilus.desktop"));
  EXPECT_FALSE(serves("Thunar"));
  EXPECT_FALSE(serves(std::nullopt));
}

// Nautilus tells of no scrolling: its range is asked every kScrollPollInterval, a change
// is reported once, and a range that stops answering is asked no more until the next
// reading.
TEST(NautilusObservation, PollsTheScrollPositionAndReportsAChangeOnce) {
  NautilusFixture fixture("nautilus-fifty");
  std::vector<ReadingChange> changes;
  auto observation = fixture.source.observe(
      fixture.client.pid(), [&](ReadingChange change) { changes.push_back(change); });
  const auto snapshot = fixture.read();
  ASSERT_TRUE(snapshot);
  observation->observe(snapshot);
  const ElementHandle range = snapshot->observedElements[kNautilusObservedRange];
  const double interval = NautilusObservation::kScrollPollInterval;

  // Four requests a second while nothing changes, and no report.
  std::size_t before = fixture.client.requests();
  fixture.dispatch.advanceBy(1.0 + interval / 2);
  EXPECT_EQ(fixture.client.requests() - before, static_cast<std::size_t>(1.0 / interval));
  EXPECT_TRUE(changes.empty());

  // Scrolled: reported at the next poll, once.
  fixture.client.setValue(range, 520);
  fixture.dispatch.advanceBy(interval / 2 - 0.01);
  EXPECT_TRUE(changes.empty());
  fixture.dispatch.advanceBy(0.02);
  EXPECT_EQ(changes, std::vector<ReadingChange>{ReadingChange::stale});
  before = fixture.client.requests();
  fixture.dispatch.advanceBy(5);
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_EQ(fixture.client.requests(), before);

  // The next reading starts again from the value it finds.
  observation->observe(fixture.read());
  fixture.dispatch.advanceBy(2);
  EXPECT_EQ(changes.size(), 1u);

  // Not answering: asked once more, then not until the next reading.
  fixture.client.quitAfter(0);
  before = fixture.client.requests();
  fixture.dispatch.advanceBy(5);
  EXPECT_EQ(fixture.client.requests() - before, 1u);
  EXPECT_EQ(changes.size(), 1u);
}

}  // namespace
}  // namespace dapplin
