#include "tests/controller/ControllerFixture.hpp"

namespace dapplin::testing {
namespace {

constexpr const char* kReader = "local.dapplin.finder";

class RefreshScheduling : public ControllerTest {
 protected:
  void SetUp() override {
    nextReading = reading({columnRow("a", 0, 0)});
    startWatching();
    dispatch.advanceBy(1.0);  // the first reading has come and gone
    reads = 0;
  }
  void trigger() { source.reportChange(ReadingChange::stale); }
};

TEST_F(RefreshScheduling, ABurstOfTriggersGivesOneReadingAtTheMinimumDelayAfterTheLast) {
  for (int i = 0; i < 5; ++i) {
    trigger();
    dispatch.advanceBy(0.01);
  }
  EXPECT_EQ(reads, 0);
  dispatch.advanceBy(0.034 - 0.01);  // 0.034 s after the fifth trigger
  EXPECT_EQ(reads, 0);
  dispatch.advanceBy(0.001);
  EXPECT_EQ(reads, 1);
  dispatch.advanceBy(1.0);
  EXPECT_EQ(reads, 1);
}

TEST_F(RefreshScheduling, ATriggerDuringAReadingDropsItAndGivesExactlyOneMore) {
  struct Case {
    const char* name;
    double returnAfter;     // when the running reading comes back, after the trigger
    double expectedReadAt;  // when the next reading starts, after the trigger
  };
  const Case cases[] = {
      {"the cancelled reading is back before the refresh time", 0.01, 0.035},
      {"the cancelled reading comes back after the refresh time", 0.2, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch.hold(kReader);
    trigger();
    dispatch.advanceBy(0.035);
    ASSERT_EQ(dispatch.pendingJobs(kReader), 1u);
    ASSERT_TRUE(controller->readingInFlight());
    window.takeCalls();

    nextReading = reading({columnRow("changed", 0, 0)});
    trigger();  // cancels the running reading
    const double start = dispatch.elapsed();
    dispatch.advanceBy(c.returnAfter);
    dispatch.runQueue(kReader, 1);  // the cancelled reading returns
    ASSERT_EQ(reads, 1);
    dispatch.runUntilIdle();
    // Its result is dropped: the labels stand as they were.
    EXPECT_TRUE(window.takeCalls().empty());
    dispatch.release(kReader);
    dispatch.runUntilIdle();

    const double remaining = c.expectedReadAt - (dispatch.elapsed() - start);
    if (remaining > 0) {
      dispatch.advanceBy(remaining - 0.001);
      EXPECT_EQ(reads, 1);
      dispatch.advanceBy(0.001);
    }
    EXPECT_EQ(reads, 2);
    dispatch.advanceBy(1.0);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(controller->currentSnapshot()->rows.front().path, path("changed"));
    reads = 0;
  }
}

TEST_F(RefreshScheduling, ScrollingKeepsTheLabelsHiddenAndTheReadingBackUntilItStops) {
  ASSERT_TRUE(window.isVisible() || controller->sizeCache().entries.empty());
  for (int i = 0; i < 20; ++i) {
    eventMonitor.post(kScrollWheel);
    EXPECT_FALSE(window.isVisible());
    dispatch.advanceBy(0.05);
    EXPECT_EQ(reads, 0);
  }
  // The last scroll was 0.05 s ago; the reading waits for the 0.1 s hold.
  dispatch.advanceBy(0.049);
  EXPECT_EQ(reads, 0);
  dispatch.advanceBy(0.001);
  EXPECT_EQ(reads, 1);
}

TEST_F(RefreshScheduling, ReleasingTheMouseEndsTheHoldAtOnce) {
  for (const int release : {kLeftMouseUp, kOtherMouseUp}) {
    SCOPED_TRACE(release);
    reads = 0;
    eventMonitor.post(kLeftMouseDown);
    dispatch.advanceBy(0.05);
    eventMonitor.post(release);
    dispatch.advanceBy(0.034);
    EXPECT_EQ(reads, 0);
    dispatch.advanceBy(0.001);
    EXPECT_EQ(reads, 1);  // 0.085 s after the press, not 0.14 s
    dispatch.advanceBy(1.0);
  }
}

TEST_F(RefreshScheduling, APressHoldsTheReadingBackAndHidesTheLabels) {
  ASSERT_TRUE(window.isVisible());
  eventMonitor.post(kLeftMouseDown);
  EXPECT_FALSE(window.isVisible());
  dispatch.advanceBy(0.139);
  EXPECT_EQ(reads, 0);
  dispatch.advanceBy(0.001);
  EXPECT_EQ(reads, 1);
}

// A wall clock that drifts from the virtual time: `rate` seconds per second, from `offset`.
class DriftingClock final : public Clock {
 public:
  DriftingClock(const ManualDispatch& dispatch, double rate, double offset)
      : dispatch(dispatch), rate(rate), offset(offset) {}
  Date now() const override { return dispatch.now() + offset + (rate - 1) * dispatch.elapsed(); }

 private:
  const ManualDispatch& dispatch;
  double rate;
  double offset;
};

TEST(RefreshSchedulingClock, LabelsComeBackWhenAHoldEndsWhateverTheWallClockDoes) {
  struct Case {
    const char* name;
    double rate;
    double offset;
  };
  const Case cases[] = {{"a hair slower", 1 - 1e-7, 0},
                        {"a hair faster", 1 + 1e-7, 0},
                        {"set back an hour", 1, -3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Test : ControllerTest {
      void TestBody() override {}
    } test;
    DriftingClock clock(test.dispatch, c.rate, c.offset);
    test.wallClock = &clock;
    test.nextReading = test.reading({test.columnRow("a", 0, 0)});
    test.startWatching();
    test.dispatch.advanceBy(1.0);
    ASSERT_TRUE(test.window.isVisible());
    for (const int press : {kScrollWheel, kLeftMouseDown}) {
      test.eventMonitor.post(press);
      EXPECT_FALSE(test.window.isVisible());
      test.dispatch.advanceBy(press == kScrollWheel ? 0.1 : 0.14);  // the hold, exactly
      EXPECT_TRUE(test.window.isVisible());
    }
  }
}

TEST_F(RefreshScheduling, OtherEventTypesAndEventsWhileNotWatchingDoNothing) {
  eventMonitor.post(5);
  dispatch.advanceBy(1.0);
  EXPECT_EQ(reads, 0);
  workspace.activate(kOther);
  dispatch.runUntilIdle();
  eventMonitor.post(kScrollWheel);
  trigger();
  dispatch.advanceBy(1.0);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(countingMonitor.monitorCount(), 0u);
}

TEST_F(RefreshScheduling, StaleReadingsAreDropped) {
  // The reading comes back before the switch's notifications have stopped anything, so only
  // its own check keeps it out.
  struct Case {
    const char* name;
    RunningApplication inFront;
  };
  const Case cases[] = {
      {"the user switched to another application", kOther},
      {"Finder was relaunched under a new process id",
       RunningApplication{"com.apple.finder", kFinderPID + 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch.hold(kReader);
    trigger();
    dispatch.advanceBy(0.035);
    nextReading = reading({columnRow("late", 0, 0)});
    workspace.bringForward(c.inFront);
    dispatch.runQueue(kReader, 1);
    dispatch.runUntilIdle();
    dispatch.release(kReader);
    EXPECT_EQ(readPIDs.back(), kFinderPID);
    ASSERT_TRUE(controller->currentSnapshot());
    EXPECT_EQ(controller->currentSnapshot()->rows.front().path, path("a"));
    // Back to the original Finder for the next case.
    workspace.bringForward(kFinder);
    nextReading = reading({columnRow("a", 0, 0)});
    trigger();
    dispatch.advanceBy(1.0);
  }
}

TEST_F(RefreshScheduling, AnAbsentReadingClearsLabelsAndObservations) {
  ASSERT_EQ(shownTexts().size(), 1u);
  nextReading.reset();
  trigger();
  dispatch.advanceBy(0.035);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(controller->currentSnapshot());
  EXPECT_TRUE(controller->needed().empty());
  EXPECT_TRUE(accessibility.registrations().size() == 4u);  // the application set only
}

// A file manager that is busy, hung or still loading answers no reading, and sends no event
// when it recovers: the reading is tried again on its own, less often while it stays absent,
// and the labels come back with no input. A reading that is there ends the retries.
TEST_F(RefreshScheduling, AnAbsentReadingIsTriedAgainOnItsOwnLessOftenWhileItStaysAbsent) {
  nextReading.reset();
  trigger();
  dispatch.advanceBy(0.035);
  ASSERT_EQ(reads, 1);
  EXPECT_FALSE(window.isVisible());
  // Each try waits twice as long as the one before, up to 4 s, and then the usual delay.
  for (const double wait : {0.25, 0.5, 1.0, 2.0, 4.0, 4.0, 4.0}) {
    SCOPED_TRACE(wait);
    const int before = reads;
    dispatch.advanceBy(wait + 0.035 - 0.001);
    EXPECT_EQ(reads, before);
    dispatch.advanceBy(0.001);
    EXPECT_EQ(reads, before + 1);
  }
  nextReading = reading({columnRow("a", 0, 0)});
  dispatch.advanceBy(4.035);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(shownTexts().size(), 1u);
  const int settled = reads;
  dispatch.advanceBy(60.0);
  EXPECT_EQ(reads, settled);
  // After a reading that was there, the next absent one is tried again soon.
  nextReading.reset();
  trigger();
  dispatch.advanceBy(0.035 + 0.25 + 0.035);
  EXPECT_EQ(reads, settled + 2);
}

// The file manager stalls in the middle of a reading (stopped, or loading a huge folder),
// shorter or far longer than a reading takes, and the stalled reading comes back with
// nothing; the labels are back, with no input, at the first try after it.
TEST_F(RefreshScheduling, LabelsComeBackOnTheirOwnAfterTheFileManagerStalled) {
  for (const double stall : {0.02, 0.3, 5.0, 60.0}) {
    SCOPED_TRACE(stall);
    dispatch.hold(kReader);
    trigger();
    dispatch.advanceBy(0.035);
    ASSERT_EQ(dispatch.pendingJobs(kReader), 1u);
    nextReading.reset();  // what the stalled reading gives
    dispatch.advanceBy(stall);
    dispatch.runQueue(kReader, 1);
    dispatch.release(kReader);
    dispatch.runUntilIdle();
    EXPECT_FALSE(window.isVisible());
    nextReading = reading({columnRow("a", 0, 0)});
    dispatch.advanceBy(0.25 + 0.035);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(shownTexts().size(), 1u);
  }
}

// A reading given up for a newer trigger is applied all the same once the labels have waited
// half a second for one, but never when it came back absent or when the window it describes
// was withdrawn after it was asked for.
TEST_F(RefreshScheduling, AGivenUpReadingCountsOnlyWhenStarvedWholeAndStillValid) {
  constexpr std::int64_t kLate = 4242;  // the window number of the reading in flight
  struct Case {
    const char* name;
    double givenUpAt;  // a trigger that gives the reading up, after the first; 0 for none
    double invalidAt;  // a change that withdraws the reading, after the first; 0 for none
    double returnsAt;  // when the reading comes back, after the first trigger
    bool present;      // whether it read anything
    std::optional<std::int64_t> shown;  // the reading then in place
  };
  const Case cases[] = {
      {"given up, back just before the limit", 0.1, 0, 0.499, true, kWindowNumber},
      {"given up, back at the limit", 0.1, 0, 0.5, true, kLate},
      {"given up, back after the limit with nothing", 0.1, 0, 0.6, false, kWindowNumber},
      {"withdrawn while starved, not given up before", 0, 0.55, 0.6, true, std::nullopt},
      {"given up, then withdrawn before the limit", 0.1, 0.2, 0.6, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(controller->currentSnapshot()->windowNumber, kWindowNumber);
    dispatch.hold(kReader);
    const double start = dispatch.elapsed();
    const auto advanceTo = [&](double at) { dispatch.advanceBy(start + at - dispatch.elapsed()); };
    trigger();
    advanceTo(0.035);
    ASSERT_TRUE(controller->readingInFlight());
    if (c.givenUpAt > 0) {
      advanceTo(c.givenUpAt);
      trigger();
    }
    if (c.invalidAt > 0) {
      advanceTo(c.invalidAt);
      source.reportChange(ReadingChange::invalid);
    }
    advanceTo(c.returnsAt);
    if (c.present) {
      nextReading = reading({columnRow("late", 0, 0)});
      nextReading->windowNumber = kLate;
    } else {
      nextReading.reset();
    }
    dispatch.runQueue(kReader, 1);  // the reading in flight comes back
    dispatch.runUntilIdle();
    const auto& shown = controller->currentSnapshot();
    EXPECT_EQ(shown ? std::optional<std::int64_t>(shown->windowNumber) : std::nullopt, c.shown);

    // Back to the usual reading for the next case.
    dispatch.release(kReader);
    nextReading = reading({columnRow("a", 0, 0)});
    trigger();
    dispatch.advanceBy(1.0);
  }
}

TEST_F(RefreshScheduling, SteadyTriggersDoNotStarveTheReadings) {
  // A trigger every 50 ms and readings that take 60 ms: were each trigger to drop the
  // reading in flight, none would ever be applied.
  constexpr double kStep = 0.01, kReadingTakes = 0.06, kFor = 3.0;
  constexpr int kTriggerEvery = 5;  // steps
  dispatch.hold(kReader);
  std::optional<double> readingSince;
  std::optional<std::int64_t> shownNumber = controller->currentSnapshot()->windowNumber;
  std::vector<double> appliedAt;
  int step = 0;
  for (double t = 0; t < kFor; t += kStep, ++step) {
    if (step % kTriggerEvery == 0) {
      nextReading = reading({columnRow("a", 0, 0)});
      nextReading->windowNumber = 1000 + step;  // tells the readings apart
      trigger();
    }
    dispatch.advanceBy(kStep);
    if (!readingSince && dispatch.pendingJobs(kReader) > 0) readingSince = t;
    if (readingSince && t - *readingSince >= kReadingTakes - 1e-9) {
      dispatch.runQueue(kReader, 1);
      dispatch.runUntilIdle();
      readingSince.reset();
    }
    const auto& shown = controller->currentSnapshot();
    if (shown && shown->windowNumber != shownNumber) {
      shownNumber = shown->windowNumber;
      appliedAt.push_back(t);
    }
  }
  // A reading is applied at least once per starvation limit, give or take the reading
  // itself and the wait for the next trigger; and the newer reading still follows each.
  ASSERT_GE(appliedAt.size(), 4u);
  double previous = 0;
  for (const double at : appliedAt) {
    EXPECT_LE(at - previous, 0.5 + 0.2) << at;  // the half-second starvation limit
    previous = at;
  }
  EXPECT_GT(reads, static_cast<int>(appliedAt.size()));
}

}  // namespace
}  // namespace dapplin::testing
