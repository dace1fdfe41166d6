/*
 * Runs posted jobs on the thread that pumps them, against a nanosecond counter that moves only in
 * advanceBy. Main-queue work goes through postMain into a set ordered by due time and then
 * sequence, while each background queue appends to its own deque in a shared BackgroundState.
 * runOneDueNow picks the next job, preferring main work, and runUntilIdle repeats it. One lock
 * guards the counter and all the queues; it is released before a job runs, because jobs may post
 * more work.
 */
#include "tests/support/ManualDispatch.hpp"

#include <cmath>
#include <deque>
#include <sstream>

namespace dapplin::testing {
namespace {

// Delays are rounded to whole microseconds: times the code under test works out from wall
// dates near 8e8 seconds carry errors of about 1e-7 s, which must not move a deadline.
std::int64_t toNanos(double seconds) {
  // 0.0350001 s becomes 35000.1, rounds to 35000 and gives 35000000 ns, the same deadline as 0.035
  // s.
  return static_cast<std::int64_t>(std::llround(seconds * 1e6)) * 1000;
}

}  // namespace

// Shared by the queue handle and the dispatch's list, so the entry outlives the handle and
// queues() can still report it.
struct ManualDispatch::BackgroundState {
  QueueInfo info;
  std::deque<Job> jobs;  // guarded by the dispatch's lock
  bool alive = true;     // guarded by the dispatch's lock
};

class ManualDispatch::ManualMainQueue final : public MainQueue {
 public:
  explicit ManualMainQueue(ManualDispatch& owner) : owner(owner) {}
  void async(Job job) override { owner.postMain(0, WorkItem(std::move(job))); }
  void asyncAfter(double seconds, WorkItem item) override {
    // A negative delay counts as zero: the job is due now, behind those already due.
    owner.postMain(std::max<std::int64_t>(0, toNanos(seconds)), std::move(item));
  }

 private:
  ManualDispatch& owner;
};

class ManualDispatch::ManualQueue final : public Queue {
 public:
  ManualQueue(ManualDispatch& owner, std::shared_ptr<BackgroundState> state)
      : owner(owner), state(std::move(state)) {}
  ~ManualQueue() override {
    MutexLock guard(owner.lock);
    // Pending jobs are dropped unrun, and the pumping and counting methods skip the entry from
    // here on.
    state->alive = false;
    state->jobs.clear();
  }
  const std::string& label() const override { return state->info.label; }
  void async(Job job) override {
    MutexLock guard(owner.lock);
    state->jobs.push_back(std::move(job));
  }
  // Blocking until the queue has drained is, in virtual time, running it now.
  void sync(Job job) override {
    // The job goes in last, so earlier jobs run first. The loop ignores hold() and also runs
    // whatever these jobs add to this queue before it returns.
    async(std::move(job));
    for (;;) {
      Job next;
      {
        MutexLock guard(owner.lock);
        if (state->jobs.empty()) return;
        next = std::move(state->jobs.front());
        state->jobs.pop_front();
      }
      next();
    }
  }

