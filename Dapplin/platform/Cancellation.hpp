#pragma once

#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin {

// The flag that lets the main thread give up a background job (a reading of Finder or a
// folder scan). Cancelling never interrupts the job: it only sets the flag, which the job
// polls at fixed points. Shared by std::shared_ptr between the main thread and the job;
// the one object that two threads touch at once, so the flag lives under its own lock.
class Cancellation {
 public:
  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Sets the flag for good. Any thread, any number of times.
  void cancel() {
    MutexLock guard(lock);
    cancelled = true;
  }

  // Whether cancel() has been called. Any thread; once true, never false again.
  bool isCancelled() const {
    MutexLock guard(lock);
    return cancelled;
  }

 private:
  mutable Mutex lock;
  bool cancelled GUARDED_BY(lock) = false;
};

}  // namespace dapplin
