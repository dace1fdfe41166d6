#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "Dapplin/sources/gtk3/Gtk3Observation.hpp"
#include "Dapplin/sources/gtk3/StormQuietSubscription.hpp"
#include "tests/support/AtspiFixture.hpp"
#include "tests/support/CountingServices.hpp"

namespace dapplin {
namespace {

using testing::AtspiFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A reading applied to an observation of the recorded Thunar window, and the changes it
// reports.
struct Observed {
  Observed() {
    observation = fixture.source.observe(
        fixture.client.pid(), [this](ReadingChange change) { changes.push_back(change); });
    snapshot = *fixture.read();
    observation->observe(snapshot);
  }
  void emit(const std::string& type, const ElementHandle& source,
            std::optional<std::string> text = std::nullopt) {
    fixture.client.emit(type, source, std::move(text));
    fixture.dispatch.runUntilIdle();
  }
  ElementHandle frame() const { return snapshot.observedElements[kObservedFrame]; }
  ElementHandle list() const { return snapshot.observedElements[kObservedFirstList]; }
  ElementHandle verticalScrollBar() const { return snapshot.observedElements[4]; }
  ElementHandle sidebar() {
    for (std::size_t i = 3; i < snapshot.observedElements.size(); ++i) {
      if (fixture.client.role(snapshot.observedElements[i]) == "table") {
        return snapshot.observedElements[i];
      }
    }
    return ElementHandle();
  }

