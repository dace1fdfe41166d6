#pragma once

#include <memory>

#include "Dapplin/platform/Dispatch.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace dapplin {

// Dispatch for the running program: the main queue is a GLib main context run on the main
// thread; background queues run on their own std::threads. The utility quality of service
// lowers a worker thread's CPU niceness and I/O priority so scans stay out of the user's
// way; user-initiated work keeps the process's priorities.
class ThreadDispatch final : public Dispatch {
 public:
  // Uses `context` (the thread-default main context when null) for the main queue.
  explicit ThreadDispatch(GMainContext* context = nullptr);
  ~ThreadDispatch() override;

  MainQueue& mainQueue() override;
  // GLib's monotonic clock, the one its main loop times sources with.
  Uptime uptime() const override;
  std::unique_ptr<Queue> makeQueue(std::string label, QueueKind kind,
                                   QualityOfService quality) override;

  // Runs the main loop on the calling thread until quit() is called (from any thread).
  void run();
  void quit();
  // Runs one iteration of the main context; blocks for work when `mayBlock`.
  bool iterate(bool mayBlock);

 private:
  class GLibMainQueue;
  std::unique_ptr<GLibMainQueue> main;
  GMainLoop* loop;
};

}  // namespace dapplin
