#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "Dapplin/sources/gtk3/StormQuietSubscription.hpp"
#include "Dapplin/sources/qt/DolphinObservation.hpp"
#include "Dapplin/sources/qt/DolphinSource.hpp"
#include "tests/sources/qt/DolphinRecording.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using testing::DolphinFixture;
using testing::RecordedDolphinFiles;

TEST(DolphinSource, ServesDolphinByItsWindowClassOrDesktopFile) {
  DolphinFixture fixture("dolphin-fifty");
  DolphinSource source(fixture.client, fixture.windows, *fixture.files,
                       std::make_unique<RecordedDolphinFiles>(fixture.document["files"]),
                       &fixture.screen, fixture.dispatch.mainQueue());
  struct Case {
    std::optional<std::string> identifier;
    bool served;
  };
  const Case cases[] = {{"dolphin", true},         {"Dolphin", true},
                        {"org.kde.dolphin", true}, {"org.kde.dolphin.desktop", true},
                        {"dolphin-emu", false},    {"org.kde.konqueror", false},
                        {"thunar", false},         {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier.value_or("(none)"));
    RunningApplication application;
    application.bundleIdentifier = c.identifier;
    EXPECT_EQ(source.serves(application), c.served);
  }
  // Its reading is the reader's.
  const auto snapshot = source.read(fixture.client.pid(), Cancellation());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->rows.size(), 11u);
}

