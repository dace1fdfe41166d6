// The contract every FileEvents keeps, run against the real inotify stream and the shared
// fake alike, so the fake cannot quietly disagree with what the program meets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Dapplin/platform/posix/InotifyFileEvents.hpp"
#include "tests/platform/posix/InotifyRoom.hpp"
#include "tests/platform/posix/RealMainLoop.hpp"
#include "tests/support/FakeFileEvents.hpp"
#include "tests/support/ManualDispatch.hpp"

namespace dapplin {
namespace {

// Three tests state the contract once and are compiled for each driver type. A driver hides how a
// stream is started, how an event is caused and how the main queue is run. Each test goes through
// startStream, then causeBatch, which leaves a batch queued without calling the handler, then
// runUntil or runReady, which lets it arrive. The tests depend on that gap, since stop must be
// able to fall between queuing and delivery.
FileEventStreamSettings settingsFor(const std::string& root) {
  FileEventStreamSettings settings;
  settings.paths = {root};
  settings.flags = FileEventStreamFlag::WatchRoot | FileEventStreamFlag::FileEvents;
  return settings;
}

// The real stream over a temporary folder; an event is a file written in it.
class InotifyDriver {
 public:
  // The way to a temporary folder and the folder.
  static std::optional<std::string> cannotRun() { return dapplin::testing::lackOfInotifyRoom(16); }
  std::unique_ptr<FileEventStream> startStream(FileEventHandler handler) {
    auto stream = events.create(settingsFor(folder.path), std::move(handler));
    // A failed start returns before the wait below, which has no time limit.
    if (!stream || !stream->start()) return nullptr;
    setUp.wait();  // the watches are in place
    return stream;
  }
  // Makes one batch be on its way to the main queue.
  bool causeBatch() {
    // The count is read before the write, so a batch posted at once is still noticed.
    const std::size_t before = loop.posts();
    // A new number each time makes every call create a file rather than append to one.
    std::ofstream(folder.path + "/file" + std::to_string(written++)) << "x";
    return loop.waitForPosts(before + 1);
  }
  bool runUntil(const std::function<bool()>& done) { return loop.runUntil(done); }
  void runReady() { loop.runReady(); }

 private:
  InotifyFileEvents::Options options() {
    InotifyFileEvents::Options made;
    made.latency = 0.05;
    made.setUpFinished = [this](std::size_t) {
      // A set-up may be reported more than once, and setting a promise twice throws.
      std::call_once(once, [this] { finished.set_value(); });
    };
    return made;
  }

  dapplin::testing::TemporaryFolder folder;
  dapplin::testing::RealMainLoop loop;
  std::once_flag once;
  std::promise<void> finished;
  // Shared, so that startStream can wait on it more than once.
  std::shared_future<void> setUp = finished.get_future().share();
  // Declared after what its callback uses: members are destroyed in reverse order, so once and
  // finished outlive the factory.
  InotifyFileEvents events{loop.mainQueue(), options()};
  int written = 0;
};

// The shared fake in virtual time; an event is a scripted batch.
class FakeDriver {
 public:
  static std::optional<std::string> cannotRun() { return std::nullopt; }
  std::unique_ptr<FileEventStream> startStream(FileEventHandler handler) {
    auto stream = events.create(settingsFor("/r"), std::move(handler));
    if (!stream || !stream->start()) return nullptr;
    return stream;
  }
  bool causeBatch() { return events.deliver({{"/r/file", FileEventFlag::ItemCreated}}) == 1; }
  // Nothing is waited for in virtual time: the queue is run dry and the condition checked once.
  bool runUntil(const std::function<bool()>& done) {
    dispatch.runUntilIdle();
    return done();
  }
  void runReady() { dispatch.runUntilIdle(); }

 private:
  dapplin::testing::ManualDispatch dispatch;
  dapplin::testing::FakeFileEvents events{dispatch.mainQueue()};
};

template <typename Driver>
class FileEventsContractTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, although the driver member is already
  // constructed.
  void SetUp() override {
    if (auto lack = Driver::cannotRun()) GTEST_SKIP() << *lack;
  }
  Driver driver;
};

using Drivers = ::testing::Types<InotifyDriver, FakeDriver>;
TYPED_TEST_SUITE(FileEventsContractTest, Drivers);

TYPED_TEST(FileEventsContractTest, BatchesArriveOnTheMainThreadWithOnePathPerEvent) {
  std::vector<FileEventBatch> batches;
  std::vector<std::thread::id> threads;
  // The base class depends on the template parameter, so driver is found only through this.
  auto stream = this->driver.startStream([&](const FileEventBatch& batch) {
    batches.push_back(batch);
    threads.push_back(std::this_thread::get_id());
  });
  ASSERT_TRUE(stream);
  ASSERT_TRUE(this->driver.causeBatch());
  ASSERT_TRUE(this->driver.runUntil([&] { return !batches.empty(); }));
  for (const auto& batch : batches) {
    ASSERT_TRUE(batch.paths);
    EXPECT_EQ(batch.paths->size(), batch.flags.size());
    EXPECT_FALSE(batch.flags.empty());
  }
  for (const auto& thread : threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TYPED_TEST(FileEventsContractTest, NothingArrivesAfterStopReturns) {
  int calls = 0;
  auto stream = this->driver.startStream([&](const FileEventBatch&) { ++calls; });
  ASSERT_TRUE(stream);
  ASSERT_TRUE(this->driver.causeBatch());
  // The batch is already queued here, so the stream has to hold back work that was posted before
  // the stop.
  stream->stop();
  this->driver.runReady();
  EXPECT_EQ(calls, 0);
  stream->stop();  // again: nothing happens
  stream.reset();
  this->driver.runReady();
  EXPECT_EQ(calls, 0);
}

TYPED_TEST(FileEventsContractTest, AHandlerMayDestroyItsOwnStream) {
  std::unique_ptr<FileEventStream> stream;
  int calls = 0;
  stream = this->driver.startStream([&](const FileEventBatch&) {
    // Counted before the reset, which may destroy this closure and its captures while it runs.
    ++calls;
    stream.reset();
  });
  ASSERT_TRUE(stream);
  ASSERT_TRUE(this->driver.causeBatch());
  ASSERT_TRUE(this->driver.runUntil([&] { return calls > 0; }));
  EXPECT_FALSE(stream);
  // One file write can yield several events, so a later batch could still be queued; the count
  // must stay 1.
  this->driver.runReady();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace dapplin
