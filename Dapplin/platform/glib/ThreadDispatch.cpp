#include "Dapplin/platform/glib/ThreadDispatch.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin {
namespace {

// Background work at utility quality: the lowest niceness and the lowest best-effort I/O
// level. Two scans at niceness 10 made a CPU-bound job on a busy two-core machine take
// 2.4-2.6 times as long; at 19 it takes 1.09-1.11 times as long. The idle scheduling class
// would come closer to no slowdown at all, but leaves a thread about 0.3 % of a busy core,
// and quitting waits for the last cache save on one of these threads.
constexpr int kUtilityNiceness = 19;
constexpr int kIoPriorityClassShift = 13;
constexpr int kIoPriorityClassBestEffort = 2;
constexpr int kIoPriorityLowest = 7;
constexpr int kIoPriorityWhoProcess = 1;

void applyQualityOfService(QualityOfService quality) {
  if (quality != QualityOfService::utility) return;
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  // Both calls act on the calling thread only; failing leaves ordinary priority, which is
  // slower for the user but still correct.
  (void)setpriority(PRIO_PROCESS, thread, kUtilityNiceness);
  (void)syscall(SYS_ioprio_set, kIoPriorityWhoProcess, thread,
                (kIoPriorityClassBestEffort << kIoPriorityClassShift) | kIoPriorityLowest);
}

// Implements Queue with a fixed set of worker threads taking jobs from one FIFO: one thread
// for a serial queue, several for a concurrent one.
class ThreadQueue final : public Queue {
 public:
  ThreadQueue(std::string label, std::size_t threads, QualityOfService quality)
      : name(std::move(label)) {
    for (std::size_t i = 0; i < threads; ++i) {
      workers.emplace_back([this, quality] {
        applyQualityOfService(quality);
        work();
      });
    }
  }

  ~ThreadQueue() override {
    {
      MutexLock guard(lock);
      stopping = true;
      jobs.clear();
    }
    wake.notify_all();
    for (auto& worker : workers) worker.join();
  }

  const std::string& label() const override { return name; }

  void async(Job job) override {
    {
      MutexLock guard(lock);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

  void sync(Job job) override {
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
      job();
      done.set_value();
    });
    finished.wait();
  }

 private:
  void work() {
    for (;;) {
      Job job;
      {
        MutexLock guard(lock);
        guard.wait(wake, [this]() REQUIRES(lock) { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  const std::string name;
  Mutex lock;
  std::condition_variable wake;
  std::deque<Job> jobs GUARDED_BY(lock);
  bool stopping GUARDED_BY(lock) = false;
  std::vector<std::thread> workers;
};

}  // namespace

// Implements MainQueue on a GLib main context. Other threads never touch the context:
// they put their jobs in our own locked FIFO and wake the main thread through an eventfd,
// whose source is attached once, at construction. The main thread drains the FIFO in
// submission order and attaches a timeout source for each delayed item itself.
class ThreadDispatch::GLibMainQueue final : public MainQueue {
 public:
  explicit GLibMainQueue(GMainContext* given)
      : context(given ? g_main_context_ref(given) : g_main_context_ref_thread_default()),
        wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeup < 0) std::abort();  // without it no job could ever reach the main thread
    wakeSource = g_unix_fd_source_new(wakeup, G_IO_IN);
    g_source_set_callback(
        wakeSource,
        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&GLibMainQueue::drain)), this,
        nullptr);
    g_source_attach(wakeSource, context);
  }

  ~GLibMainQueue() override {
    {
      MutexLock guard(reach->lock);
      reach->queue = nullptr;  // a cancel from now on has no timer to drop
    }
    // Delayed items still waiting die with the queue: the context may outlive it and must
    // not run work whose owner is gone.
    const auto waiting = timers;
    for (const auto& [id, timer] : waiting) g_source_destroy(timer);
    g_source_destroy(wakeSource);
    g_source_unref(wakeSource);
    close(wakeup);
    g_main_context_unref(context);
  }

  GMainContext* mainContext() const { return context; }

  void async(Job job) override { post(Pending{std::move(job), std::nullopt, 0}); }

  void asyncAfter(double seconds, WorkItem item) override {
    const gint64 delay = static_cast<gint64>(std::clamp(std::ceil(seconds * 1e6), 0.0, 1e15));
    post(Pending{{}, std::move(item), g_get_monotonic_time() + delay});
  }

 private:
  // A delayed item on its timeout source; the queue keeps the sources still waiting, by
  // their ids in the context.
  struct Timer {
    GLibMainQueue* queue;
    guint id;
    WorkItem item;
  };

