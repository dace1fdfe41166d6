#include <gtest/gtest.h>

#include "Dapplin/sources/qt/DolphinObservation.hpp"
#include "Dapplin/sources/qt/DolphinSource.hpp"
#include "tests/sources/qt/DolphinRecording.hpp"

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

TEST(DolphinObservation, EveryEventOfTheWindowIsAChangeAndActivationInvalidates) {
  enum class Source { frame, application, cell, button };
  struct Case {
    const char* type;
    Source source;
    ReadingChange change;
  };
  const auto stale = ReadingChange::stale;
  const auto invalid = ReadingChange::invalid;
  const std::vector<Case> cases = {
      // A wheel step: a scroll bar that the tree leaves out.
      {"object:property-change:accessible-value", Source::cell, stale},
      // Another folder: the navigator's buttons are renamed.
      {"object:property-change:accessible-name", Source::button, stale},
      {"object:state-changed:focused", Source::cell, stale},
      {"object:state-changed:defunct", Source::cell, stale},
      {"object:state-changed:showing", Source::cell, stale},
      {"object:children-changed:add", Source::cell, stale},
      {"object:state-changed:active", Source::frame, invalid},
      {"window:deactivate", Source::frame, invalid},
      {"object:children-changed:remove", Source::application, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Observed observed;
    auto& client = observed.fixture.client;
    const ElementHandle source = c.source == Source::frame         ? observed.frame()
                                 : c.source == Source::application ? client.application()
                                 : c.source == Source::cell ? client.find("table cell", "folder 03")
                                                            : client.find("push button", "fifty");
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

}  // namespace
}  // namespace dapplin
