#include <fcntl.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/posix/InotifyFileEvents.hpp"
#include "Dapplin/sizing/FolderChanges.hpp"
#include "tests/platform/posix/InotifyRoom.hpp"
#include "tests/platform/posix/RealMainLoop.hpp"
#include "tests/support/MountNamespace.hpp"

namespace dapplin {
namespace {

namespace fs = std::filesystem;
using namespace FileEventFlag;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr double kDeadline = dapplin::testing::kRealEventDeadline;
constexpr double kTestLatency = 0.1;

struct Event {
  std::string path;
  FileEventFlags flags;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << "{" << event.path << ", 0x" << std::hex << event.flags << std::dec << "}";
}

void writeFile(const std::string& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::app) << text;
}

// The inotify descriptors this process holds and the watches on each, from /proc.
std::vector<std::size_t> inotifyWatchCounts() {
  std::vector<std::size_t> counts;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::size_t watches = 0;
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("inotify wd:")) ++watches;
    }
    counts.push_back(watches);
  }
  return counts;
}

// The watches a stream spends on the way to `root`: one per distinct folder above it, as given
// and with its links resolved.
std::size_t pathWatches(const std::string& root) {
  std::set<std::pair<dev_t, ino_t>> folders;
  for (fs::path path : {fs::path(root), fs::canonical(root)}) {
    while (path.has_relative_path()) {
      path = path.parent_path();
      struct stat info;
      if (::stat(path.c_str(), &info) == 0) folders.insert({info.st_dev, info.st_ino});
    }
  }
  return folders.size();
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

class InotifyFileEventsTest : public ::testing::Test {
 protected:
  // The watches a test's small tree and the way to it take; larger trees ask for their own.
  static constexpr std::size_t kWatchesNeeded = 32;

  void SetUp() override {
    if (auto lack = dapplin::testing::lackOfInotifyRoom(kWatchesNeeded)) GTEST_SKIP() << *lack;
    ASSERT_FALSE(folder.path.empty());
    base = folder.path;
    root = base + "/root";
    fs::create_directory(root);
  }

  void TearDown() override {
    folderChanges.reset();
    stream.reset();
  }

  FileEventStreamSettings settingsFor(std::vector<std::string> roots) {
    FileEventStreamSettings settings;
    settings.paths = std::move(roots);
    settings.latency = 0.75;
    settings.flags = FolderChanges::kStreamFlags;
    return settings;
  }

  // Makes the factory with `options` (the latency shortened unless given); the stream set
  // up through it is reported to `setUpCount`.
  InotifyFileEvents& makeFactory(InotifyFileEvents::Options options = {}) {
    if (!options.latency) options.latency = kTestLatency;
    auto finished = std::make_shared<std::promise<std::size_t>>();
    setUp = finished->get_future();
    auto once = std::make_shared<std::once_flag>();
    // Only the first stream of the factory reports to the test.
    options.setUpFinished = [finished, once](std::size_t watches) {
      std::call_once(*once, [&] { finished->set_value(watches); });
    };
    factory = std::make_unique<InotifyFileEvents>(loop.mainQueue(), std::move(options));
    return *factory;
  }

  // Starts a stream over `roots` recording every batch, and waits until its watches are set
  // up. What the set-up reports as changed meanwhile (the trees a test has just made) is
  // left out of the record. Returns the number of watches.
  std::size_t startStream(std::vector<std::string> roots, InotifyFileEvents::Options options = {}) {
    auto& events = makeFactory(std::move(options));
    stream = events.create(settingsFor(std::move(roots)),
                           [this](const FileEventBatch& batch) { batches.push_back(batch); });
    EXPECT_TRUE(stream);
    if (!stream || !stream->start()) {
      ADD_FAILURE() << "the stream did not start";
      return 0;
    }
    return waitForSetUp();
  }

  // Waits for the first set-up of the factory's stream, then drops what it reported.
  std::size_t waitForSetUp() {
    if (setUp.wait_for(std::chrono::duration<double>(kDeadline)) != std::future_status::ready) {
      ADD_FAILURE() << "the watches were not set up in time";
      return 0;
    }
    loop.runReady();  // the set-up's own batch was posted before it said it had finished
    batches.clear();
    reports.clear();
    return setUp.get();
  }

  // Watches `roots` through a FolderChanges whose reports go to `reports`.
  void watchThroughFolderChanges(const std::set<std::string>& roots) {
    makeFactory();
    folderChanges = std::make_unique<FolderChanges>(
        *factory, loop.mainQueue(), [this](const auto& report) { reports.push_back(report); });
    folderChanges->watch(roots);
    waitForSetUp();
  }

  bool runUntilPath(const std::string& path) {
    return runUntil([&] {
      const auto all = events();
      return std::any_of(all.begin(), all.end(), [&](const Event& e) { return e.path == path; });
    });
  }

  bool runUntil(const std::function<bool()>& done) { return loop.runUntil(done); }

  bool runUntilEvent(const Event& wanted) {
    return runUntil([&] {
      const auto all = events();
      return std::find(all.begin(), all.end(), wanted) != all.end();
    });
  }

  std::vector<Event> events() const {
    std::vector<Event> all;
    for (const auto& batch : batches) {
      EXPECT_TRUE(batch.paths);
      EXPECT_EQ(batch.paths->size(), batch.flags.size());
      for (std::size_t i = 0; i < batch.flags.size(); ++i) {
        all.push_back({(*batch.paths)[i], batch.flags[i]});
      }
    }
    return all;
  }

  dapplin::testing::TemporaryFolder folder;
  dapplin::testing::RealMainLoop loop;
  std::unique_ptr<InotifyFileEvents> factory;
  std::future<std::size_t> setUp;
  std::unique_ptr<FileEventStream> stream;
  std::unique_ptr<FolderChanges> folderChanges;
  std::vector<FileEventBatch> batches;
  std::vector<std::optional<std::vector<FolderChanges::Change>>> reports;
  std::string base;
  std::string root;
};

TEST_F(InotifyFileEventsTest, AFileCreatedModifiedRenamedAndRemoved) {
  startStream({root});
  const std::string file = root + "/f";
  const std::string renamed = root + "/g";
  writeFile(file);
  writeFile(file, "more");
  fs::rename(file, renamed);
  fs::remove(renamed);

  ASSERT_TRUE(runUntilEvent({renamed, ItemRemoved}));
  // Writes repeat themselves (every write, then the close); the stream passes on one of a
  // run of equal events, so within a batch the record is exact.
  std::vector<Event> all = events();
  all.erase(std::unique(all.begin(), all.end()), all.end());
  EXPECT_THAT(all, ElementsAre(Event{file, ItemCreated}, Event{file, ItemModified},
                               Event{file, ItemRenamed}, Event{renamed, ItemRenamed},
                               Event{renamed, ItemRemoved}));
}

TEST_F(InotifyFileEventsTest, AFolderCreatedIsWatchedAtOnceAndWhatWasMadeInsideIsReported) {
  startStream({root});
  fs::create_directories(root + "/d/e/f");
  writeFile(root + "/d/e/f/inside");
  writeFile(root + "/d/file");

  ASSERT_TRUE(runUntilEvent({root + "/d/e/f/inside", ItemCreated}));
  ASSERT_TRUE(runUntilEvent({root + "/d/file", ItemCreated}));
  EXPECT_THAT(events(), Contains(Event{root + "/d", ItemCreated | ItemIsDir}));

  // Later changes deep inside come from the new folders' own watches.
  writeFile(root + "/d/e/f/later");
  EXPECT_TRUE(runUntilEvent({root + "/d/e/f/later", ItemCreated}));
}

TEST_F(InotifyFileEventsTest, WatchesTheWholeTreeButNotThroughSymbolicLinks) {
  fs::create_directories(root + "/a/b/c/d");
  fs::create_directories(base + "/outside");
  fs::create_directory_symlink(base + "/outside", root + "/a/link");
  startStream({root});

  // The kernel queues events in order, so once the deep write is seen, an event for the
  // linked folder would have been seen before it.
  writeFile(root + "/a/link/through-link");
  writeFile(root + "/a/b/c/d/deep");
  ASSERT_TRUE(runUntilEvent({root + "/a/b/c/d/deep", ItemCreated}));
  for (const auto& event : events()) {
    EXPECT_EQ(event.path.find("through-link"), std::string::npos) << event;
  }
}

TEST_F(InotifyFileEventsTest, AFolderMovedWithinTheTreeReportsUnderItsNewPath) {
  fs::create_directories(root + "/a/sub");
  fs::create_directories(root + "/b");
  startStream({root});

  fs::rename(root + "/a/sub", root + "/b/sub");
  writeFile(root + "/b/sub/after");
  ASSERT_TRUE(runUntilEvent({root + "/b/sub/after", ItemCreated}));
  const auto all = events();
  EXPECT_THAT(all, Contains(Event{root + "/a/sub", ItemRenamed | ItemIsDir}));
  EXPECT_THAT(all, Contains(Event{root + "/b/sub", ItemRenamed | ItemIsDir}));
  EXPECT_THAT(all, Not(Contains(Event{root + "/a/sub/after", ItemCreated})));

  // Moved out of the tree, it is not watched any more, under either name.
  fs::rename(root + "/b/sub", base + "/gone");
  writeFile(base + "/gone/outside");
  writeFile(root + "/marker");
  ASSERT_TRUE(runUntilEvent({root + "/marker", ItemCreated}));
  for (const auto& event : events()) {
    EXPECT_EQ(event.path.find("outside"), std::string::npos) << event;
  }
}

TEST_F(InotifyFileEventsTest, AFolderRemovedWholeIsAFolderEvent) {
  fs::create_directories(root + "/sub/inner");
  writeFile(root + "/sub/inner/file");
  startStream({root});

  fs::remove_all(root + "/sub");
  ASSERT_TRUE(runUntilEvent({root + "/sub", ItemRemoved | ItemIsDir}));
  const auto all = events();
  EXPECT_THAT(all, Contains(Event{root + "/sub/inner/file", ItemRemoved}));
  EXPECT_THAT(all, Contains(Event{root + "/sub/inner", ItemRemoved | ItemIsDir}));
  for (const auto& event : all) EXPECT_FALSE(event.flags & RootChanged) << event;
}

TEST_F(InotifyFileEventsTest, PermissionsAndExtendedAttributesAreMetadataChanges) {
  const std::string file = root + "/f";
  const std::string tagged = root + "/tagged";
  writeFile(file);
  writeFile(tagged);
  startStream({root});

  fs::permissions(file, fs::perms::owner_read);
  ASSERT_TRUE(runUntilEvent({file, ItemInodeMetaMod}));

  // The original platform gives an extended-attribute-only change a flag of its own, which
  // the change watcher ignores; Linux reports it as IN_ATTRIB like a chmod, so here it is a
  // metadata change and costs one needless measurement, never a missed one.
  const char value[] = "1";
  if (::setxattr(tagged.c_str(), "user.dapplin.test", value, 1, 0) != 0 &&
      ::setxattr(tagged.c_str(), "trusted.dapplin.test", value, 1, 0) != 0) {
    GTEST_SKIP() << "this file system takes no extended attributes";
  }
  EXPECT_TRUE(runUntilEvent({tagged, ItemInodeMetaMod}));
}

TEST_F(InotifyFileEventsTest, ARootRemovedOrMovedIsOneAbsentReport) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"removed", [](const std::string& path) { fs::remove_all(path); }},
      {"moved", [this](const std::string& path) { fs::rename(path, base + "/moved-away"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(root + "/child");
    writeFile(root + "/child/file");
    watchThroughFolderChanges({root});

    c.change(root);
    // Removing a tree takes a system call per entry; on a busy machine a batch may close
    // between them, so what went first inside the root may come as changes before the root's
    // own report. That one is absent, there is one, and it is the last.
    ASSERT_TRUE(
        runUntil([&] { return std::count(reports.begin(), reports.end(), std::nullopt) > 0; }));
    loop.runReady();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::nullopt);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), std::nullopt), 1);
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
      ASSERT_TRUE(reports[i]);
      for (const auto& change : *reports[i]) EXPECT_TRUE(change.path.starts_with(root + "/"));
    }
    folderChanges.reset();
    fs::remove_all(base + "/moved-away");
  }
}