 private:
  ManualDispatch& owner;
  std::shared_ptr<BackgroundState> state;
};

ManualDispatch::ManualDispatch(Date start)
    : start(start), main(std::make_unique<ManualMainQueue>(*this)) {}

ManualDispatch::~ManualDispatch() = default;

MainQueue& ManualDispatch::mainQueue() { return *main; }

std::unique_ptr<Queue> ManualDispatch::makeQueue(std::string label, QueueKind kind,
                                                 QualityOfService quality) {
  auto state = std::make_shared<BackgroundState>();
  state->info = QueueInfo{std::move(label), kind, quality};
  MutexLock guard(lock);
  background.push_back(state);
  return std::make_unique<ManualQueue>(*this, state);
}

Date ManualDispatch::now() const { return start + elapsed(); }

double ManualDispatch::elapsed() const {
  MutexLock guard(lock);
  return static_cast<double>(nowNanos) * 1e-9;
}

Uptime ManualDispatch::uptime() const {
  MutexLock guard(lock);
  // The counter is always a multiple of 1000 ns, so converting to microseconds loses nothing.
  return std::chrono::duration_cast<Uptime>(std::chrono::nanoseconds(nowNanos));
}

void ManualDispatch::postMain(std::int64_t delay, WorkItem item) {
  MutexLock guard(lock);
  // The sequence keeps jobs with equal due times in posting order, and keeps the set from
  // discarding one as a duplicate.
  mainJobs.insert(MainJob{nowNanos + delay, nextSequence++, std::move(item)});
}

bool ManualDispatch::runOneDueNow() {
  std::optional<WorkItem> item;
  {
    MutexLock guard(lock);
    while (!mainJobs.empty() && mainJobs.begin()->due <= nowNanos) {
      // Set elements are const, so the job is copied out before it is erased.
      MainJob job = *mainJobs.begin();
      mainJobs.erase(mainJobs.begin());
      if (!job.item.isCancelled()) {
        item = std::move(job.item);
        break;
      }
    }
  }
  if (item) {
    item->perform();
    return true;
  }
  // Background work gets a turn only when no main job is due.
  return runOneBackground(nullptr);
}

bool ManualDispatch::runOneBackground(const std::string* label) {
  Job job;
  {
    MutexLock guard(lock);
    for (const auto& state : background) {
      if (!state->alive || state->jobs.empty()) continue;
      // With a label, only that label matters and holds are ignored; without one, held queues are
      // passed over. The earliest created queue with work wins.
      if (label ? state->info.label != *label : held.count(state->info.label) != 0) continue;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
      break;
    }
  }
  if (!job) return false;
  job();
  return true;
}

std::size_t ManualDispatch::runUntilIdle(std::size_t stepLimit) {
  std::size_t count = 0;
  while (count < stepLimit && runOneDueNow()) ++count;
  return count;
}

std::size_t ManualDispatch::advanceBy(double seconds) {
  std::int64_t target;
  {
    MutexLock guard(lock);
    target = nowNanos + toNanos(seconds);
  }
  std::size_t count = runUntilIdle();
  for (;;) {
    {
      MutexLock guard(lock);
      auto next = mainJobs.begin();
      while (next != mainJobs.end() && next->item.isCancelled()) next = mainJobs.erase(next);
      if (next == mainJobs.end() || next->due > target) {
        nowNanos = target;
        break;
      }
      // Stopping at each due time lets a job post relative to it. With a job at 0.010 s that posts
      // another 0.010 s later, advanceBy(0.025) stops at 0.010, 0.020 and 0.025.
      nowNanos = std::max(nowNanos, next->due);
    }
    count += runUntilIdle();
  }
  return count + runUntilIdle();
}

std::optional<double> ManualDispatch::nextPendingDelay() const {
  MutexLock guard(lock);
  for (const auto& job : mainJobs) {
    // The set is ordered by due time, so the first job not cancelled is the earliest.
    if (!job.item.isCancelled()) return static_cast<double>(job.due - nowNanos) * 1e-9;
  }
  return std::nullopt;
}

void ManualDispatch::hold(const std::string& label) {
  MutexLock guard(lock);
  // Holds go by label, so they also cover queues created later with the same one.
  held.insert(label);
}

void ManualDispatch::release(const std::string& label) {
  MutexLock guard(lock);
  held.erase(label);
}

std::size_t ManualDispatch::runQueue(const std::string& label, std::size_t maxJobs) {
  std::size_t count = 0;
  while (count < maxJobs && runOneBackground(&label)) ++count;
  return count;
}

std::size_t ManualDispatch::pendingJobs(const std::string& label) const {
  MutexLock guard(lock);
  std::size_t count = 0;
  for (const auto& state : background) {
    // Queues sharing a label are added together.
    if (state->alive && state->info.label == label) count += state->jobs.size();
  }
  return count;
}

std::size_t ManualDispatch::pendingMainJobs() const {
  MutexLock guard(lock);
  std::size_t count = 0;
  for (const auto& job : mainJobs) count += job.item.isCancelled() ? 0 : 1;
  return count;
}

std::vector<ManualDispatch::QueueInfo> ManualDispatch::queues() const {
  MutexLock guard(lock);
  std::vector<QueueInfo> infos;
  for (const auto& state : background) infos.push_back(state->info);
  return infos;
}

std::string ManualDispatch::describePending() const {
  MutexLock guard(lock);
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(6);
  for (const auto& job : mainJobs) {
    if (!job.item.isCancelled()) {
      text << "main +" << static_cast<double>(job.due - nowNanos) * 1e-9 << "s\n";
    }
  }
  for (const auto& state : background) {
    if (!state->alive) continue;
    for (std::size_t i = 0; i < state->jobs.size(); ++i) {
      // The number is the job's current place in its queue, so it drops as earlier jobs run.
      text << state->info.label << " #" << i + 1 << (held.count(state->info.label) ? " (held)" : "")
           << "\n";
    }
  }
  return text.str();
}

}  // namespace dapplin::testing
