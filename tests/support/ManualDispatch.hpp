#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dapplin/platform/Clock.hpp"
#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin::testing {

// Dispatch and Clock in virtual time, for tests. Nothing runs on its own: the test moves
// time forward and pumps the queues, so every timing rule can be checked exactly
// (work due at 0.035 s has not run after advanceBy(0.034) and has after advanceBy(0.001)).
//
// Time moves in whole microseconds, so sums of small steps are exact. The main queue holds
// jobs ordered by (due time, submission order); background queues hold their jobs in
// submission order and run them on the test's thread. A background queue runs when the
// main queue is pumped, unless the test holds it; a held queue keeps its jobs until it is
// released or run explicitly. Posting from other threads is safe; pumping is for the
// test's thread only.
class ManualDispatch final : public Dispatch, public Clock {
 public:
  // `start` is the virtual wall-clock date at time zero.
  explicit ManualDispatch(Date start = 800000000.0);
  ~ManualDispatch() override;

  MainQueue& mainQueue() override;
  std::unique_ptr<Queue> makeQueue(std::string label, QueueKind kind,
                                   QualityOfService quality) override;

  // The virtual wall clock: start + elapsed().
  Date now() const override;
  // Seconds of virtual time since construction.
  double elapsed() const;
  // The virtual monotonic clock: elapsed() in whole microseconds.
  Uptime uptime() const override;

  // Moves time forward by `seconds`, running everything that falls due on the way, in order,
  // each at its own due time. Returns the number of jobs run.
  std::size_t advanceBy(double seconds);

  // Runs the jobs due now (main and unheld background queues, including those they post)
  // until none is left, or `stepLimit` jobs have run. Time does not move. Returns the count.
  std::size_t runUntilIdle(std::size_t stepLimit = 100000);

  // Seconds until the next delayed main-queue job that is not cancelled; absent when none.
  std::optional<double> nextPendingDelay() const;

  // Background queues by label.
  void hold(const std::string& label);
  void release(const std::string& label);
  // Runs up to `maxJobs` pending jobs of the queues with this label, held or not, and
  // nothing else. Returns the count.
  std::size_t runQueue(const std::string& label, std::size_t maxJobs = SIZE_MAX);
  std::size_t pendingJobs(const std::string& label) const;
  // Main-queue jobs not cancelled, due now or later.
  std::size_t pendingMainJobs() const;
  // The labels of the queues made so far, in order of creation, with their settings.
  struct QueueInfo {
    std::string label;
    QueueKind kind;
    QualityOfService quality;
  };
  std::vector<QueueInfo> queues() const;
  // One line per pending job: "main +0.035000s" or "local.dapplin.finder #1".
  std::string describePending() const;

 private:
  struct BackgroundState;
  class ManualMainQueue;
  class ManualQueue;
  struct MainJob {
    std::int64_t due;
    std::uint64_t sequence;
    WorkItem item;
  };
  struct MainOrder {
    bool operator()(const MainJob& a, const MainJob& b) const {
      return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    }
  };

  void postMain(std::int64_t delay, WorkItem item);
  bool runOneDueNow();
  bool runOneBackground(const std::string* label);

  Date start;
  std::unique_ptr<ManualMainQueue> main;
  mutable Mutex lock;
  std::int64_t nowNanos GUARDED_BY(lock) = 0;
  std::uint64_t nextSequence GUARDED_BY(lock) = 0;
  std::set<MainJob, MainOrder> mainJobs GUARDED_BY(lock);
  std::vector<std::shared_ptr<BackgroundState>> background GUARDED_BY(lock);
  std::set<std::string> held GUARDED_BY(lock);
};

}  // namespace dapplin::testing