TEST_F(InotifyFileEventsTest, ChangesReachFolderChangesWithTheirFullPaths) {
  fs::create_directories(root + "/a");
  watchThroughFolderChanges({root + "/a", root});

  fs::create_directory(root + "/a/new");
  ASSERT_TRUE(runUntil([&] { return !reports.empty(); }));
  ASSERT_TRUE(reports[0]);
  EXPECT_THAT(*reports[0], Contains(FolderChanges::Change{root + "/a/new", true}));
}

TEST_F(InotifyFileEventsTest, ABurstArrivesAsAtMostTwoBatches) {
  constexpr int kEvents = 1000;
  constexpr double kLatency = 0.3;
  InotifyFileEvents::Options options;
  options.latency = kLatency;
  startStream({root}, options);

  // One system call and one event each: a symbolic link made is a creation, nothing more.
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(::symlink("target", (root + "/link" + std::to_string(i)).c_str()), 0);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;

  ASSERT_TRUE(runUntilEvent({root + "/link" + std::to_string(kEvents - 1), ItemCreated}));
  // A burst shorter than the latency falls into the batch its first event opened, or into
  // that one and the next.
  if (took.count() >= kLatency) GTEST_SKIP() << "the burst took " << took.count() << " s";
  EXPECT_LE(batches.size(), 2u) << "the burst took " << took.count() << " s";
  EXPECT_EQ(events().size(), static_cast<std::size_t>(kEvents));
}

