#pragma once

#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <string>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"

namespace dapplin::testing {

// Every wait for a real event gives up after this long; events normally arrive within the
// latency, so only a broken stream ever waits this long.
inline constexpr double kRealEventDeadline = 20.0;

// A main queue that forwards to another and tells a waiting test that a job was posted, so
// a test can act while a batch is on its way.
class SignallingMainQueue final : public MainQueue {
 public:
  explicit SignallingMainQueue(MainQueue& inner) : inner(inner) {}
  void async(Job job) override {
    inner.async(std::move(job));
    {
      MutexLock guard(lock);
      ++posted;
    }
    changed.notify_all();
  }
  void asyncAfter(double seconds, WorkItem item) override {
    inner.asyncAfter(seconds, std::move(item));
  }
  // Waits until `count` jobs have been posted in all; false at the deadline.
  bool waitForPosts(std::size_t count) {
    MutexLock guard(lock);
    return guard.waitFor(changed, std::chrono::duration<double>(kRealEventDeadline),
                         [&]() REQUIRES(lock) { return posted >= count; });
  }
  std::size_t posts() {
    MutexLock guard(lock);
    return posted;
  }

 private:
  MainQueue& inner;
  Mutex lock;
  std::condition_variable changed;
  std::size_t posted GUARDED_BY(lock) = 0;
};

// The real main loop on a GLib context of its own, so no job of an earlier test reaches
// this one, driven by the test's thread.
class RealMainLoop {
 public:
  RealMainLoop() = default;
  RealMainLoop(const RealMainLoop&) = delete;
  RealMainLoop& operator=(const RealMainLoop&) = delete;
  ~RealMainLoop() { g_main_context_unref(context); }

  MainQueue& mainQueue() { return signalling; }

  // Runs the loop until `done` holds or the deadline passes; returns `done()`.
  bool runUntil(const std::function<bool()>& done) {
    bool late = false;
    WorkItem deadline([&] { late = true; });
    dispatch.mainQueue().asyncAfter(kRealEventDeadline, deadline);
    while (!done() && !late) dispatch.iterate(true);
    deadline.cancel();
    return done();
  }

  // Runs what the loop has ready now, without waiting.
  void runReady() {
    while (dispatch.iterate(false)) {
    }
  }

  bool waitForPosts(std::size_t count) { return signalling.waitForPosts(count); }
  std::size_t posts() { return signalling.posts(); }

 private:
  GMainContext* context = g_main_context_new();
  ThreadDispatch dispatch{context};
  SignallingMainQueue signalling{dispatch.mainQueue()};
};

// A folder made for one test and removed with everything in it afterwards.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dapplin-watch-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace dapplin::testing
