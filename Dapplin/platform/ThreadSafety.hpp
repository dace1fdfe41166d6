#pragma once

// Locks that clang's thread-safety analysis (-Wthread-safety, on in every clang build) can
// check at compile time: a field marked GUARDED_BY(lock) is touched only while `lock` is
// held, a function marked REQUIRES(lock) is called only with it held, and one marked
// EXCLUDES(lock) only without it. Nothing is checked or paid for at run time, and other
// compilers see empty macros.
//
// The main thread is a capability too (as a sequence checker is): a field that only the
// main thread may touch is GUARDED_BY(mainThread), a function that only it may call is
// REQUIRES(mainThread), and code the main thread runs (a main-queue job, a main-loop
// callback) says so with mainThread.assertCurrent(). Work put on another queue is a
// lambda of its own, holding nothing, so a guarded field touched there is reported.
//
// libstdc++'s std::mutex carries no annotations, so a guarded field's lock is a Mutex, held
// through a MutexLock; both are the standard types underneath, unchanged. A lambda that
// runs under the lock (a wait's predicate) says so itself: [&]() REQUIRES(lock) { ... }.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define DAPPLIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DAPPLIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DAPPLIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DAPPLIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DAPPLIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) DAPPLIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) DAPPLIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DAPPLIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DAPPLIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) DAPPLIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) DAPPLIN_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS DAPPLIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace dapplin {

// The main thread, as the analysis knows it. Nothing is checked or stored at run time.
class CAPABILITY("main thread") MainThread {
 public:
  // Tells the analysis that the caller runs on the main thread, from here to the end of its
  // scope. Only code that the main thread runs by contract says it.
  void assertCurrent() const ASSERT_CAPABILITY(this) {}
};
inline constexpr MainThread mainThread{};

// A std::mutex the analysis knows as a capability. Any thread; not recursive.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { native.lock(); }
  void unlock() RELEASE() { native.unlock(); }

 private:
  friend class MutexLock;
  std::mutex native;
};

// Holds a Mutex from construction to destruction (a std::unique_lock underneath).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : held(mutex.native) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets the mutex go for a while (work that must not run under it) and takes it back.
  void unlock() RELEASE() { held.unlock(); }
  void lock() ACQUIRE() { held.lock(); }

  // Waits on `condition` until `done()` holds, letting the mutex go while blocked; it is held
  // again whenever `done` runs and on return, so the analysis may take it as held throughout.
  template <typename Done>
  void wait(std::condition_variable& condition, Done done) {
    condition.wait(held, std::move(done));
  }
  // The same, giving up after `timeout`; returns `done()`.
  template <typename Rep, typename Period, typename Done>
  bool waitFor(std::condition_variable& condition,
               const std::chrono::duration<Rep, Period>& timeout, Done done) {
    return condition.wait_for(held, timeout, std::move(done));
  }

 private:
  std::unique_lock<std::mutex> held;
};

}  // namespace dapplin