TEST_F(InotifyFileEventsTest, TheWatchBudgetIsSpentBreadthFirstAndWhatItLeavesIsReported) {
  // root, three folders below it, two below each of those, and one more level.
  std::vector<std::string> middles;
  for (const char* top : {"a", "b", "c"}) {
    for (const char* middle : {"x", "y"}) {
      middles.push_back(root + "/" + top + "/" + middle);
      fs::create_directories(middles.back() + "/deep");
    }
  }
  // The folders on the way to the root, the root, its three folders and one more.
  const std::size_t budget = pathWatches(root) + 5;
  InotifyFileEvents::Options options;
  options.watchBudget = budget;
  ::testing::internal::CaptureStderr();
  stream = makeFactory(options).create(
      settingsFor({root}), [this](const FileEventBatch& batch) { batches.push_back(batch); });
  ASSERT_TRUE(stream->start());
  ASSERT_EQ(setUp.wait_for(std::chrono::duration<double>(kDeadline)), std::future_status::ready);
  EXPECT_EQ(setUp.get(), budget);
  EXPECT_THAT(inotifyWatchCounts(), ElementsAre(budget));

  // Five of the six middle folders are left, and the deep folder below the sixth: each of
  // them, or its parent, is reported as unwatched; nothing watched is.
  ASSERT_TRUE(runUntil([&] { return !batches.empty(); }));
  std::set<std::string> unwatched;
  for (const auto& event : events()) {
    if (event.flags & SubtreeUnwatched) unwatched.insert(event.path);
  }
  EXPECT_EQ(unwatched.size(), 6u);
  for (const auto& middle : middles) {
    EXPECT_TRUE(unwatched.count(middle) || unwatched.count(middle + "/deep")) << middle;
  }
  batches.clear();

  // The deep write comes first; once the shallow ones are seen, it would have been too.
  writeFile(root + "/a/x/deep/unwatched");
  for (const char* top : {"a", "b", "c"}) writeFile(root + "/" + top + "/shallow");
  for (const char* top : {"a", "b", "c"}) {
    ASSERT_TRUE(runUntilEvent({root + "/" + top + "/shallow", ItemCreated})) << top;
  }
  for (const auto& event : events()) {
    EXPECT_EQ(event.path.find("unwatched"), std::string::npos) << event;
  }
  // A folder made now finds the budget spent: its creation is still reported, and so is
  // what it leaves unwatched.
  fs::create_directory(root + "/late");
  ASSERT_TRUE(runUntilEvent({root + "/late", ItemCreated | ItemIsDir}));
  ASSERT_TRUE(runUntilEvent({root + "/late", SubtreeUnwatched}));
  EXPECT_THAT(inotifyWatchCounts(), ElementsAre(budget));

  // A second stream of the same factory does not say it again: one line on standard error.
  stream = factory->create(settingsFor({root}), [](const FileEventBatch&) {});
  ASSERT_TRUE(stream->start());
  stream.reset();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_THAT(said, ::testing::HasSubstr("fs.inotify.max_user_watches"));
}