  AtspiFixture fixture{"thunar-edge"};
  FinderSnapshot snapshot;
  std::unique_ptr<FileManagerObservation> observation;
  std::vector<ReadingChange> changes;
};

TEST(Gtk3Observation, MapsEventsToTheTwoKindsOfChange) {
  enum class Source { frame, application, list, scrollBar, sidebar, other };
  struct Case {
    const char* type;
    Source source;
    std::optional<ReadingChange> change;
  };
  const auto stale = ReadingChange::stale;
  const auto invalid = ReadingChange::invalid;
  const std::vector<Case> cases = {
      {"object:property-change:accessible-value", Source::scrollBar, stale},
      {"object:visible-data-changed", Source::list, stale},
      {"object:row-inserted", Source::list, stale},
      {"object:children-changed:add", Source::list, stale},
      {"object:bounds-changed", Source::list, stale},
      // A click on a row, or a folder shown that the sidebar lists: its colour changes.
      {"object:selection-changed", Source::list, stale},
      {"object:selection-changed", Source::sidebar, stale},
      {"object:property-change:accessible-name", Source::frame, invalid},
      {"object:model-changed", Source::list, invalid},
      // Laid out again; real moves and resizes come from the window system.
      {"object:bounds-changed", Source::frame, stale},
      {"window:activate", Source::frame, invalid},
      {"window:deactivate", Source::other, invalid},
      {"object:children-changed:remove", Source::application, invalid},
      // Elements the reading does not list, and events that mean nothing for it.
      {"object:property-change:accessible-value", Source::other, std::nullopt},
      {"object:row-inserted", Source::other, std::nullopt},
      {"object:property-change:accessible-name", Source::list, std::nullopt},
      {"object:selection-changed", Source::other, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Observed observed;
    ASSERT_EQ(observed.fixture.client.role(observed.verticalScrollBar()), "scroll bar");
    ElementHandle source;
    switch (c.source) {
      case Source::frame:
        source = observed.frame();
        break;
      case Source::application:
        source = observed.fixture.client.application();
        break;
      case Source::list:
        source = observed.list();
        break;
      case Source::scrollBar:
        source = observed.verticalScrollBar();
        break;
      case Source::sidebar:
        source = observed.sidebar();
        ASSERT_FALSE(source == observed.list());
        ASSERT_EQ(observed.fixture.client.role(source), "table");
        break;
      case Source::other:
        source = observed.fixture.client.find("push button");
        break;
    }
    observed.emit(c.type, source);
    if (c.change) {
      EXPECT_THAT(observed.changes, ElementsAre(*c.change));
    } else {
      EXPECT_THAT(observed.changes, IsEmpty());
    }
  }
}

// Every application on the bus sends its events to every listener: those of another
// application, even about windows and titles, change nothing in this one's reading.
TEST(Gtk3Observation, EventsOfOtherApplicationsAreIgnored) {
  AtspiFixture other("caja-edge");
  const ElementHandle otherFrame = other.client.find("frame");
  const std::pair<const char*, ElementHandle> cases[] = {
      {"window:activate", otherFrame},
      {"window:deactivate", otherFrame},
      {"object:children-changed:add", other.client.application()},
      {"object:property-change:accessible-name", otherFrame},
      {"object:selection-changed", other.client.find("push button")},
  };
  for (const auto& [type, source] : cases) {
    SCOPED_TRACE(type);
    Observed observed;
    observed.fixture.client.emit(type, source, std::nullopt, other.client.application());
    observed.fixture.dispatch.runUntilIdle();
    EXPECT_THAT(observed.changes, IsEmpty());
    // The same event from the application observed does count.
    observed.emit("window:activate", observed.frame());
    EXPECT_THAT(observed.changes, ElementsAre(ReadingChange::invalid));
  }
}

// A file growing in the folder shown makes Nemo announce its title again, unchanged: only a
// title that differs from the last one announced withdraws the reading.
TEST(Gtk3Observation, ATitleAnnouncedAgainUnchangedIsNoNewFolder) {
  Observed observed;
  const auto name = "object:property-change:accessible-name";
  observed.emit(name, observed.frame(), "edge - Thunar");
  ASSERT_THAT(observed.changes, ElementsAre(ReadingChange::invalid));
  observed.observation->observe(observed.snapshot);
  observed.fixture.dispatch.runUntilIdle();
  observed.changes.clear();
  for (int i = 0; i < 5; ++i) observed.emit(name, observed.frame(), "edge - Thunar");
  EXPECT_THAT(observed.changes, IsEmpty());
  observed.emit(name, observed.frame(), "docs - Thunar");
  EXPECT_THAT(observed.changes, ElementsAre(ReadingChange::invalid));
}

// Entering a folder of 5,000 items fires 5,000 row insertions: one report, then one more
// when the next reading is applied, for what came after the first.
TEST(Gtk3Observation, FoldsStormsIntoOneReportPerReading) {
  Observed observed;
  for (int i = 0; i < 5000; ++i)
    observed.fixture.client.emit("object:row-inserted", observed.list());
  observed.fixture.dispatch.runUntilIdle();
  EXPECT_THAT(observed.changes, ElementsAre(ReadingChange::stale));

  // A stronger change still comes through at once.
  observed.emit("object:model-changed", observed.list());
  EXPECT_THAT(observed.changes, ElementsAre(ReadingChange::stale, ReadingChange::invalid));
  observed.emit("object:row-inserted", observed.list());
  EXPECT_EQ(observed.changes.size(), 2u);

  // Applying the next reading reports what was folded (the one row inserted after the
  // change reported), after observe has returned.
  observed.observation->observe(observed.snapshot);
  EXPECT_EQ(observed.changes.size(), 2u);
  observed.fixture.dispatch.runUntilIdle();
  EXPECT_THAT(observed.changes,
              ElementsAre(ReadingChange::stale, ReadingChange::invalid, ReadingChange::stale));

  // Nothing folded since: the reading after that reports nothing.
  observed.observation->observe(observed.snapshot);
  observed.fixture.dispatch.runUntilIdle();
  EXPECT_EQ(observed.changes.size(), 3u);
  observed.emit("object:visible-data-changed", observed.list());
  EXPECT_EQ(observed.changes.size(), 4u);
}

// A storm costs the file manager and us one delivery to report and one to fold: once a
// storm kind is folded it is not listened for until the next reading is applied, which
// reports what was folded and listens again. Steady kinds are heard meanwhile, and a lone
// storm event, or steady events folded, leave the storm kinds heard.
TEST(Gtk3Observation, AStormIsNotListenedForOnceFoldedUntilTheNextReading) {
  const auto sorted = [](std::vector<std::string> types) {
    std::sort(types.begin(), types.end());
    return types;
  };
  const std::vector<std::string> all = sorted(Gtk3Observation::eventTypes());
  std::vector<std::string> steady;
  for (const auto& type : all) {
    if (!StormQuietSubscription::isStormKind(type)) steady.push_back(type);
  }
  // Children, rows inserted and deleted, visible data (two per row inserted).
  ASSERT_EQ(all.size() - steady.size(), 4u);
  for (const char* storm : {"object:row-inserted", "object:row-deleted",
                            "object:children-changed:add", "object:visible-data-changed"}) {
    SCOPED_TRACE(storm);
    Observed observed;
    auto& client = observed.fixture.client;
    EXPECT_EQ(client.subscribedTypes(), all);
    for (int i = 0; i < 5000; ++i) client.emit(storm, observed.list());
    observed.fixture.dispatch.runUntilIdle();
    EXPECT_THAT(observed.changes, ElementsAre(ReadingChange::stale));
    EXPECT_EQ(client.deliveries(), 2u);
    EXPECT_EQ(client.subscribedTypes(), steady);

    // Heard while quiet: a stronger change at once, and the storm kinds not at all.
    observed.emit("object:model-changed", observed.list());
    observed.emit(storm, observed.list());
    EXPECT_THAT(observed.changes, ElementsAre(ReadingChange::stale, ReadingChange::invalid));
    EXPECT_EQ(client.deliveries(), 3u);

    // The next reading reports what was folded, and hears every kind again.
    observed.observation->observe(observed.snapshot);
    observed.fixture.dispatch.runUntilIdle();
    EXPECT_THAT(observed.changes,
                ElementsAre(ReadingChange::stale, ReadingChange::invalid, ReadingChange::stale));
    EXPECT_EQ(client.subscribedTypes(), all);

    // A lone storm event, then steady events folded: nothing goes quiet, and a reading
    // then reports only what was folded.
    observed.changes.clear();
    observed.observation->observe(observed.snapshot);
    observed.emit(storm, observed.list());
    observed.emit("object:property-change:accessible-value", observed.verticalScrollBar());
    observed.emit("object:selection-changed", observed.list());
    EXPECT_THAT(observed.changes, ElementsAre(ReadingChange::stale));
    EXPECT_EQ(client.subscribedTypes(), all);
    observed.observation->observe(observed.snapshot);
    observed.fixture.dispatch.runUntilIdle();
    EXPECT_THAT(observed.changes, ElementsAre(ReadingChange::stale, ReadingChange::stale));
  }
}

// A reading of a window that shows no list (icon view, here) observes the frame and the
// application: the list that a view switch or a folder shown adds below the frame is
// noticed, a new folder or window withdraws the reading, and other applications' events
// and events that mean nothing for it still say nothing.
TEST(Gtk3Observation, AWindowWithoutAListReportsAListComing) {
  AtspiFixture fixture("nemo-icons");
  std::vector<ReadingChange> changes;
  auto observation = fixture.source.observe(
      fixture.client.pid(), [&](ReadingChange change) { changes.push_back(change); });
  const auto snapshot = fixture.read();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->observedElements.size(), 2u);
  struct Case {
    const char* type;
    bool fromFrame;  // else from an element below it that no reading observes
    std::optional<ReadingChange> change;
  };
  const std::vector<Case> cases = {
      {"object:children-changed:add", false, ReadingChange::stale},
      {"object:children-changed:remove", false, ReadingChange::stale},
      {"object:state-changed:focused", false, ReadingChange::stale},
      {"object:property-change:accessible-name", true, ReadingChange::invalid},
      {"window:activate", true, ReadingChange::invalid},
      {"object:row-inserted", false, ReadingChange::stale},
      {"object:visible-data-changed", false, ReadingChange::stale},
      {"object:property-change:accessible-value", false, std::nullopt},
      {"object:selection-changed", false, std::nullopt},
  };
  const ElementHandle frame = snapshot->observedElements[kObservedFrame];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    changes.clear();
    observation->observe(snapshot);
    fixture.dispatch.runUntilIdle();
    fixture.client.emit(c.type, c.fromFrame ? frame : fixture.client.find("push button"));
    fixture.dispatch.runUntilIdle();
    if (c.change) {
      EXPECT_THAT(changes, ElementsAre(*c.change));
    } else {
      EXPECT_THAT(changes, IsEmpty());
    }
  }
}

// A list added may become readable a moment after the events that told of it: a reading
// without a list that answered an event is read again twice, half a second apart, and then
// the window is left to its events. A reading without a list that answered none, and one
// with a list, are not followed up.
TEST(Gtk3Observation, AReadingWithoutAListAfterAnEventIsFollowedUpTwice) {
  AtspiFixture icons("nemo-icons");
  std::vector<double> reportedAt;
  auto observation = icons.source.observe(
      icons.client.pid(), [&](ReadingChange) { reportedAt.push_back(icons.dispatch.elapsed()); });
  const auto listless = icons.read();
  observation->observe(listless);
  icons.dispatch.advanceBy(10);
  EXPECT_THAT(reportedAt, IsEmpty());  // no event answered: left to the events

  const double start = icons.dispatch.elapsed();
  icons.client.emit("object:children-changed:add", icons.client.find("push button"));
  icons.dispatch.runUntilIdle();
  ASSERT_EQ(reportedAt.size(), 1u);
  for (int reading = 0; reading < 4; ++reading) {
    observation->observe(listless);
    icons.dispatch.advanceBy(0.5 - 0.001);
    const std::size_t before = reportedAt.size();
    icons.dispatch.advanceBy(0.001);
    EXPECT_EQ(reportedAt.size(), before + (reading < 2 ? 1 : 0)) << reading;
  }
  EXPECT_THAT(reportedAt, ElementsAre(::testing::DoubleNear(start, 1e-6),
                                      ::testing::DoubleNear(start + 0.5, 1e-6),
                                      ::testing::DoubleNear(start + 1.0, 1e-6)));

  // A list read meanwhile ends the follow-ups.
  icons.client.emit("object:children-changed:add", icons.client.find("push button"));
  icons.dispatch.runUntilIdle();
  observation->observe(listless);
  AtspiFixture list("nemo-edge");
  observation->observe(list.read());
  const std::size_t before = reportedAt.size();
  icons.dispatch.advanceBy(10);
  EXPECT_EQ(reportedAt.size(), before);
}

// Without a reading the file manager may not have been readable yet: a window activated or
// a window come says it may be now, every time; other events still say nothing.
TEST(Gtk3Observation, WithoutAReadingReportsWhatMayMakeItReadableAndAfterItEndsNothing) {
  AtspiFixture fixture("thunar-edge");
  std::vector<ReadingChange> changes;
  auto observation = fixture.source.observe(
      fixture.client.pid(), [&](ReadingChange change) { changes.push_back(change); });
  const ElementHandle frame = fixture.client.find("frame");
  const ElementHandle application = fixture.client.application();
  const auto emit = [&](const char* type, const ElementHandle& source) {
    fixture.client.emit(type, source);
    fixture.dispatch.runUntilIdle();
  };
  emit("object:row-inserted", fixture.client.find("push button"));
  emit("object:children-changed:add", frame);
  EXPECT_THAT(changes, IsEmpty());
  emit("window:activate", frame);
  emit("object:children-changed:add", application);
  emit("object:children-changed:add", application);
  EXPECT_THAT(changes,
              ElementsAre(ReadingChange::stale, ReadingChange::stale, ReadingChange::stale));

  // An absent reading after a present one: the same again.
  changes.clear();
  const auto snapshot = fixture.read();
  observation->observe(snapshot);
  observation->observe(std::nullopt);
  emit("window:activate", frame);
  EXPECT_THAT(changes, ElementsAre(ReadingChange::stale));

  // Destroyed with an event on its way: the event is dropped and the registration ends.
  changes.clear();
  observation->observe(snapshot);
  fixture.client.emit("window:activate", frame);
  observation.reset();
  fixture.dispatch.runUntilIdle();
  EXPECT_THAT(changes, IsEmpty());
  EXPECT_EQ(fixture.client.subscriptions(), 0u);
}

// GTK tells nothing of the window's moves and resizes, so the source's observation watches
// the window through the window system: the window of the reading being applied, even when
// a newer reading (of another window, here) has been made since, and none once a reading
// is absent. A move withdraws the reading.
TEST(Gtk3Observation, WatchesTheWindowOfTheReadingApplied) {
  AtspiFixture fixture("thunar-edge");
  testing::CountingWindowList windows(fixture.windows);
  Gtk3ListViewSource source(fixture.client, windows, *fixture.files, fixture.dispatch.mainQueue());
  std::vector<ReadingChange> changes;
  auto observation = source.observe(fixture.client.pid(),
                                    [&](ReadingChange change) { changes.push_back(change); });
  const Cancellation request;
  const auto first = source.read(fixture.client.pid(), request);
  ASSERT_TRUE(first);
  const std::int64_t other = first->windowNumber + 1;
  fixture.windows.setEntries(std::vector<WindowListEntry>{
      SimulatedWindowList::window(fixture.client.pid(), fixture.client.windowBounds(), other)});
  const auto newer = source.read(fixture.client.pid(), request);
  ASSERT_TRUE(newer);
  ASSERT_EQ(newer->windowNumber, other);

  observation->observe(first);
  EXPECT_THAT(windows.watchedWindows(), ElementsAre(first->windowNumber));
  windows.moved(other);
  EXPECT_THAT(changes, IsEmpty());
  windows.moved(first->windowNumber);
  EXPECT_THAT(changes, ElementsAre(ReadingChange::invalid));

  observation->observe(newer);
  EXPECT_THAT(windows.watchedWindows(), ElementsAre(other));
  observation->observe(std::nullopt);
  EXPECT_THAT(windows.watchedWindows(), IsEmpty());
  observation->observe(first);
  observation.reset();
  EXPECT_THAT(windows.watchedWindows(), IsEmpty());
}

}  // namespace
}  // namespace dapplin
