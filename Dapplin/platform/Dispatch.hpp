#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin {

// Work queues, standing for libdispatch. All logic submits work through these interfaces
// so that tests can run it in virtual time (tests/support/ManualDispatch) while the program
// uses threads and a GLib main loop (platform/glib/ThreadDispatch).
//
// Ordering rules every implementation keeps:
//  1. A serial queue runs its jobs one at a time, in submission order.
//  2. A concurrent queue may run its jobs at the same time, on several threads; it starts
//     them in submission order.
//  3. The main queue runs its jobs on the main thread, one at a time, in submission order;
//     a delayed job runs at or after its deadline, after the jobs already due before it.
//  4. A cancelled work item never runs; cancelling one that has run or is running does
//     nothing.
//  5. Delayed work is timed on the dispatch's monotonic clock (`uptime`): when a job
//     submitted with asyncAfter(seconds) runs, uptime() has reached the uptime of its
//     submission plus `seconds` (a delay of whole microseconds, as seconds(Uptime) gives,
//     is kept exactly). That clock never runs backwards, whatever the wall clock does.

using Job = std::function<void()>;

// A reading of the dispatch's monotonic clock: whole microseconds since an arbitrary start.
using Uptime = std::chrono::microseconds;

// Seconds as a whole number of microseconds, rounded up, so that a deadline made from them
// is never reached early.
inline Uptime uptimeSpan(double seconds) {
  // A thousandth of a microsecond of excess is the rounding of `seconds` itself.
  return Uptime(static_cast<Uptime::rep>(std::ceil(seconds * 1e6 - 1e-3)));
}
// An uptime span in seconds.
inline double seconds(Uptime span) { return static_cast<double>(span.count()) / 1e6; }

enum class QualityOfService {
  userInitiated,  // work the user waits for: ordinary priority
  utility,        // long work in the background: lower CPU and I/O priority
};

enum class QueueKind { serial, concurrent };

// A cancellable job. Copies share one item, so the copy kept by the caller cancels the
// copy held by the queue. Any thread may cancel.
class WorkItem {
 public:
  explicit WorkItem(Job job) : state(std::make_shared<State>(std::move(job))) {}

  // Cancels the item and lets go of its job, and of everything the job holds, at once: a
  // queue may keep a cancelled item until its time comes, which for a scan's deadline is
  // minutes later. Any thread.
  void cancel() const {
    // The job's captures end after the lock is let go: they may take locks of their own.
    std::shared_ptr<const Job> released;
    std::vector<Job> releases;
    {
      MutexLock guard(state->lock);
      state->cancelled = true;
      released.swap(state->job);
      releases.swap(state->releases);
    }
    for (const Job& release : releases) release();
  }

  // For a queue that keeps the item until its time: `release` lets go of what the queue
  // keeps for it (its timer), and runs when the item is cancelled, at once when it already
  // is. Any thread.
  void whenCancelled(Job release) const {
    {
      MutexLock guard(state->lock);
      if (!state->cancelled) {
        state->releases.push_back(std::move(release));
        return;
      }
    }
    release();
  }
  bool isCancelled() const {
    MutexLock guard(state->lock);
    return state->cancelled;
  }

  // Runs the job unless the item was cancelled. Called by queues.
  void perform() const {
    std::shared_ptr<const Job> job;
    {
      MutexLock guard(state->lock);
      if (state->cancelled) return;
      job = state->job;  // alive while it runs, should it cancel its own item
    }
    (*job)();
  }

  bool operator==(const WorkItem& other) const { return state == other.state; }

 private:
  struct State {
    explicit State(Job j) : job(std::make_shared<const Job>(std::move(j))) {}
    Mutex lock;
    bool cancelled GUARDED_BY(lock) = false;
    std::shared_ptr<const Job> job GUARDED_BY(lock);
    std::vector<Job> releases GUARDED_BY(lock);
  };
  std::shared_ptr<State> state;
};

// A background queue. Destroying it waits for the job that is running, drops the jobs that
// have not started, and must not happen on the queue itself.
class Queue {
 public:
  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  virtual ~Queue() = default;

  // The label given at creation ("local.dapplin.finder", ...).
  virtual const std::string& label() const = 0;

  // Submits a job and returns at once. Any thread.
  virtual void async(Job job) = 0;

  // Submits a job and blocks the caller until it has run, so everything submitted before
  // it has started (and, on a serial queue, finished). Never called from the queue itself.
  virtual void sync(Job job) = 0;
};

// The main queue: the main thread's event loop.
class MainQueue {
 public:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  virtual ~MainQueue() = default;

  // Submits a job to run on the main thread after the jobs already submitted. Any thread.
  virtual void async(Job job) = 0;

  // Runs the item on the main thread once, `seconds` from now, unless it is cancelled
  // first. Any thread.
  virtual void asyncAfter(double seconds, WorkItem item) = 0;
};

// The source of queues. Services outlive their users; the queues made here belong to the
// caller.
class Dispatch {
 public:
  Dispatch() = default;
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;
  virtual ~Dispatch() = default;

  virtual MainQueue& mainQueue() = 0;

  // The monotonic clock that times delayed work on the main queue. Any thread.
  virtual Uptime uptime() const = 0;

  virtual std::unique_ptr<Queue> makeQueue(std::string label, QueueKind kind,
                                           QualityOfService quality) = 0;
};

}  // namespace dapplin
