/*
 * Checks a flag that stays set once cancelled, first on one thread and then with a second thread
 * polling it during the cancel.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Dapplin/platform/Cancellation.hpp"

namespace dapplin {
namespace {

TEST(Cancellation, StartsClearAndStaysSetOnceCancelled) {
  Cancellation cancellation;
  EXPECT_FALSE(cancellation.isCancelled());
  cancellation.cancel();
  EXPECT_TRUE(cancellation.isCancelled());
  cancellation.cancel();
  EXPECT_TRUE(cancellation.isCancelled());
}

TEST(Cancellation, PollingThreadSeesCancelAndNeverSeesItCleared) {
  Cancellation cancellation;
  std::atomic<bool> sawSet{false};
  std::atomic<bool> sawClearAfterSet{false};
  std::thread job([&] {
    // The loop ends only when the cancel becomes visible to this thread, so a flag that never
    // arrived would hang the join below.
    while (!cancellation.isCancelled()) {
    }
    sawSet = true;
    for (int i = 0; i < 10000; ++i) {
      if (!cancellation.isCancelled()) sawClearAfterSet = true;
    }
  });
  cancellation.cancel();
  job.join();
  EXPECT_TRUE(sawSet);
  EXPECT_FALSE(sawClearAfterSet);
}

}  // namespace
}  // namespace dapplin