// Folders too deep for a path to name cannot be watched: the first of them is reported as
// unwatched, so its sizes are measured again from time to time, and the folders above it
// are watched as usual.
TEST_F(InotifyFileEventsTest, FoldersDeeperThanAPathCanNameAreReportedUnwatched) {
  const std::string name(200, 'n');
  std::string path = root;
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string firstTooLong;
  for (int level = 0; level < 30; ++level) {  // 6,000 bytes of path, past PATH_MAX
    ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
    const int below = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = below;
    path += "/" + name;
    if (firstTooLong.empty() && path.size() >= PATH_MAX) firstTooLong = path;
  }
  ::close(at);
  InotifyFileEvents::Options options;
  options.latency = kTestLatency;
  stream = makeFactory(options).create(
      settingsFor({root}), [this](const FileEventBatch& batch) { batches.push_back(batch); });
  ASSERT_TRUE(stream->start());
  ASSERT_EQ(setUp.wait_for(std::chrono::duration<double>(kDeadline)), std::future_status::ready);
  ASSERT_TRUE(runUntilEvent({firstTooLong, SubtreeUnwatched}));
  for (const auto& event : events()) {
    if (event.flags & SubtreeUnwatched) {
      EXPECT_EQ(event.path, firstTooLong);
    }
  }
  // The deepest folder a path can name is watched.
  const std::string deepest = firstTooLong.substr(0, firstTooLong.rfind('/'));
  writeFile(deepest + "/new");
  EXPECT_TRUE(runUntilEvent({deepest + "/new", ItemCreated}));
  stream.reset();
  fs::remove(deepest + "/new");
  // Removed through descriptors, bottom up: no path names the deepest folders.
  at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 30; ++level) {
    const int below = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = below;
  }
  for (int level = 0; level < 30; ++level) {
    const int parent = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    at = parent;
  }
  ::close(at);
}

TEST_F(InotifyFileEventsTest, AQueueOverflowIsReportedAsLostChanges) {
  // Changes the kernel had no room for are lost, so everything watched must count as
  // changed: the watcher reports that, and the folders are measured again.
  std::size_t limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit == 0 || limit > 100000) GTEST_SKIP() << "the kernel queues " << limit << " events";
  std::promise<void> watching;
  std::promise<void> flooded;
  auto watchingSetUp = watching.get_future();
  std::shared_future<void> floodDone = flooded.get_future().share();
  InotifyFileEvents::Options options;
  options.latency = kTestLatency;
  // The reader waits before its first read until the queue has overflowed; after the
  // overflow the watches are set up again, and that set-up does not wait.
  auto first = std::make_shared<std::atomic<bool>>(true);
  options.setUpFinished = [&watching, floodDone, first](std::size_t) {
    if (!first->exchange(false)) return;
    watching.set_value();
    floodDone.wait();
  };
  factory = std::make_unique<InotifyFileEvents>(loop.mainQueue(), std::move(options));
  std::vector<std::optional<std::vector<FolderChanges::Change>>> reports;
  folderChanges = std::make_unique<FolderChanges>(
      *factory, loop.mainQueue(), [&](const auto& report) { reports.push_back(report); });
  folderChanges->watch({root});
  EXPECT_EQ(watchingSetUp.wait_for(std::chrono::duration<double>(kDeadline)),
            std::future_status::ready);
  for (std::size_t i = 0; i < limit + 100; ++i) {
    EXPECT_EQ(::symlink("target", (root + "/link" + std::to_string(i)).c_str()), 0);
  }
  flooded.set_value();
  EXPECT_TRUE(runUntil([&] {
    return std::any_of(reports.begin(), reports.end(), [](const auto& r) { return !r; });
  }));
}

TEST_F(InotifyFileEventsTest, StopDeliversNothingQueuedAndReleasesEverything) {
  if (auto lack = dapplin::testing::lackOfInotifyRoom(pathWatches(root) + 101)) {
    GTEST_SKIP() << *lack;
  }
  for (int i = 0; i < 50; ++i) fs::create_directories(root + "/d" + std::to_string(i) + "/e");
  const std::size_t descriptorsBefore = openDescriptors();
  startStream({root});
  EXPECT_THAT(inotifyWatchCounts(), ElementsAre(pathWatches(root) + 101u));

  writeFile(root + "/d0/e/file");
  const std::size_t posted = loop.posts();
  ASSERT_TRUE(loop.waitForPosts(posted + 1)) << "no batch was posted";
  stream->stop();
  loop.runReady();
  EXPECT_THAT(batches, IsEmpty());
  EXPECT_THAT(inotifyWatchCounts(), IsEmpty());
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  stream->stop();  // twice does nothing
}

