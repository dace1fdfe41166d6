#include <algorithm>
#include <functional>

#include "Dapplin/sources/gtk3/Gtk3ListReader.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"
#include "Dapplin/sources/gtk3/Gtk3Observation.hpp"
#include "tests/controller/ControllerFixture.hpp"
#include "tests/support/RecordedAtspiClient.hpp"

namespace dapplin::testing {
namespace {

std::vector<std::string> sorted(std::vector<std::string> types) {
  std::sort(types.begin(), types.end());
  return types;
}

// The GTK3 source over the recorded Thunar window, counting the readings it makes.
class CountedSource final : public FileManagerSource {
 public:
  CountedSource(FileManagerSource& inner, ManualDispatch& dispatch)
      : inner(inner), dispatch(dispatch) {}
  bool serves(const RunningApplication& application) const override {
    return inner.serves(application);
  }
  std::optional<FinderSnapshot> read(std::int32_t pid, const Cancellation& request) override {
    readAt.push_back(dispatch.elapsed());
    return inner.read(pid, request);
  }
  std::unique_ptr<FileManagerObservation> observe(std::int32_t pid,
                                                  ChangeHandler onChange) override {
    return inner.observe(pid, std::move(onChange));
  }
  std::vector<double> readAt;  // virtual time of each reading

 private:
  FileManagerSource& inner;
  ManualDispatch& dispatch;
};

// The controller watching Thunar through its AT-SPI events, as the program does.
class AtspiEvents : public ControllerTest {
 public:  // the cases' table entries reach the fixture from lambdas
  AtspiEvents() {
    windows.setEntries(std::vector<WindowListEntry>{
        SimulatedWindowList::window(client.pid(), client.windowBounds(), client.windowNumber())});
    sources = {counted};
    makeController();
    dispatch.runUntilIdle();  // the cache load
  }
  ~AtspiEvents() override {
    // The observation holds the client and the window list, which go before the base.
    controller->prepareForTermination();
    controller.reset();
    dispatch.runUntilIdle();
  }
  void bringThunarForward() {
    workspace.activate(thunar);
    dispatch.advanceBy(1.0);
  }
  ElementHandle list() {
    const auto snapshot = thunarSource.read(client.pid(), Cancellation());
    return snapshot ? snapshot->observedElements.at(kObservedFirstList) : ElementHandle();
  }

  RecordedAtspiClient client{dispatch.mainQueue(), "atspi/thunar-edge.json"};
  std::unique_ptr<FileManagerFiles> files = client.recordedFiles();
  SimulatedWindowList windows;
  Gtk3ListViewSource thunarSource{client, windows, *files, dispatch.mainQueue()};
  CountedSource counted{thunarSource, dispatch};
  const RunningApplication thunar{"thunar", client.pid()};
};

// Events are asked of the file manager only while a reading of it is needed: none while
// another application is in front, while paused or while the session is inactive; every
// kind the observation follows while Thunar is in front.
TEST_F(AtspiEvents, AreSubscribedOnlyWhileAReadingIsNeeded) {
  const std::vector<std::string> all = sorted(Gtk3Observation::eventTypes());
  const std::vector<std::string> none;
  EXPECT_EQ(client.subscribedTypes(), none);  // another application in front at the start
  struct Case {
    const char* name;
    std::function<void(AtspiEvents&)> arrange;
    std::function<void(AtspiEvents&)> undo;
  };
  const Case cases[] = {
      {"another application in front", [](AtspiEvents& t) { t.workspace.activate(kOther); },
       [](AtspiEvents& t) { t.workspace.activate(t.thunar); }},
      {"no application in front", [](AtspiEvents& t) { t.workspace.activate(std::nullopt); },
       [](AtspiEvents& t) { t.workspace.activate(t.thunar); }},
      {"paused", [](AtspiEvents& t) { t.controller->setPaused(true); },
       [](AtspiEvents& t) { t.controller->setPaused(false); }},
      {"the session inactive",
       [](AtspiEvents& t) { t.workspace.post(WorkspaceNotification::sessionDidResignActive); },
       [](AtspiEvents& t) { t.workspace.post(WorkspaceNotification::sessionDidBecomeActive); }},
  };
  bringThunarForward();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(client.subscribedTypes(), all);
    c.arrange(*this);
    controller->evaluate();
    dispatch.advanceBy(1.0);
    EXPECT_EQ(client.subscribedTypes(), none);
    EXPECT_FALSE(window.isVisible());
    c.undo(*this);
    controller->evaluate();
    dispatch.advanceBy(1.0);
    EXPECT_EQ(client.subscribedTypes(), all);
  }
}

// A folder being filled: a row inserted every millisecond for a second. The controller reads
// again as often as without quieting, the last reading after the last row, while the file
// manager sends only the events that start each round, not one per row.
TEST_F(AtspiEvents, AStormCostsAFewDeliveriesPerReadingAndTheLastRowIsRead) {
  bringThunarForward();
  const ElementHandle table = list();
  ASSERT_FALSE(table.isNull());
  const std::size_t readingsBefore = counted.readAt.size();
  const std::size_t deliveriesBefore = client.deliveries();
  constexpr int kRows = 1000;
  double lastRowAt = 0;
  for (int row = 0; row < kRows; ++row) {
    client.emit("object:row-inserted", table);
    lastRowAt = dispatch.elapsed();
    dispatch.advanceBy(0.001);
  }
  dispatch.advanceBy(1.0);
  const std::size_t readings = counted.readAt.size() - readingsBefore;
  const std::size_t deliveries = client.deliveries() - deliveriesBefore;
  ASSERT_GT(readings, 1u);
  EXPECT_GE(counted.readAt.back(), lastRowAt);
  // One event reported and one folded per reading; the first reading has the first two.
  EXPECT_LE(deliveries, 2 * readings + 2);
  EXPECT_LT(deliveries, static_cast<std::size_t>(kRows) / 10);
  EXPECT_EQ(client.subscribedTypes(), sorted(Gtk3Observation::eventTypes()));
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace dapplin::testing
