// A folder the watcher meets but cannot watch, though it is there, must be reported
// unwatched: nothing else would report what changes in it. Each case runs in a child: one
// needs permission bits to count (root ignores them), one a mount namespace of its own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dapplin/platform/posix/InotifyFileEvents.hpp"
#include "tests/platform/posix/InotifyRoom.hpp"
#include "tests/platform/posix/RealMainLoop.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MountNamespace.hpp"

namespace dapplin {
namespace {

namespace fs = std::filesystem;
using testing::RealMainLoop;

constexpr double kDeadline = testing::kRealEventDeadline;
constexpr const char* kRefused = "refused: ";

void writeFile(const std::string& path) { std::ofstream(path) << "x"; }

// One stream over `root`, its events recorded; `entryListed` hears each entry its
// listings look at, on the reader's thread.
class Watcher {
 public:
  Watcher(const std::string& root, std::function<void(std::uint64_t)> entryListed = {}) {
    InotifyFileEvents::Options options;
    options.latency = 0.05;
    options.entryListed = std::move(entryListed);
    options.setUpFinished = [this](std::size_t) {
      std::call_once(once, [this] { setUp.set_value(); });
    };
    events = std::make_unique<InotifyFileEvents>(loop.mainQueue(), options);
    FileEventStreamSettings settings;
    settings.paths = {root};
    stream = events->create(settings, [this](const FileEventBatch& batch) {
      for (std::size_t i = 0; i < batch.flags.size(); ++i) {
        seen.emplace_back((*batch.paths)[i], batch.flags[i]);
      }
    });
  }
  ~Watcher() {
    if (stream) stream->stop();
  }

  // Empty once the watches are set up, else what went wrong.
  std::string start() {
    if (!stream || !stream->start()) return "the stream did not start";
    auto ready = setUp.get_future();
    if (ready.wait_for(std::chrono::duration<double>(kDeadline)) != std::future_status::ready) {
      return "the watches were not set up in time";
    }
    return "";
  }

  bool waitForUnwatched(const std::string& path) {
    return loop.runUntil([&] {
      return std::any_of(seen.begin(), seen.end(), [&](const auto& event) {
        return event.first == path && (event.second & FileEventFlag::SubtreeUnwatched);
      });
    });
  }

  std::string described() const {
    std::string text;
    for (const auto& [path, flags] : seen) text += path + " " + std::to_string(flags) + "; ";
    return text;
  }

 private:
  RealMainLoop loop;
  std::once_flag once;
  std::promise<void> setUp;
  std::unique_ptr<InotifyFileEvents> events;
  std::unique_ptr<FileEventStream> stream;
  std::vector<std::pair<std::string, FileEventFlags>> seen;
};

// A folder moved in that this user cannot read, or can list but not search (so its
// subfolders cannot be looked at): no watch could be added below it. Each keeps the write
// permission a folder needs to be moved to another one.
std::string foldersThatCannotBeRead() {
  char pattern[] = "/tmp/dapplin-unreadable-XXXXXX";
  if (!::mkdtemp(pattern)) return "no temporary folder";
  const std::string base = pattern;
  const std::string root = base + "/root";
  fs::create_directories(root);
  struct Case {
    const char* name;
    mode_t mode;
  };
  const std::vector<Case> cases{{"not-readable", 0300}, {"not-searchable", 0600}};
  std::string result;
  {
    Watcher watcher(root);
    result = watcher.start();
    for (const auto& [name, mode] : cases) {
      if (!result.empty()) break;
      const std::string outside = base + "/" + name;
      fs::create_directories(outside + "/sub");
      writeFile(outside + "/sub/file");
      ::chmod(outside.c_str(), mode);
      std::error_code error;
      fs::rename(outside, root + "/" + name, error);
      if (error) {
        result = std::string(name) + " could not be moved in: " + error.message();
      } else if (!watcher.waitForUnwatched(root + "/" + name)) {
        result = std::string(name) + " was not reported unwatched: " + watcher.described();
      }
    }
  }
  for (const auto& item : cases) ::chmod((root + "/" + item.name).c_str(), 0755);
  std::error_code error;
  fs::remove_all(base, error);
  return result;
}

TEST(InotifyUnreachableFolders, AFolderThatCannotBeReadIsReportedUnwatched) {
  if (auto lack = testing::lackOfInotifyRoom(16)) GTEST_SKIP() << *lack;
  const auto reply = testing::runInChild(foldersThatCannotBeRead, true);
  ASSERT_TRUE(reply) << "the unprivileged child did not report";
  EXPECT_EQ(*reply, "");
}

// A folder made in a watched one, whose record is read only after a file system was
// mounted over that folder: its path leads into the mount, and no later record tells that
// the folder under it needs a watch. The reader is held in a listing while this happens.
std::string aFolderHiddenByAMount() {
  if (auto refused = testing::enterPrivateMountNamespace()) return kRefused + *refused;
  char pattern[] = "/tmp/dapplin-hidden-XXXXXX";
  if (!::mkdtemp(pattern)) return "no temporary folder";
  const std::string base = pattern;
  const std::string root = base + "/root";
  fs::create_directories(root + "/covered");
  fs::create_directories(base + "/holder");
  writeFile(base + "/holder/entry");

  std::atomic<bool> hold{false};
  std::promise<void> held;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::string result;
  {
    Watcher watcher(root, [&](std::uint64_t) {
      if (!hold.exchange(false)) return;
      held.set_value();
      released.wait();
    });
    result = watcher.start();
    if (result.empty()) {
      // The folder moved in is listed, and the listing holds the reader.
      hold = true;
      fs::rename(base + "/holder", root + "/holder");
      if (held.get_future().wait_for(std::chrono::duration<double>(kDeadline)) !=
          std::future_status::ready) {
        result = "the reader did not list the folder moved in";
      }
    }
    // One folder made in a folder then covered, one covered itself.
    const std::vector<std::pair<std::string, std::string>> cases{
        {root + "/covered/made", root + "/covered"}, {root + "/made", root + "/made"}};
    for (const auto& [made, covered] : cases) {
      if (!result.empty()) break;
      fs::create_directories(made);
      if (::mount("dapplin-test", covered.c_str(), "tmpfs", 0, nullptr) != 0) {
        result = std::string(kRefused) + "a tmpfs: " + std::strerror(errno);
      }
    }
    release.set_value();
    for (const auto& [made, covered] : cases) {
      if (result.empty() && !watcher.waitForUnwatched(made)) {
        result = made + " under the mount was not reported unwatched: " + watcher.described();
      }
    }
  }
  ::umount2((root + "/covered").c_str(), MNT_DETACH);
  ::umount2((root + "/made").c_str(), MNT_DETACH);
  std::error_code error;
  fs::remove_all(base, error);
  return result;
}

TEST(InotifyUnreachableFolders, AFolderHiddenByAMountBeforeItsRecordIsReadIsReportedUnwatched) {
  if (auto lack = testing::lackOfInotifyRoom(16)) GTEST_SKIP() << *lack;
  const auto reply = testing::runInChild(aFolderHiddenByAMount, false);
  ASSERT_TRUE(reply) << "the child did not report";
  if (reply->starts_with(kRefused)) DAPPLIN_MOUNTING_REFUSED(reply->substr(std::strlen(kRefused)));
  EXPECT_EQ(*reply, "");
}

}  // namespace
}  // namespace dapplin
