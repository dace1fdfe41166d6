#include "Dapplin/platform/linux/ThreadDispatch.hpp"

#include <glib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace dapplin {
namespace {

// Background work at utility quality: niceness 10 and the lowest best-effort I/O level.
constexpr int kUtilityNiceness = 10;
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
      std::lock_guard guard(lock);
      stopping = true;
      jobs.clear();
    }
    wake.notify_all();
    for (auto& worker : workers) worker.join();
  }

  const std::string& label() const override { return name; }

  void async(Job job) override {
    {
      std::lock_guard guard(lock);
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
        std::unique_lock guard(lock);
        wake.wait(guard, [this] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  const std::string name;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Job> jobs;   // guarded by lock
  bool stopping = false;  // guarded by lock
  std::vector<std::thread> workers;
};

}  // namespace

// Implements MainQueue on a GLib main context. Jobs wait in our own FIFO, drained by one
// idle source, so they run in submission order; delayed items each get a timeout source.
class ThreadDispatch::GLibMainQueue final : public MainQueue {
 public:
  explicit GLibMainQueue(GMainContext* given)
      : context(given ? g_main_context_ref(given) : g_main_context_ref_thread_default()) {}
  ~GLibMainQueue() override { g_main_context_unref(context); }

  GMainContext* mainContext() const { return context; }

  void async(Job job) override {
    bool first;
    {
      std::lock_guard guard(lock);
      first = jobs.empty();
      jobs.push_back(std::move(job));
    }
    if (first) attach(g_idle_source_new(), &GLibMainQueue::drain, this, nullptr);
  }

  void asyncAfter(double seconds, WorkItem item) override {
    const auto millis = static_cast<guint>(std::clamp(std::ceil(seconds * 1000.0), 0.0, 4.0e9));
    attach(g_timeout_source_new(millis), &GLibMainQueue::fire, new WorkItem(std::move(item)),
           [](gpointer data) { delete static_cast<WorkItem*>(data); });
  }

 private:
  void attach(GSource* source, GSourceFunc function, gpointer data, GDestroyNotify destroy) {
    g_source_set_callback(source, function, data, destroy);
    g_source_attach(source, context);
    g_source_unref(source);
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<GLibMainQueue*>(data);
    std::deque<Job> batch;
    {
      std::lock_guard guard(self->lock);
      batch.swap(self->jobs);
    }
    for (auto& job : batch) job();
    return G_SOURCE_REMOVE;
  }

  static gboolean fire(gpointer data) {
    static_cast<WorkItem*>(data)->perform();
    return G_SOURCE_REMOVE;
  }

  GMainContext* context;
  std::mutex lock;
  std::deque<Job> jobs;  // guarded by lock
};

ThreadDispatch::ThreadDispatch(GMainContext* context)
    : main(std::make_unique<GLibMainQueue>(context)),
      loop(g_main_loop_new(main->mainContext(), FALSE)) {}

ThreadDispatch::~ThreadDispatch() { g_main_loop_unref(loop); }

MainQueue& ThreadDispatch::mainQueue() { return *main; }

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
