/*
 * Drives a dispatcher whose clock moves only when a test advances it, so delays and ordering are
 * checked without real waiting. Jobs sit in the main queue or in queues made by label until
 * advanceBy, runUntilIdle, runQueue or a sync call runs them. Holding a label keeps its jobs out
 * of runUntilIdle, which lets a test choose how work on different queues interleaves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ManualDispatch.hpp"

namespace dapplin::testing {
namespace {

TEST(ManualDispatch, DelayedWorkRunsAtItsExactDueTime) {
  ManualDispatch dispatch;
  int runs = 0;
  dispatch.mainQueue().asyncAfter(0.035, WorkItem([&] { ++runs; }));
  dispatch.advanceBy(0.034);
  EXPECT_EQ(runs, 0);
  EXPECT_NEAR(*dispatch.nextPendingDelay(), 0.001, 1e-12);
  dispatch.advanceBy(0.001);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(dispatch.nextPendingDelay());
}

TEST(ManualDispatch, SmallStepsAddUpExactly) {
  ManualDispatch dispatch;
  int runs = 0;
  // The start at 0.05 makes the job due at 0.085. The 34 small steps reach 0.084 and the next one
  // must land on the due time, so rounding errors may not build up in the clock.
  for (int i = 0; i < 5; ++i) dispatch.advanceBy(0.01);
  dispatch.mainQueue().asyncAfter(0.035, WorkItem([&] { ++runs; }));
  for (int i = 0; i < 34; ++i) dispatch.advanceBy(0.001);
  EXPECT_EQ(runs, 0);
  dispatch.advanceBy(0.001);
  EXPECT_EQ(runs, 1);
  EXPECT_DOUBLE_EQ(dispatch.elapsed(), 0.085);
}

TEST(ManualDispatch, RunsInDueThenSubmissionOrderAndClockMovesWithEachJob) {
  ManualDispatch dispatch(1000.0);
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    // The name is copied because the parameter is gone when the job runs; order and dispatch
    // outlive the jobs and can be referenced.
    return [&order, &dispatch, name] {
      // Reading the clock inside the job gives the job's own due time, not the 1001.0 at which
      // advanceBy ends. Five characters of "0.100000" leave "0.100".
      order.push_back(name + "@" + std::to_string(dispatch.now() - 1000.0).substr(0, 5));
    };
  };
  dispatch.mainQueue().asyncAfter(0.2, WorkItem(record("late")));
  dispatch.mainQueue().asyncAfter(0.1, WorkItem(record("first")));
  dispatch.mainQueue().asyncAfter(0.1, WorkItem(record("second")));
  dispatch.mainQueue().async(record("now"));
  dispatch.advanceBy(1.0);
  EXPECT_EQ(order,
            (std::vector<std::string>{"now@0.000", "first@0.100", "second@0.100", "late@0.200"}));
  EXPECT_DOUBLE_EQ(dispatch.now(), 1001.0);
}

TEST(ManualDispatch, CancelledWorkNeverRuns) {
  ManualDispatch dispatch;
  int runs = 0;
  WorkItem item([&] { ++runs; });
  dispatch.mainQueue().asyncAfter(0.5, item);
  EXPECT_EQ(dispatch.pendingMainJobs(), 1u);
  item.cancel();
  // Cancelling takes the item out of the pending count at once, without waiting for its due time.
  EXPECT_EQ(dispatch.pendingMainJobs(), 0u);
  EXPECT_FALSE(dispatch.nextPendingDelay());
  dispatch.advanceBy(1.0);
  EXPECT_EQ(runs, 0);
  item.cancel();  // cancelling again, after its time, does nothing
}

TEST(ManualDispatch, HeldQueueKeepsItsJobsUntilReleasedOrRun) {
  ManualDispatch dispatch;
  auto reader = dispatch.makeQueue("local.dapplin.finder", QueueKind::serial,
                                   QualityOfService::userInitiated);
  auto scans =
      dispatch.makeQueue("local.dapplin.sizes", QueueKind::concurrent, QualityOfService::utility);
  std::vector<std::string> order;
  dispatch.hold("local.dapplin.finder");
  reader->async([&] {
    order.push_back("read");
    dispatch.mainQueue().async([&] { order.push_back("apply"); });
  });
  scans->async([&] { order.push_back("scan"); });
  dispatch.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"scan"}));
  EXPECT_EQ(dispatch.pendingJobs("local.dapplin.finder"), 1u);
  EXPECT_EQ(dispatch.describePending(), "local.dapplin.finder #1 (held)\n");

  // runQueue runs the job although the label is still held. The "apply" job it posts goes to the
  // main queue and stays pending there until the next runUntilIdle.
  EXPECT_EQ(dispatch.runQueue("local.dapplin.finder"), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"scan", "read"}));
  EXPECT_EQ(dispatch.describePending(), "main +0.000000s\n");
  dispatch.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"scan", "read", "apply"}));
}

TEST(ManualDispatch, SyncDrainsTheQueueFirst) {
  ManualDispatch dispatch;
  auto disk =
      dispatch.makeQueue("local.dapplin.cache", QueueKind::serial, QualityOfService::utility);
  dispatch.hold("local.dapplin.cache");
  std::vector<int> order;
  disk->async([&] { order.push_back(1); });
  // sync runs the waiting job before its own, even on a held queue, so the order is 1, 2 with no
  // release.
  disk->sync([&] { order.push_back(2); });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ManualDispatch, RunUntilIdleStopsAtItsStepLimit) {
  ManualDispatch dispatch;
  // The function captures itself by reference and posts a copy on each run, so the queue never
  // empties. After 50 steps the last copy posted is the one still pending.
  std::function<void()> forever = [&] { dispatch.mainQueue().async(forever); };
  dispatch.mainQueue().async(forever);
  EXPECT_EQ(dispatch.runUntilIdle(50), 50u);
  EXPECT_EQ(dispatch.pendingMainJobs(), 1u);
}

TEST(ManualDispatch, JobsOfADestroyedQueueAreDropped) {
  ManualDispatch dispatch;
  int runs = 0;
  auto queue =
      dispatch.makeQueue("local.dapplin.sizes", QueueKind::concurrent, QualityOfService::utility);
  dispatch.hold("local.dapplin.sizes");
  queue->async([&] { ++runs; });
  queue.reset();
  // Releasing the label after its queue is gone must not bring the job back.
  dispatch.release("local.dapplin.sizes");
  dispatch.runUntilIdle();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(dispatch.queues().size(), 1u);
}

}  // namespace
}  // namespace dapplin::testing
