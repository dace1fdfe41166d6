/*
 * Drives FolderChanges through a fake event source and a hand-driven queue and clock, so that
 * stream replacement, retries and rechecks can be checked without real files or waiting. A test
 * asks for roots with watch(), has the fake deliver a batch, then runs the queue or moves the
 * clock. Delivery only queues the batch, and the handler appends what it gets to a shared list of
 * reports that the test compares. A report is either a list of changes or absent, which means that
 * anything may have changed. The fake also keeps a record of streams already released, so tests
 * can look back at how a stream ended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "Dapplin/sizing/FolderChanges.hpp"
#include "tests/support/FakeFileEvents.hpp"
#include "tests/support/ManualDispatch.hpp"

namespace dapplin {

// Has to stand in the namespace of Change, outside the unnamed one, so that argument-dependent
// lookup finds it when a failed expectation prints a value. A recursive change to /a/d prints as
// {/a/d, recursive}.
std::ostream& operator<<(std::ostream& out, const FolderChanges::Change& change) {
  return out << "{" << change.path << (change.recursive ? ", recursive}" : "}");
}

namespace {

using namespace FileEventFlag;
using Change = FolderChanges::Change;
using Report = std::optional<std::vector<Change>>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FolderChangesTest : public ::testing::Test {
 protected:
  // Takes path and flags as pairs, so the two always match in number. Batches of unequal lengths
  // or without paths need the other overload.
  void deliverAndRun(const std::vector<std::pair<std::string, FileEventFlags>>& events) {
    fileEvents.deliver(events);
    dispatch.runUntilIdle();
  }
  void deliverAndRun(FileEventBatch batch) {
    fileEvents.deliver(std::move(batch));
    dispatch.runUntilIdle();
  }

  // Declaration order matters here: members are destroyed in reverse, so the object under test
  // goes first, while the queue, the event source and the list its handler writes to still exist.
  dapplin::testing::ManualDispatch dispatch;
  dapplin::testing::FakeFileEvents fileEvents{dispatch.mainQueue()};
  std::vector<Report> reports;
  FolderChanges changes{fileEvents, dispatch.mainQueue(),
                        [this](const Report& report) { reports.push_back(report); }};
};

TEST_F(FolderChangesTest, CreatesAStartedStreamWithTheSortedRootsAndFixedSettings) {
  // Given out of order on purpose. Sorting is by byte value, which puts /A before /a, and /a/c
  // stays in the list although /a already covers it.
  changes.watch({"/b", "/a/c", "/a", "/A"});

  const auto streams = fileEvents.streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_THAT(streams[0].settings.paths, ElementsAre("/A", "/a", "/a/c", "/b"));
  EXPECT_EQ(streams[0].settings.sinceWhen, 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(streams[0].settings.latency, 0.75);
  EXPECT_EQ(streams[0].settings.flags, 0x1Du);
  EXPECT_TRUE(streams[0].started);
  EXPECT_EQ(fileEvents.runningStreams(), 1u);
}

// Order does not count in the comparison with the running set: the second call names the same two
// roots reversed and must not create another stream.
TEST_F(FolderChangesTest, TheSameRootsKeepTheRunningStream) {
  changes.watch({"/a", "/b"});
  changes.watch({"/b", "/a"});

  EXPECT_EQ(fileEvents.createCalls(), 1u);
  EXPECT_EQ(fileEvents.runningStreams(), 1u);
}

TEST_F(FolderChangesTest, OtherRootsReplaceTheStreamAndOnlyTheNewOneReports) {
  changes.watch({"/a"});
  fileEvents.deliver({{"/a/old", ItemCreated}});  // queued for the first stream
  changes.watch({"/a", "/b"});
  // The queued batch runs only now, after its stream was replaced. It must be dropped even though
  // /a is still among the roots.
  dispatch.runUntilIdle();

  const auto streams = fileEvents.streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_TRUE(streams[0].stopped);
  EXPECT_TRUE(streams[0].released);
  EXPECT_THAT(streams[1].settings.paths, ElementsAre("/a", "/b"));
  EXPECT_EQ(fileEvents.runningStreams(), 1u);
  EXPECT_THAT(reports, IsEmpty());

  deliverAndRun({{"/b/new", ItemCreated}});
  EXPECT_THAT(reports, ElementsAre(Report{{Change{"/b/new", false}}}));
}

TEST_F(FolderChangesTest, AnEmptySetGoesIdleAndAgainDoesNothing) {
  changes.watch({"/a"});
  changes.watch({});
  EXPECT_EQ(fileEvents.runningStreams(), 0u);
  EXPECT_TRUE(fileEvents.streams()[0].released);

  changes.watch({});
  EXPECT_EQ(fileEvents.createCalls(), 1u);

  // Idle really forgot the roots: the old set starts a stream again.
  changes.watch({"/a"});
  EXPECT_EQ(fileEvents.createCalls(), 2u);
  EXPECT_EQ(fileEvents.runningStreams(), 1u);
}

// Roots whose stream failed must not count as watched, or the next call with the same roots would
// be taken for a repeat and do nothing.
TEST_F(FolderChangesTest, AFailedCreationOrStartIsRetriedWithTheSameRoots) {
  fileEvents.failNextCreate();
  changes.watch({"/a"});
  EXPECT_EQ(fileEvents.runningStreams(), 0u);

  fileEvents.failNextStart();
  changes.watch({"/a"});
  EXPECT_EQ(fileEvents.runningStreams(), 0u);
  // A failed creation leaves no record, so the single one here belongs to the stream that was
  // created but did not start.
  ASSERT_EQ(fileEvents.streams().size(), 1u);
  EXPECT_TRUE(fileEvents.streams()[0].released) << "a stream that did not start is released";

  changes.watch({"/a"});
  EXPECT_EQ(fileEvents.createCalls(), 3u);
  EXPECT_EQ(fileEvents.runningStreams(), 1u);
}

// A stream that cannot start (no inotify instance left) is tried again on its own, with
// the roots last asked for, until one starts; it then reports that anything may have
// changed meanwhile. Other roots, or stopping, end the retries.
TEST_F(FolderChangesTest, AStreamThatCannotStartIsRetriedOnItsOwn) {
  const double retry = 10.0;  // seconds between tries
  fileEvents.failNextStart();
  changes.watch({"/a"});
  // Stops one millisecond short of the retry, at 9.999 seconds, to show that nothing is tried
  // early; the next 0.001 brings it due.
  dispatch.advanceBy(retry - 0.001);
  EXPECT_EQ(fileEvents.createCalls(), 1u);
  // Makes the retry itself fail, this time at creation instead of start, so a further retry has to
  // follow from either kind of failure.
  fileEvents.failNextCreate();
  dispatch.advanceBy(0.001);
  EXPECT_EQ(fileEvents.createCalls(), 2u);
  EXPECT_EQ(fileEvents.runningStreams(), 0u);
  EXPECT_THAT(reports, IsEmpty());
  dispatch.advanceBy(retry);
  EXPECT_EQ(fileEvents.createCalls(), 3u);
  ASSERT_EQ(fileEvents.runningStreams(), 1u);
  EXPECT_THAT(fileEvents.streams().back().settings.paths, ElementsAre("/a"));
  // The absent report comes with the successful retry, not with the failures before it, since
  // changes during the gap were seen by no stream.
  EXPECT_THAT(reports, ElementsAre(Report{}));
  // Started: the same roots keep it, and no retry is left.
  changes.watch({"/a"});
  dispatch.advanceBy(10 * retry);
  EXPECT_EQ(fileEvents.createCalls(), 3u);
  EXPECT_EQ(reports.size(), 1u);

  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "other roots");
    changes.stopStream();
    fileEvents.failNextStart();
    changes.watch({"/b"});
    // Taken after the failed try for /b. Stopping must leave the count as it is, while switching
    // to /c adds exactly one call, its own successful creation.
    const std::size_t calls = fileEvents.createCalls();
    if (stop) {
      changes.stopStream();
    } else {
      changes.watch({"/c"});
    }
    dispatch.advanceBy(3 * retry);
    EXPECT_EQ(fileEvents.createCalls(), stop ? calls : calls + 1);
    const auto all = fileEvents.streams();
    // Records add up over both rounds: one failed /b stream after the first, two after the second.
    // A higher count would mean a retry outlived the roots it was for.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const auto& record) {
                              return record.settings.paths == std::vector<std::string>{"/b"};
                            }),
              stop ? 1 : 2)  // the failed one of each round only
        << "/b tried again";
  }
}

TEST_F(FolderChangesTest, StopStreamReleasesTheStreamAndDropsQueuedBatches) {
  changes.watch({"/a"});
  fileEvents.deliver({{"/a/f", ItemCreated}});
  changes.stopStream();
  dispatch.runUntilIdle();

  EXPECT_TRUE(fileEvents.streams()[0].released);
  EXPECT_THAT(reports, IsEmpty());

  changes.watch({"/a"});  // the roots were forgotten, so this starts a new stream
  EXPECT_EQ(fileEvents.runningStreams(), 1u);
}

TEST_F(FolderChangesTest, DestructionStopsTheStreamBeforeAQueuedBatchRuns) {
  // Shared with the handler by value, so the counter can still be read after the inner scope has
  // destroyed the object that owned the handler.
  auto calls = std::make_shared<int>(0);
  {
    FolderChanges shortLived(fileEvents, dispatch.mainQueue(),
                             [calls](const Report&) { ++*calls; });
    shortLived.watch({"/x"});
    fileEvents.deliver({{"/x/f", ItemCreated}});
  }
  dispatch.runUntilIdle();
  EXPECT_EQ(*calls, 0);
  EXPECT_TRUE(fileEvents.streams().back().released);
}

// The handler replaces the stream while that stream's batch is still being handled, so nothing
// after the call may rely on the old stream being there.
TEST_F(FolderChangesTest, AHandlerMayReplaceTheStreamThatCalledIt) {
  FolderChanges* self = nullptr;
  FolderChanges replacing(fileEvents, dispatch.mainQueue(),
                          [&](const Report&) { self->watch({"/other"}); });
  // The handler needs the address of the object it is passed to, so the pointer is filled in after
  // construction. No report can come earlier, because nothing has been delivered yet.
  self = &replacing;
  replacing.watch({"/a"});

  deliverAndRun({{"/a/f", ItemCreated}, {"/a/g", ItemCreated}});

  const auto streams = fileEvents.streams();
  EXPECT_TRUE(streams[streams.size() - 2].released);
  EXPECT_THAT(streams.back().settings.paths, ElementsAre("/other"));
}

// Flags and paths may differ in number, and absent paths stand for a batch whose paths could not
// be read.
FileEventBatch batchOf(std::vector<FileEventFlags> flags,
                       std::optional<std::vector<std::string>> paths) {
  return FileEventBatch{std::move(flags), std::move(paths)};
}

TEST_F(FolderChangesTest, TurnsBatchesIntoChangesOrOneAbsentReport) {
  // Values outside both masks: history done, mount, unmount, Finder information, owner and
  // extended attributes alone, is-file, is-symlink.
  const std::vector<FileEventFlags> ignored = {0x10,   0x40,   0x80,    0x2000,
                                               0x4000, 0x8000, 0x10000, 0x40000};
  struct Case {
    const char* name;
    FileEventBatch batch;
    // An empty list means the handler is not called at all; a list holding one absent Report means
    // it is called once to say that anything may have changed.
    std::vector<Report> expected;
  };
  // Flags and paths are paired by position up to the shorter list. With three flags and two paths,
  // the RootChanged in third place has no partner and is passed over, so the two file changes are
  // reported. When paired, the same flag replaces the whole batch, earlier changes included, with
  // one absent report.
  const std::vector<Case> cases = {
      {"file created", batchOf({ItemCreated}, {{"/a/f"}}), {Report{{{"/a/f", false}}}}},
      {"folder removed",
       batchOf({ItemRemoved | ItemIsDir}, {{"/a/d"}}),
       {Report{{{"/a/d", true}}}}},
      {"subtree rescan", batchOf({MustScanSubDirs}, {{"/a/d"}}), {Report{{{"/a/d", true}}}}},
      {"each relevant flag",
       batchOf({ItemInodeMetaMod, ItemRenamed, ItemModified, ItemCloned},
               {{"/a/1", "/a/2", "/a/3", "/a/4"}}),
       {Report{{{"/a/1", false}, {"/a/2", false}, {"/a/3", false}, {"/a/4", false}}}}},
      {"order kept, duplicates kept",
       batchOf({ItemModified, ItemRenamed | ItemIsDir, ItemModified}, {{"/a/f", "/a/f", "/a/f"}}),
       {Report{{{"/a/f", false}, {"/a/f", true}, {"/a/f", false}}}}},
      {"ignored events skipped among changes",
       batchOf({0x8000, ItemCreated, 0x2000}, {{"/a/x", "/a/f", "/a/y"}}),
       {Report{{{"/a/f", false}}}}},
      {"only ignored events", batchOf(ignored, std::vector<std::string>(ignored.size(), "/a")), {}},
      {"root changed third",
       batchOf({ItemCreated, ItemModified, RootChanged}, {{"/a/f", "/a/g", "/a"}}),
       {Report{}}},
      {"user dropped third",
       batchOf({ItemCreated, ItemModified, UserDropped}, {{"/a/f", "/a/g", "/a"}}),
       {Report{}}},
      {"kernel dropped third",
       batchOf({ItemCreated, ItemModified, KernelDropped}, {{"/a/f", "/a/g", "/a"}}),
       {Report{}}},
      {"event ids wrapped third",
       batchOf({ItemCreated, ItemModified, EventIdsWrapped}, {{"/a/f", "/a/g", "/a"}}),
       {Report{}}},
      {"lost events win over a change in the same event",
       batchOf({ItemCreated | KernelDropped}, {{"/a/f"}}),
       {Report{}}},
      {"more flags than paths: the third flag has no path",
       batchOf({ItemCreated, ItemRemoved, RootChanged}, {{"/a/f", "/a/g"}}),
       {Report{{{"/a/f", false}, {"/a/g", false}}}}},
      {"more paths than flags",
       batchOf({ItemCreated}, {{"/a/f", "/a/g"}}),
       {Report{{{"/a/f", false}}}}},
      {"paths unreadable", batchOf({RootChanged, ItemCreated}, std::nullopt), {}},
      {"empty batch", batchOf({}, {{}}), {}},
  };
  changes.watch({"/a"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    // Checked because a batch that reached no stream would also give no reports, and the cases
    // expecting none would then pass for the wrong reason.
    ASSERT_EQ(fileEvents.deliver(c.batch), 1u);  // through the running stream
    dispatch.runUntilIdle();
    EXPECT_EQ(reports, c.expected);
  }
}

TEST_F(FolderChangesTest, BatchesFromTheStreamReachTheHandlerOnTheMainQueue) {
  changes.watch({"/a"});
  fileEvents.deliver({{"/a/f", ItemCreated}});
  EXPECT_THAT(reports, IsEmpty()) << "nothing runs before the main queue does";

  dispatch.runUntilIdle();
  EXPECT_THAT(reports, ElementsAre(Report{{Change{"/a/f", false}}}));
}

TEST_F(FolderChangesTest, FoldersTheStreamCannotWatchAreReportedChangedOnceAMinute) {
  constexpr double kInterval = 60.0;  // once a minute
  changes.watch({"/a"});
  deliverAndRun({{"/a/deep", SubtreeUnwatched}, {"/a/f", ItemCreated}});
  deliverAndRun({{"/a/other", SubtreeUnwatched}});
  // Unwatched folders are remembered, not reported at once: of the three events delivered, just
  // the file creation shows up.
  EXPECT_THAT(reports, ElementsAre(Report{{Change{"/a/f", false}}}));
  reports.clear();

  dispatch.advanceBy(kInterval - 0.001);
  EXPECT_THAT(reports, IsEmpty());
  dispatch.advanceBy(0.001);
  // Both folders share one report and are marked recursive, since nothing tells where below them
  // something changed.
  const Report recheck{{Change{"/a/deep", true}, Change{"/a/other", true}}};
  EXPECT_THAT(reports, ElementsAre(recheck));
  // The recheck repeats for as long as the folders stay unwatched, with the same content each
  // time.
  dispatch.advanceBy(kInterval);
  EXPECT_THAT(reports, ElementsAre(recheck, recheck));

  // Lost events: the stream sets its watches up again and says anew what it cannot watch.
  reports.clear();
  // RootChanged clears the remembered folders, and /a/other, later in the same batch, is then
  // remembered anew. The next recheck therefore names /a/other but no longer /a/deep.
  deliverAndRun({{"/a", RootChanged}, {"/a/other", SubtreeUnwatched}});
  dispatch.advanceBy(kInterval);
  EXPECT_THAT(reports, ElementsAre(Report{}, Report{{Change{"/a/other", true}}}));

  // Other roots: a new stream, nothing unwatched until it says so.
  reports.clear();
  changes.watch({"/b"});
  dispatch.advanceBy(3 * kInterval);
  EXPECT_THAT(reports, IsEmpty());
  // Silence alone could hide a timer that fires with nothing to report, so this also checks that
  // none is pending.
  EXPECT_FALSE(dispatch.nextPendingDelay());
}

}  // namespace
}  // namespace dapplin