// A folder's listing on disk: every entry, hidden ones included, with its ".hidden" file's
// text; nothing when the folder, or a ".hidden" file it has, cannot be read.
TEST(DolphinSource, LocalFilesListAFolderWithTheNamesItHides) {
  testing::TempTree tree;
  tree.folder("plain/a");
  tree.file("plain/b.txt", 1);
  tree.folder("hides/a");
  tree.folder("hides/.dot");
  std::ofstream(tree.path("hides/.hidden")) << "a\n";
  tree.folder("unreadable/a");
  std::filesystem::create_symlink(tree.path("nowhere"), tree.path("unreadable/.hidden"));
  const auto files = makeLocalDolphinFiles();
  struct Case {
    const char* folder;
    std::optional<FolderListing> listing;
  };
  const std::vector<Case> cases = {
      {"plain", FolderListing{{"a", "b.txt"}, std::nullopt}},
      {"hides", FolderListing{{".dot", ".hidden", "a"}, "a\n"}},
      {"unreadable", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto listing = files->listing(tree.path(c.folder));
    ASSERT_EQ(listing.has_value(), c.listing.has_value());
    if (!listing) continue;
    std::sort(listing->names.begin(), listing->names.end());
    EXPECT_EQ(listing->names, c.listing->names);
    EXPECT_EQ(listing->hiddenList, c.listing->hiddenList);
  }
}

// The observation of a reading of the Fusion window, and the changes it reports.
struct Observed {
  Observed() {
    observation = std::make_unique<DolphinObservation>(
        fixture.client, fixture.dispatch.mainQueue(),
        [this](ReadingChange change) { changes.push_back(change); });
    snapshot = *fixture.read();
    observation->observe(snapshot);
  }
  void emit(const std::string& type, const ElementHandle& source,
            std::optional<ElementHandle> from = std::nullopt) {
    fixture.client.emit(type, source, std::nullopt, from);
    fixture.dispatch.runUntilIdle();
  }
  ElementHandle frame() const { return snapshot.observedElements[kDolphinObservedFrame]; }

  DolphinFixture fixture{"dolphin-fifty"};
  FinderSnapshot snapshot;
  std::unique_ptr<FileManagerObservation> observation;
  std::vector<ReadingChange> changes;
};

// Each event as Dolphin 22.12 sent it for what the user did, from the element that sent it.
// Entering another folder renames the navigator's path buttons, the first one ("Home") on
// every change: the labels of the old folder must go at once. Hover and selection rename the
// status label and the free space is renamed as the disk fills; those leave the rows where
// they are.
TEST(DolphinObservation, EveryEventOfTheWindowIsAChangeAndActivationOrNavigationInvalidates) {
  const auto stale = ReadingChange::stale;
  const auto invalid = ReadingChange::invalid;
  using Find = std::function<ElementHandle(const Observed&)>;
  const auto element = [](const char* role, const char* name) -> Find {
    return [=](const Observed& o) { return o.fixture.client.find(role, name); };
  };
  const Find cell = element("table cell", "folder 03");
  const Find frame = [](const Observed& o) { return o.frame(); };
  struct Case {
    const char* what;
    const char* type;
    Find source;
    ReadingChange change;
  };
  const std::vector<Case> cases = {
      // A wheel step: a scroll bar that the tree leaves out.
      {"scroll", "object:property-change:accessible-value", cell, stale},
      {"navigation: the first path button", "object:property-change:accessible-name",
       element("push button", "Home"), invalid},
      {"navigation: the folder's own button", "object:property-change:accessible-name",
       element("push button", "fifty"), invalid},
      {"hover: the status label", "object:property-change:accessible-name",
       element("label", "2 Folders selected"), stale},
      {"free space", "object:property-change:accessible-name", element("filler", "36.9 GiB free"),
       stale},
      {"a toolbar button", "object:property-change:accessible-name",
       element("push button", "Split"), stale},
      {"focus", "object:state-changed:focused", cell, stale},
      {"a row deleted", "object:state-changed:defunct", cell, stale},
      {"showing", "object:state-changed:showing", cell, stale},
      {"children", "object:children-changed:add", cell, stale},
      {"activation", "object:state-changed:active", frame, invalid},
      {"deactivation", "window:deactivate", frame, invalid},
      {"a window closed", "object:children-changed:remove",
       [](const Observed& o) { return o.fixture.client.application(); }, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Observed observed;
    const ElementHandle source = c.source(observed);
    ASSERT_FALSE(source.isNull());
    observed.emit(c.type, source);
    EXPECT_EQ(observed.changes, std::vector<ReadingChange>{c.change});
  }
}

TEST(DolphinObservation, StormsFoldIntoOneReportPerReadingAndOthersAreIgnored) {
  Observed observed;
  auto& client = observed.fixture.client;
  const ElementHandle cell = client.find("table cell", "folder 03");
  // Another application on the bus changes nothing.
  observed.emit("object:property-change:accessible-value", cell, client.find("push button"));
  EXPECT_TRUE(observed.changes.empty());
  // A wheel turned ten steps: one report, then one more once the reading is applied.
  for (int i = 0; i < 10; ++i) observed.emit("object:property-change:accessible-value", cell);
  EXPECT_EQ(observed.changes, std::vector<ReadingChange>{ReadingChange::stale});
  observed.observation->observe(observed.snapshot);
  observed.fixture.dispatch.runUntilIdle();
  EXPECT_EQ(observed.changes,
            (std::vector<ReadingChange>{ReadingChange::stale, ReadingChange::stale}));
  // An activation is not folded into a stale report.
  observed.observation->observe(observed.snapshot);
  observed.changes.clear();
  observed.emit("object:state-changed:focused", cell);
  observed.emit("window:deactivate", observed.frame());
  EXPECT_EQ(observed.changes,
            (std::vector<ReadingChange>{ReadingChange::stale, ReadingChange::invalid}));
  // With no reading, only what may make Dolphin readable is told.
  observed.observation->observe(std::nullopt);
  observed.changes.clear();
  observed.emit("object:property-change:accessible-value", cell);
  observed.emit("window:activate", observed.frame());
  EXPECT_EQ(observed.changes, std::vector<ReadingChange>{ReadingChange::stale});
}

// Leaving a folder of thousands of items, Dolphin removes a child and makes a row defunct
// per item: once one of these is folded, neither kind is listened for until the next
// reading is applied, which reports what was folded and listens again. The steady kinds are
// heard meanwhile.
TEST(DolphinObservation, AStormIsNotListenedForOnceFoldedUntilTheNextReading) {
  const auto sorted = [](std::vector<std::string> types) {
    std::sort(types.begin(), types.end());
    return types;
  };
  const std::vector<std::string> all = sorted(DolphinObservation::eventTypes());
  std::vector<std::string> steady;
  std::copy_if(all.begin(), all.end(), std::back_inserter(steady),
               [](const std::string& type) { return !StormQuietSubscription::isStormKind(type); });
  ASSERT_EQ(all.size() - steady.size(), 2u);  // children, defunct
  for (const char* storm : {"object:state-changed:defunct", "object:children-changed:remove"}) {
    SCOPED_TRACE(storm);
    Observed observed;
    auto& client = observed.fixture.client;
    const ElementHandle cell = client.find("table cell", "folder 03");
    for (int i = 0; i < 2000; ++i) client.emit(storm, cell);
    observed.fixture.dispatch.runUntilIdle();
    EXPECT_EQ(observed.changes, std::vector<ReadingChange>{ReadingChange::stale});
    EXPECT_EQ(client.deliveries(), 2u);
    EXPECT_EQ(client.subscribedTypes(), steady);
    observed.emit("window:deactivate", observed.frame());
    EXPECT_EQ(observed.changes,
              (std::vector<ReadingChange>{ReadingChange::stale, ReadingChange::invalid}));

    observed.observation->observe(observed.snapshot);
    observed.fixture.dispatch.runUntilIdle();
    EXPECT_EQ(observed.changes.size(), 3u);
    EXPECT_EQ(client.subscribedTypes(), all);
    // Nothing folded since: the reading after that reports the next storm event at once.
    observed.observation->observe(observed.snapshot);
    observed.emit(storm, cell);
    EXPECT_EQ(observed.changes.size(), 4u);
  }
}

}  // namespace
}  // namespace dapplin
