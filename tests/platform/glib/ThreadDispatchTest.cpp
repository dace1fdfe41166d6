#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Dapplin/platform/glib/ThreadDispatch.hpp"

namespace dapplin {
namespace {

// Runs the main loop until `done` holds or a generous deadline passes (a stuck queue fails
// the test instead of hanging it).
template <typename Done>
bool runUntil(ThreadDispatch& dispatch, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    dispatch.iterate(false);
    std::this_thread::yield();
  }
  return true;
}

TEST(ThreadDispatch, MainQueueRunsPostsFromOtherThreadsInOrderOnTheMainThread) {
  ThreadDispatch dispatch;
  const auto mainThread = std::this_thread::get_id();
  auto queue = dispatch.makeQueue("local.dapplin.finder", QueueKind::serial,
                                  QualityOfService::userInitiated);
  std::vector<int> order;
  bool allOnMain = true;
  for (int i = 0; i < 100; ++i) {
    queue->async([&, i] {
      dispatch.mainQueue().async([&, i] {
        allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
        order.push_back(i);
      });
    });
  }
  ASSERT_TRUE(runUntil(dispatch, [&] { return order.size() == 100; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadDispatch, DelayedItemRunsUnlessCancelled) {
  ThreadDispatch dispatch;
  bool ran = false;
  bool cancelledRan = false;
  WorkItem cancelled([&] { cancelledRan = true; });
  dispatch.mainQueue().asyncAfter(0.02, cancelled);
  dispatch.mainQueue().asyncAfter(0.05, WorkItem([&] { ran = true; }));
  cancelled.cancel();
  ASSERT_TRUE(runUntil(dispatch, [&] { return ran; }));
  EXPECT_FALSE(cancelledRan);
}

// A cancelled item lets go of what its job holds, and its timer, at once, not when the timer
// would have fired (a scan's deadline is minutes away, and every scan of a busy day left
// one behind).
TEST(ThreadDispatch, ACancelledItemHoldsNothingOfItsJob) {
  GMainContext* context = g_main_context_new();
  // How long the context would wait now, in milliseconds; -1 with no timer waiting.
  const auto wait = [context] {
    gint priority = 0;
    g_main_context_acquire(context);
    g_main_context_prepare(context, &priority);
    GPollFD fds[8];
    gint timeout = 0;
    g_main_context_query(context, priority, &timeout, fds, 8);
    g_main_context_release(context);
    return timeout;
  };
  {
    ThreadDispatch dispatch(context);
    auto held = std::make_shared<std::string>("a scan's request");
    const std::weak_ptr<std::string> watched = held;
    WorkItem deadline([held] {});
    held.reset();
    dispatch.mainQueue().asyncAfter(300, deadline);
    dispatch.iterate(false);
    EXPECT_FALSE(watched.expired());
    EXPECT_GT(wait(), 299000);
    deadline.cancel();
    EXPECT_TRUE(watched.expired());
    // Its timer leaves the loop too, at the next turn.
    dispatch.iterate(false);
    EXPECT_EQ(wait(), -1);
  }
  g_main_context_unref(context);
}

// A job that cancels its own item runs to its end with everything it holds.
TEST(ThreadDispatch, AJobThatCancelsItsOwnItemRunsToItsEnd) {
  ThreadDispatch dispatch;

  std::optional<WorkItem> self;
  auto text = std::make_shared<std::string>("still here");
  std::string seen;
  self.emplace([&self, &seen, text] {
    self->cancel();
    seen = *text;  // the job, and what it holds, outlive the cancel
  });
  text.reset();
  dispatch.mainQueue().asyncAfter(0, *self);
  ASSERT_TRUE(runUntil(dispatch, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen, "still here");
}

TEST(ThreadDispatch, DelayedWorkDiesWithTheDispatch) {
  GMainContext* context = g_main_context_new();
  bool ran = false;
  {
    ThreadDispatch dispatch(context);
    dispatch.mainQueue().asyncAfter(0, WorkItem([&] { ran = true; }));
    dispatch.iterate(false);  // the item is now on its timer
  }
  // The context outlives the dispatch; its timer must not fire any more.
  for (int i = 0; i < 100; ++i) g_main_context_iteration(context, FALSE);
  g_main_context_unref(context);
  EXPECT_FALSE(ran);
}

TEST(ThreadDispatch, SerialQueueRunsOneAtATimeInOrder) {
  ThreadDispatch dispatch;
  auto queue =
      dispatch.makeQueue("local.dapplin.cache", QueueKind::serial, QualityOfService::utility);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> order;  // touched only by the queue's one thread until sync returns
  for (int i = 0; i < 50; ++i) {
    queue->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadDispatch, ConcurrentQueueRunsJobsInParallel) {
  ThreadDispatch dispatch;
  auto queue =
      dispatch.makeQueue("local.dapplin.sizes", QueueKind::concurrent, QualityOfService::utility);
  // Two jobs that each wait for the other can only finish if they run at once.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    queue->async([&] {
      arrived.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      if (arrived.load() == 2) finished.fetch_add(1);
    });
  }
  ASSERT_TRUE(runUntil(dispatch, [&] { return finished.load() == 2; }));
}

TEST(ThreadDispatch, UtilityQueueLowersItsThreadPriority) {
  ThreadDispatch dispatch;
  auto utility =
      dispatch.makeQueue("local.dapplin.sizes", QueueKind::concurrent, QualityOfService::utility);
  auto user = dispatch.makeQueue("local.dapplin.finder", QueueKind::serial,
                                 QualityOfService::userInitiated);
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  std::atomic<int> utilityNice{-100};
  std::atomic<int> userNice{-100};
  auto niceness = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); };
  utility->sync([&] { utilityNice = niceness(); });
  user->sync([&] { userNice = niceness(); });
  EXPECT_GT(utilityNice.load(), base);
  EXPECT_EQ(userNice.load(), base);
}

}  // namespace
}  // namespace dapplin