TEST_F(InotifyFileEventsTest, StopDuringTheSetUpReturnsAndReleasesEverything) {
  if (auto lack = dapplin::testing::lackOfInotifyRoom(pathWatches(root) + 601)) {
    GTEST_SKIP() << *lack;
  }
  for (int i = 0; i < 300; ++i) fs::create_directories(root + "/d" + std::to_string(i) + "/e");
  const std::size_t descriptorsBefore = openDescriptors();
  auto& events = makeFactory();
  stream = events.create(settingsFor({root}),
                         [this](const FileEventBatch& batch) { batches.push_back(batch); });
  ASSERT_TRUE(stream->start());
  writeFile(root + "/file");
  stream.reset();
  loop.runReady();
  EXPECT_THAT(batches, IsEmpty());
  EXPECT_THAT(inotifyWatchCounts(), IsEmpty());
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// Whether the thread `thread` of this process sleeps (a blocked join, a wait), from /proc.
bool sleeps(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(')');
  return end != std::string::npos && line.size() > end + 2 && line[end + 2] == 'S';
}

// A stop while the set-up lists a large folder (first below a root, then a root) ends the
// listing at the entry it has reached: counted in entries, not timed. The stop comes from
// another thread once the walk has looked at kStopAt entries; that entry is held until the
// stopping thread waits for the reader to end, so the stop is certainly requested.
TEST_F(InotifyFileEventsTest, AStopEndsTheSetUpWithinOneEntry) {
  constexpr std::uint64_t kStopAt = 500;
  constexpr int kFiles = 5000;
  for (const std::string& big : {root + "/big", root}) {
    SCOPED_TRACE(big);
    fs::create_directories(big);
    for (int i = 0; i < kFiles; ++i) writeFile(big + "/f" + std::to_string(i));
    std::atomic<std::uint64_t> last{0};
    std::thread stopper;
    std::promise<void> stopping;
    // The reader may reach the entry before start() has stored its thread (a busy machine
    // may hold the main thread between the two); a stop then would find no reader to end.
    std::promise<void> startReturned;
    const std::shared_future<void> startDone = startReturned.get_future().share();
    InotifyFileEvents::Options options;
    options.latency = kTestLatency;
    options.entryListed = [&](std::uint64_t listed) {
      last.store(listed);
      if (listed != kStopAt) return;
      startDone.wait();
      std::promise<pid_t> started;
      stopper = std::thread([&] {
        started.set_value(::gettid());
        stream->stop();
      });
      const pid_t thread = started.get_future().get();
      while (!sleeps(thread)) std::this_thread::yield();
      stopping.set_value();
    };
    InotifyFileEvents events(loop.mainQueue(), options);
    stream = events.create(settingsFor({root}), [](const FileEventBatch&) {});
    ASSERT_TRUE(stream->start());
    startReturned.set_value();
    ASSERT_EQ(stopping.get_future().wait_for(std::chrono::duration<double>(kDeadline)),
              std::future_status::ready);
    stopper.join();
    EXPECT_EQ(last.load(), kStopAt);
    EXPECT_THAT(inotifyWatchCounts(), IsEmpty());
    stream.reset();
  }
}

TEST_F(InotifyFileEventsTest, TheProgramsOwnFilesAreIgnored) {
  const std::string caches = root + "/cache/local.dapplin.test";
  fs::create_directories(caches);
  InotifyFileEvents::Options options;
  options.ownFile = caches + "/sizes-v1.plist";
  startStream({root}, options);

  // Atomic replacements as writers name them: hidden with a random suffix, or a suffix.
  for (const std::string temporary : {".sizes-v1.plist.Ab12Cd", "sizes-v1.plist.tmp"}) {
    writeFile(caches + "/" + temporary);
    fs::rename(caches + "/" + temporary, caches + "/sizes-v1.plist");
  }
  writeFile(caches + "/.hidden");
  writeFile(root + "/cache/sizes-v1.plist");  // the same name in another folder is not ours
  writeFile(caches + "/someone-else");
  ASSERT_TRUE(runUntilEvent({caches + "/someone-else", ItemModified}));
  std::vector<Event> all = events();
  all.erase(std::unique(all.begin(), all.end()), all.end());
  EXPECT_THAT(all, ElementsAre(Event{caches + "/.hidden", ItemCreated},
                               Event{caches + "/.hidden", ItemModified},
                               Event{root + "/cache/sizes-v1.plist", ItemCreated},
                               Event{root + "/cache/sizes-v1.plist", ItemModified},
                               Event{caches + "/someone-else", ItemCreated},
                               Event{caches + "/someone-else", ItemModified}));
}

TEST_F(InotifyFileEventsTest, TheProgramsOwnFilesAreKnownHoweverTheirPathIsSpelled) {
  // The cache file's path comes from the environment, the roots from the file manager: the
  // two spell the same folder differently, and a save must still not count as a change.
  const std::string caches = root + "/cache/local.dapplin.test";
  fs::create_directory_symlink(root, base + "/home-link");
  struct Case {
    const char* name;
    std::string ownFolder;
    bool madeLater;          // the first save makes the folder
    bool madeAgain = false;  // it exists at the start, and is replaced by a new one
  };
  const Case cases[] = {
      {"doubled slash", root + "//cache/local.dapplin.test", false},
      {"dot", root + "/./cache/./local.dapplin.test", false},
      {"through a symbolic link", base + "/home-link/cache/local.dapplin.test", false},
      {"folder made by the save", base + "/home-link/cache/local.dapplin.test", true},
      {"folder made again", root + "/cache/local.dapplin.test", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root + "/cache");
    if (!c.madeLater || c.madeAgain) fs::create_directories(caches);
    InotifyFileEvents::Options options;
    options.ownFile = c.ownFolder + "/sizes-v1.plist";
    startStream({root}, options);

    // The old folder stays (moved aside), so the new one cannot take its inode.
    if (c.madeAgain) fs::rename(caches, root + "/cache/old");
    if (c.madeLater) fs::create_directories(caches);
    for (const std::string temporary : {".sizes-v1.plist.Ab12Cd", "sizes-v1.plist.tmp"}) {
      writeFile(caches + "/" + temporary);
      fs::rename(caches + "/" + temporary, caches + "/sizes-v1.plist");
    }
    writeFile(caches + "/someone-else");
    ASSERT_TRUE(runUntilPath(caches + "/someone-else"));
    for (const auto& event : events()) {
      EXPECT_FALSE(event.path.starts_with(caches + "/sizes-v1.plist") ||
                   event.path.starts_with(caches + "/.sizes-v1.plist"))
          << event;
    }
  }
}

TEST_F(InotifyFileEventsTest, RootsAreFollowedByPath) {
  // After each change the stream reports the root as changed, watches whatever folder is at
  // the root's path then, and nothing that is elsewhere now.
  struct Case {
    const char* name;
    std::string root;
    std::function<void()> prepare;  // before the stream starts
    std::function<void()> change;
    std::string stray;  // a file written where the old folder went; never reported
  };
  const std::string inParent = base + "/parent/root";
  const Case cases[] = {
      {"removed and made again", root, [] {},
       [&] {
         fs::remove_all(root);
         fs::create_directory(root);
       },
       ""},
      {"moved away and replaced", root, [] {},
       [&] {
         fs::rename(root, base + "/old");
         fs::create_directory(root);
       },
       base + "/old/stray"},
      {"parent renamed", inParent, [&] { fs::create_directories(inParent + "/sub"); },
       [&] { fs::rename(base + "/parent", base + "/renamed"); }, base + "/renamed/root/sub/stray"},
      {"missing at start", base + "/later/root", [] {}, [] {}, ""},
      // The link stays as it is; what it leads to is moved away and made again.
      {"a linked root's target moved away", base + "/link",
       [&] {
         fs::create_directories(base + "/target/real/sub");
         fs::create_directory_symlink(base + "/target/real", base + "/link");
       },
       [&] {
         fs::rename(base + "/target", base + "/renamed");
         fs::create_directories(base + "/target/real");
       },
       base + "/renamed/real/sub/stray"},
      {"a linked root's folder missing at start", base + "/link",
       [&] { fs::create_directory_symlink(base + "/target/real", base + "/link"); },
       [&] { fs::create_directories(base + "/target/real"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    startStream({c.root});
    c.change();
    if (!c.stray.empty()) writeFile(c.stray);
    fs::create_directories(c.root + "/made");
    writeFile(c.root + "/made/after");
    ASSERT_TRUE(runUntilPath(c.root + "/made/after"));
    // Something in the folder's place is seen as the root changing, at least once.
    EXPECT_THAT(events(), Contains(Event{c.root, RootChanged}));
    for (const auto& event : events()) {
      EXPECT_EQ(event.path.find("stray"), std::string::npos) << event;
    }
    stream.reset();
    for (const char* leftover : {"/old", "/parent", "/renamed", "/later", "/target", "/link"}) {
      fs::remove_all(base + leftover);
    }
  }
}

TEST_F(InotifyFileEventsTest, ARootGivenThroughASymbolicLinkIsWatchedWhole) {
  fs::create_directories(base + "/real/sub/deeper");
  const std::string link = base + "/link";
  fs::create_directory_symlink(base + "/real", link);
  startStream({link});

  writeFile(base + "/real/sub/deeper/file");
  // Reported under the root as given, which is how the rows on screen spell it.
  EXPECT_TRUE(runUntilEvent({link + "/sub/deeper/file", ItemCreated}));
}

TEST_F(InotifyFileEventsTest, NothingChangedWhileTheWatchesAreSetUpIsLost) {
  constexpr int kFolders = 1000;
  if (auto lack = dapplin::testing::lackOfInotifyRoom(pathWatches(root) + kFolders + 1)) {
    GTEST_SKIP() << *lack;
  }
  for (int i = 0; i < kFolders; ++i) fs::create_directory(root + "/d" + std::to_string(i));
  stream = makeFactory().create(settingsFor({root}),
                                [this](const FileEventBatch& batch) { batches.push_back(batch); });
  ASSERT_TRUE(stream->start());
  // While the reader walks the folders: each gets a new file, before or after its watch.
  for (int i = 0; i < kFolders; ++i) writeFile(root + "/d" + std::to_string(i) + "/new");
  const std::string last = root + "/d" + std::to_string(kFolders - 1) + "/new";
  ASSERT_TRUE(runUntilPath(last));
  ASSERT_EQ(setUp.wait_for(std::chrono::duration<double>(kDeadline)), std::future_status::ready);
  writeFile(root + "/marker");
  ASSERT_TRUE(runUntilPath(root + "/marker"));
  std::set<std::string> reported;
  for (const auto& event : events()) reported.insert(event.path);
  for (int i = 0; i < kFolders; ++i) {
    const std::string path = root + "/d" + std::to_string(i) + "/new";
    EXPECT_TRUE(reported.count(path)) << path;
  }
}

TEST_F(InotifyFileEventsTest, AfterAQueueOverflowFoldersMadeMeanwhileAreWatched) {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  std::size_t queued = 0;
  ASSERT_TRUE(limit >> queued);
  if (queued > 100000) GTEST_SKIP() << "the kernel queues " << queued << " events per stream";

  // The reader is held once its watches are set up, so the kernel's queue fills.
  std::promise<void> heldUp, setUpAgain;
  std::promise<void> letGo;
  std::shared_future<void> going = letGo.get_future().share();
  int setUps = 0;
  InotifyFileEvents::Options options;
  options.latency = kTestLatency;
  options.setUpFinished = [&](std::size_t) {
    if (++setUps == 1) {
      heldUp.set_value();
      going.wait();
    } else if (setUps == 2) {
      setUpAgain.set_value();
    }
  };
  InotifyFileEvents events(loop.mainQueue(), options);
  stream = events.create(settingsFor({root}),
                         [this](const FileEventBatch& batch) { batches.push_back(batch); });
  ASSERT_TRUE(stream->start());
  heldUp.get_future().wait();

  for (std::size_t i = 0; i <= queued; ++i) {
    ASSERT_EQ(::symlink("target", (root + "/link" + std::to_string(i)).c_str()), 0);
  }
  fs::create_directory(root + "/late");  // its event finds the queue full
  letGo.set_value();
  ASSERT_TRUE(runUntilEvent({root, KernelDropped}));
  ASSERT_EQ(setUpAgain.get_future().wait_for(std::chrono::duration<double>(kDeadline)),
            std::future_status::ready);

  writeFile(root + "/late/file");
  EXPECT_TRUE(runUntilEvent({root + "/late/file", ItemCreated}));
}

// A record about a name on the way to a root that stands for the same entry when it is read
// (moved away and back, or queued on a guard after a set-up that saw the change already)
// is no change of the root: the root is not reported, nor set up again.
TEST_F(InotifyFileEventsTest, ANameOnTheWayThatStandsForTheSameFolderIsNoRootChange) {
  const std::string parent = base + "/parent";
  const std::string inParent = parent + "/root";
  fs::create_directories(inParent);
  // The reader is held once its watches are set up, so the records of both moves are read
  // together, after the folder is back.
  std::promise<void> heldUp, letGo;
  std::shared_future<void> going = letGo.get_future().share();
  auto first = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> setUps{0};
  InotifyFileEvents::Options options;
  options.latency = kTestLatency;
  options.setUpFinished = [&, first](std::size_t) {
    ++setUps;
    if (!first->exchange(false)) return;
    heldUp.set_value();
    going.wait();
  };
  InotifyFileEvents watching(loop.mainQueue(), options);
  stream = watching.create(settingsFor({inParent}),
                           [this](const FileEventBatch& batch) { batches.push_back(batch); });
  ASSERT_TRUE(stream->start());
  ASSERT_EQ(heldUp.get_future().wait_for(std::chrono::duration<double>(kDeadline)),
            std::future_status::ready);
  fs::rename(parent, base + "/aside");
  fs::rename(base + "/aside", parent);
  writeFile(inParent + "/marker");
  letGo.set_value();
  ASSERT_TRUE(runUntilPath(inParent + "/marker"));
  EXPECT_THAT(events(), Contains(Event{inParent + "/marker", ItemCreated}));
  for (const auto& event : events()) EXPECT_FALSE(event.flags & RootChanged) << event;
  EXPECT_EQ(setUps.load(), 1);
}

// The folders a walk leaves unwatched are reported one by one up to 64 of them; past that,
// through the folders that hold them (here the root), so a full budget over a wide folder
// costs one report instead of thousands.
TEST_F(InotifyFileEventsTest, UpTo64UnwatchedFoldersAreReportedOneByOne) {
  struct Case {
    int folders;
    std::size_t reports;
  };
  for (const Case& c : {Case{64, 64}, Case{65, 1}}) {
    SCOPED_TRACE(c.folders);
    fs::remove_all(root);
    for (int i = 0; i < c.folders; ++i) fs::create_directories(root + "/d" + std::to_string(i));
    // The way to the root and the root itself: none of the folders below it.
    InotifyFileEvents::Options options;
    options.watchBudget = pathWatches(root) + 1;
    batches.clear();
    stream = makeFactory(options).create(
        settingsFor({root}), [this](const FileEventBatch& batch) { batches.push_back(batch); });
    ASSERT_TRUE(stream->start());
    ASSERT_EQ(setUp.wait_for(std::chrono::duration<double>(kDeadline)), std::future_status::ready);
    loop.runReady();  // the set-up's batch was posted before it said it had finished
    std::set<std::string> unwatched;
    for (const auto& event : events()) {
      if (event.flags & SubtreeUnwatched) unwatched.insert(event.path);
    }
    EXPECT_EQ(unwatched.size(), c.reports);
    if (c.reports == 1) {
      EXPECT_THAT(unwatched, ElementsAre(root));
    } else {
      EXPECT_TRUE(unwatched.count(root + "/d0") && unwatched.count(root + "/d63"));
    }
    stream.reset();
  }
}

// The time stamps of a file system may lag the clock (two seconds on FAT), so a set-up
// reports what changed up to two seconds before it began, and not what changed earlier. The
// stream's change clock puts the set-up's beginning where each case needs it.
TEST_F(InotifyFileEventsTest, ASetUpReportsWhatChangedUpToTwoSecondsBeforeIt) {
  const struct {
    double setUpAfterChange;
    bool reported;
  } cases[] = {{1.2, true}, {1.99, true}, {2.5, false}};
  fs::create_directories(root + "/sub");
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setUpAfterChange);
    const std::string file = root + "/sub/before" + std::to_string(made++);
    writeFile(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    timespec began = info.st_ctim;
    const auto whole = static_cast<time_t>(c.setUpAfterChange);
    began.tv_sec += whole;
    began.tv_nsec += static_cast<long>((c.setUpAfterChange - static_cast<double>(whole)) * 1e9);
    if (began.tv_nsec >= 1000000000L) {
      began.tv_nsec -= 1000000000L;
      began.tv_sec += 1;
    }
    InotifyFileEvents::Options options;
    options.changeClock = [began] { return began; };
    batches.clear();
    stream = makeFactory(options).create(
        settingsFor({root}), [this](const FileEventBatch& batch) { batches.push_back(batch); });
    ASSERT_TRUE(stream->start());
    ASSERT_EQ(setUp.wait_for(std::chrono::duration<double>(kDeadline)), std::future_status::ready);
    loop.runReady();  // the set-up's batch was posted before it said it had finished
    if (c.reported) {
      EXPECT_THAT(events(), Contains(Event{file, ItemModified}));
    } else {
      EXPECT_THAT(events(), Not(Contains(Event{file, ItemModified})));
    }
    stream.reset();
  }
}

TEST_F(InotifyFileEventsTest, StreamsThatCannotRun) {
  auto& events = makeFactory();
  const auto handler = [](const FileEventBatch&) {};
  auto past = settingsFor({root});
  past.sinceWhen = 0;
  EXPECT_FALSE(events.create(past, handler)) << "inotify has no history";
  EXPECT_FALSE(events.create(settingsFor({}), handler));
  EXPECT_THAT(inotifyWatchCounts(), IsEmpty());
}

// Runs in a child process with a mount namespace of its own, so the file system it mounts
// is seen by nobody else and goes away with it. Exit status: 0 passed, 77 no permission to
// mount here, anything else failed (the reason on standard error).
int watchAcrossAMountPoint(const std::string& root) {
  if (auto refused = dapplin::testing::enterPrivateMountNamespace()) {
    std::cerr << *refused << "\n";
    return 77;
  }
  fs::create_directories(root + "/mnt");
  fs::create_directories(root + "/plain");
  if (::mount("dapplin-test", (root + "/mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
    std::cerr << "a tmpfs: " << std::strerror(errno) << "\n";
    return 77;
  }
  fs::create_directories(root + "/mnt/inner");

  dapplin::testing::RealMainLoop loop;
  std::promise<std::size_t> setUp;
  std::once_flag once;
  InotifyFileEvents::Options options;
  options.latency = kTestLatency;
  options.setUpFinished = [&](std::size_t watches) {
    std::call_once(once, [&] { setUp.set_value(watches); });
  };
  InotifyFileEvents events(loop.mainQueue(), options);
  std::vector<std::string> seen;
  FileEventStreamSettings settings;
  settings.paths = {root};
  auto stream = events.create(settings, [&](const FileEventBatch& batch) {
    seen.insert(seen.end(), batch.paths->begin(), batch.paths->end());
  });
  if (!stream->start()) return 2;
  auto watches = setUp.get_future();
  if (watches.wait_for(std::chrono::duration<double>(kDeadline)) != std::future_status::ready) {
    return 3;
  }
  int status = 0;
  if (const std::size_t count = watches.get(); count != pathWatches(root) + 2) {
    std::cerr << "watches: " << count << ", expected the root and plain only\n";
    status = 4;
  }
  writeFile(root + "/mnt/inner/other-device");
  writeFile(root + "/plain/marker");
  if (!loop.runUntil([&] {
        return std::find(seen.begin(), seen.end(), root + "/plain/marker") != seen.end();
      })) {
    status = 5;
  }
  for (const auto& path : seen) {
    if (path.find("other-device") != std::string::npos) {
      std::cerr << "reported across the mount point: " << path << "\n";
      status = 6;
    }
  }
  return status;
}

TEST_F(InotifyFileEventsTest, StaysOnTheRootsDevice) {
  std::fflush(nullptr);  // the child must not print the parent's buffered output again
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(watchAcrossAMountPoint(root));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) DAPPLIN_MOUNTING_REFUSED("see the reason above");
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The rest of the user's watches stay for the other programs that watch files.
TEST(InotifyWatchBudgetTest, IsAQuarterOfTheSystemLimit) {
  std::ifstream limits("/proc/sys/fs/inotify/max_user_watches");
  std::size_t maximum = 0;
  ASSERT_TRUE(limits >> maximum);
  EXPECT_EQ(InotifyFileEvents::systemWatchBudget(), maximum / 4);
}

}  // namespace
}  // namespace dapplin