  // How a cancelled item, on any thread and perhaps after the queue is gone, reaches it.
  struct Reach {
    explicit Reach(GLibMainQueue* queue) : queue(queue) {}
    Mutex lock;
    GLibMainQueue* queue GUARDED_BY(lock);
  };

  struct Pending {
    Job job;                       // run now, or
    std::optional<WorkItem> item;  // run at `deadline` (monotonic microseconds)
    gint64 deadline;
  };

  void post(Pending pending) {
    {
      MutexLock guard(lock);
      jobs.push_back(std::move(pending));
    }
    const std::uint64_t one = 1;
    (void)!write(wakeup, &one, sizeof one);
  }

  static gboolean drain(gint fd, GIOCondition, gpointer data) {
    mainThread.assertCurrent();  // the wake-up source's callback, in the main context
    auto* self = static_cast<GLibMainQueue*>(data);
    std::uint64_t count;
    (void)!read(fd, &count, sizeof count);
    std::deque<Pending> batch;
    {
      MutexLock guard(self->lock);
      batch.swap(self->jobs);
    }
    for (auto& pending : batch) {
      if (!pending.item) {
        pending.job();
        continue;
      }
      const gint64 remaining = pending.deadline - g_get_monotonic_time();
      const auto millis = static_cast<guint>(remaining <= 0 ? 0 : (remaining + 999) / 1000);
      GSource* timeout = g_timeout_source_new(millis);
      auto* timer = new Timer{self, 0, *pending.item};
      g_source_set_callback(timeout, &GLibMainQueue::fire, timer,
                            [](gpointer timer) { delete static_cast<Timer*>(timer); });
      timer->id = g_source_attach(timeout, self->context);
      self->timers.emplace(timer->id, timeout);
      g_source_unref(timeout);
      // A cancelled item leaves the loop at once, with what its timer holds, rather than
      // when the timer would have fired: a scan's deadline is minutes away.
      pending.item->whenCancelled([reach = std::weak_ptr<Reach>(self->reach), id = timer->id] {
        const auto reached = reach.lock();
        if (!reached) return;
        MutexLock guard(reached->lock);
        if (GLibMainQueue* queue = reached->queue) {
          queue->post(Pending{[queue, id] {
                                mainThread.assertCurrent();  // drained on the main thread
                                queue->dropTimer(id);
                              },
                              std::nullopt, 0});
        }
      });
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean fire(gpointer data) {
    mainThread.assertCurrent();  // a timeout source's callback, in the main context
    auto* timer = static_cast<Timer*>(data);
    timer->queue->timers.erase(timer->id);
    timer->item.perform();
    return G_SOURCE_REMOVE;
  }

  // The timer `id` of a cancelled item, unless it has fired already. Main thread.
  void dropTimer(guint id) REQUIRES(mainThread) {
    const auto found = timers.find(id);
    if (found == timers.end()) return;
    GSource* source = found->second;
    timers.erase(found);
    g_source_destroy(source);
  }

  GMainContext* context;
  int wakeup;
  GSource* wakeSource = nullptr;
  Mutex lock;
  std::deque<Pending> jobs GUARDED_BY(lock);
  std::unordered_map<guint, GSource*> timers GUARDED_BY(mainThread);
  std::shared_ptr<Reach> reach = std::make_shared<Reach>(this);
};

ThreadDispatch::ThreadDispatch(GMainContext* context)
    : main(std::make_unique<GLibMainQueue>(context)),
      loop(g_main_loop_new(main->mainContext(), FALSE)) {}

ThreadDispatch::~ThreadDispatch() { g_main_loop_unref(loop); }

MainQueue& ThreadDispatch::mainQueue() { return *main; }

Uptime ThreadDispatch::uptime() const { return Uptime(g_get_monotonic_time()); }

std::unique_ptr<Queue> ThreadDispatch::makeQueue(std::string label, QueueKind kind,
                                                 QualityOfService quality) {
  const std::size_t threads =
      kind == QueueKind::serial ? 1 : std::max(2u, std::thread::hardware_concurrency());
  return std::make_unique<ThreadQueue>(std::move(label), threads, quality);
}

void ThreadDispatch::run() { g_main_loop_run(loop); }

void ThreadDispatch::quit() { g_main_loop_quit(loop); }

bool ThreadDispatch::iterate(bool mayBlock) {
  return g_main_context_iteration(main->mainContext(), mayBlock ? TRUE : FALSE) != FALSE;
}

}  // namespace dapplin
