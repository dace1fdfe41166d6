// The folder index must give, after any change, exactly what a full walk gives: random
// batches of operations applied to a real tree watched by real change streams, compared
// with a full walk after each batch, with 1 and 4 walk threads. The single operations are
// in FolderIndexTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Dapplin/platform/posix/InotifyFileEvents.hpp"
#include "Dapplin/platform/posix/MountTable.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/sizing/FolderChanges.hpp"
#include "Dapplin/sizing/FolderIndex.hpp"
#include "Dapplin/sizing/IndexedMeasurer.hpp"
#include "tests/platform/posix/RealMainLoop.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using testing::RealMainLoop;
using testing::TempTree;
namespace fs = std::filesystem;

std::string describe(const std::optional<FolderSize>& size) {
  if (!size) return "none";
  return std::to_string(size->bytes) + (size->incomplete ? " incomplete" : " complete");
}

void writeFile(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(bytes, 'x');
}

// Drops every capability but the one mounting needs from the effective set, so permission
// bits count for this user-namespace root as for anyone.
bool keepOnlyMounting() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective = 1u << CAP_SYS_ADMIN;
  data[1].effective = 0;
  return syscall(SYS_capset, &header, data) == 0;
}

bool writeText(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// A private mount namespace, owned by a user namespace of this (unprivileged) user, so the
// test may mount a tmpfs inside the tree. Empty when it can, else why not.
std::string enterMountNamespace() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // Dropping root made the process undumpable, which leaves its id maps to root.
  prctl(PR_SET_DUMPABLE, 1);
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no user namespace";
  if (!writeText("/proc/self/setgroups", "deny") ||
      !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "no id map";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "no private mounts";
  if (!keepOnlyMounting()) return "capabilities kept";
  return "";
}

// Applies random operations below `base`/m, from a fixed seed.
class RandomChanges {
 public:
  RandomChanges(std::string base, std::uint64_t seed, bool canMount)
      : base(std::move(base)), random(seed), canMount(canMount) {}

  std::string measured() const { return base + "/m"; }

  void makeTree() {
    for (int i = 0; i < 12; ++i) makeFolder(measured() + "/d" + std::to_string(i), 2);
  }

  // One batch of one to eight operations; returns what was done, for the failure message.
  std::string batch() {
    std::ostringstream done;
    const int count = 1 + pick(8);
    for (int i = 0; i < count; ++i) done << operation() << "; ";
    return done.str();
  }

  // Puts every permission back and every mount away, so the tree can be removed.
  void restore() {
    for (const auto& mountPoint : mounts) umount2(mountPoint.c_str(), MNT_DETACH);
    mounts.clear();
    for (const auto& folder : locked) chmod(folder.c_str(), 0755);
    locked.clear();
  }

 private:
  int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  std::string fresh() { return "n" + std::to_string(serial++); }

  void makeFolder(const std::string& path, int depth) {
    std::error_code error;
    fs::create_directories(path, error);
    const int files = pick(6);
    for (int i = 0; i < files; ++i) writeFile(path + "/" + fresh(), pick(3) * 4096 + pick(5000));
    if (depth > 0) {
      const int folders = pick(4);
      for (int i = 0; i < folders; ++i) makeFolder(path + "/" + fresh(), depth - 1);
    }
  }

  // Folders and files below the measured folder that can be reached now.
  void survey(std::vector<std::string>& folders, std::vector<std::string>& files) {
    folders = {measured()};
    files.clear();
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(
             measured(), fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      const auto status = it->symlink_status(error);
      if (fs::is_directory(status)) {
        folders.push_back(it->path().string());
      } else if (fs::is_regular_file(status)) {
        files.push_back(it->path().string());
      }
    }
    // Listing order differs from one file system to the next: the seed alone decides.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
  }

  template <typename T>
  const T& any(const std::vector<T>& list) {
    return list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))];
  }

  bool within(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder + "/");
  }

  std::string operation() {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    survey(folders, files);
    std::error_code error;
    const int kind = pick(16);
    const std::string folder = any(folders);
    switch (kind) {
      case 0:
      case 1: {
        const std::string path = folder + "/" + fresh();
        writeFile(path, pick(4) * 4096 + pick(3000));
        return "create " + path;
      }
      case 2:
        if (files.empty()) return "none";
        {
          const std::string file = any(files);
          writeFile(file, pick(6) * 8192 + pick(100));
          return "write " + file;
        }
      case 3:
        if (files.empty()) return "none";
        {
          const std::string file = any(files);
          // Shorter, or longer with nothing written: a sparse end.
          truncate(file.c_str(), pick(2) ? pick(2000) : (1 << 20) + pick(1 << 20));
          return "truncate " + file;
        }
      case 4:
        if (files.empty()) return "none";
        {
          const std::string file = any(files);
          fs::remove(file, error);
          return "delete " + file;
        }
      case 5:
        if (files.empty()) return "none";
        {
          const std::string file = any(files);
          const std::string to = folder + "/" + fresh();
          fs::rename(file, to, error);
          return "rename " + file + " " + to;
        }
      case 6: {
        const std::string from = any(folders);
        if (from == measured() || within(folder, from)) return "none";
        const std::string to = folder + "/" + fresh();
        fs::rename(from, to, error);
        return "rename folder " + from + " " + to;
      }
      case 7: {
        const std::string outside = base + "/out/" + fresh();
        makeFolder(outside, 1);
        const std::string to = folder + "/" + fresh();
        fs::rename(outside, to, error);
        return "move in " + to;
      }
      case 8: {
        const std::string from = any(folders);
        if (from == measured()) return "none";
        fs::create_directories(base + "/out", error);
        const std::string to = base + "/out/" + fresh();
        fs::rename(from, to, error);
        return "move out " + from;
      }
      case 9:
        if (files.empty()) return "none";
        {
          const std::string file = any(files);
          const std::string link = folder + "/" + fresh();
          fs::create_hard_link(file, link, error);
          return "link " + file + " " + link;
        }
      case 10: {
        const std::string outside = base + "/out/" + fresh();
        fs::create_directories(base + "/out", error);
        writeFile(outside, 4096 * (1 + pick(3)));
        const std::string link = folder + "/" + fresh();
        fs::create_hard_link(outside, link, error);
        return "link from outside " + link;
      }
      case 11: {
        const std::string path = folder + "/" + fresh();
        makeFolder(path, pick(3));
        return "mkdir " + path;
      }
      case 12: {
        const std::string victim = any(folders);
        if (victim == measured()) return "none";
        for (const auto& mountPoint : mounts) {
          if (within(mountPoint, victim)) return "none";
        }
        for (auto it = locked.begin(); it != locked.end();) {
          if (within(*it, victim)) {
            chmod(it->c_str(), 0755);
            it = locked.erase(it);
          } else {
            ++it;
          }
        }
        fs::remove_all(victim, error);
        return "rmdir " + victim;
      }
      case 13:
        if (folder == measured()) return "none";
        if (!locked.empty() && pick(2)) {
          const std::string back = locked.back();
          locked.pop_back();
          chmod(back.c_str(), 0755);
          return "readable " + back;
        }
        chmod(folder.c_str(), pick(2) ? 0 : 0444);
        locked.push_back(folder);
        return "unreadable " + folder;
      case 14:
        if (!canMount) return "none";
        if (!mounts.empty() && pick(2)) {
          const std::string back = mounts.back();
          mounts.pop_back();
          umount2(back.c_str(), MNT_DETACH);
          return "unmount " + back;
        }
        if (folder == measured() || mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") != 0) {
          return "none";
        }
        mounts.push_back(folder);
        writeFile(folder + "/on-tmpfs", 8192);
        return "mount " + folder;
      default: {
        // Several files in one folder at once.
        for (int i = 0; i < 3; ++i) writeFile(folder + "/" + fresh(), 4096);
        return "files in " + folder;
      }
    }
  }

  const std::string base;
  std::mt19937_64 random;
  const bool canMount;
  std::uint64_t serial = 0;
  std::vector<std::string> locked;  // folders made unreadable
  std::vector<std::string> mounts;
};

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// One measurer and the change stream it learns from.
struct Follower {
  Follower(RealMainLoop& loop, PosixFolderWalk& primitives, const std::string& base,
           unsigned threads, std::optional<std::size_t> budget, std::uint32_t wholeBelow)
      : threads(threads) {
    InotifyFileEvents::Options watch;
    watch.latency = 0.02;
    watch.watchBudget = budget;
    events = std::make_unique<InotifyFileEvents>(loop.mainQueue(), watch);
    IndexedMeasurer::Options options;
    options.threads = threads;
    options.wholeBelow = wholeBelow;
    options.mountTable = readMountTable;
    measurer = std::make_unique<IndexedMeasurer>(*events, primitives, options);
    FileEventStreamSettings settings;
    settings.paths = {base};
    settings.latency = FolderChanges::kLatency;
    settings.flags = FolderChanges::kStreamFlags;
    const std::string sentinel = base + "/sentinel-";
    stream = measurer->events().create(settings, [this, sentinel](const FileEventBatch& batch) {
      if (!batch.paths) return;
      for (const auto& path : *batch.paths) {
        if (path.starts_with(sentinel)) {
          marks = std::max<std::uint64_t>(marks, std::stoull(path.substr(sentinel.size())));
        }
      }
    });
  }

  unsigned threads;
  std::unique_ptr<InotifyFileEvents> events;
  std::unique_ptr<IndexedMeasurer> measurer;
  std::unique_ptr<FileEventStream> stream;
  std::uint64_t marks = 0;  // the last sentinel file seen
};

// Runs in a child that has dropped root. Empty when every comparison held; otherwise what
// differed, after which batch of which operations. `notes` tells what could not be tested.
std::string randomBatches(const std::string& base, std::uint64_t seed, std::uint64_t batches,
                          std::string& notes) {
  const std::string why = enterMountNamespace();
  if (!why.empty()) notes = "no tmpfs mounted inside the tree (" + why + ")";
  RealMainLoop loop;
  PosixFolderWalk primitives;
  RandomChanges changes(base, seed, why.empty());
  changes.makeTree();
  std::vector<std::unique_ptr<Follower>> followers;
  // One watches everything and keeps small records; one watches six folders only.
  followers.push_back(std::make_unique<Follower>(loop, primitives, base, 1, std::nullopt, 4));
  followers.push_back(std::make_unique<Follower>(loop, primitives, base, 4, 6, 16));
  for (auto& follower : followers) {
    if (!follower->stream || !follower->stream->start()) return "a stream did not start";
  }
  const Cancellation never;
  std::string result;
  std::string done = "the first walk";
  for (std::uint64_t round = 0; round <= batches && result.empty(); ++round) {
    if (round > 0) done = changes.batch();
    // Every event made before the sentinel's arrives before it.
    writeFile(base + "/sentinel-" + std::to_string(round + 1), 1);
    const bool arrived = loop.runUntil([&] {
      return std::all_of(followers.begin(), followers.end(),
                         [&](const auto& f) { return f->marks > round; });
    });
    if (!arrived) return "no event for the sentinel after batch " + std::to_string(round);
    for (auto& follower : followers) {
      const auto indexed = follower->measurer->measure(changes.measured(), never);
      const auto walked = measure(changes.measured(), never, primitives, follower->threads);
      if (describe(indexed) != describe(walked)) {
        result = "batch " + std::to_string(round) + " (" + done + "), " +
                 std::to_string(follower->threads) + " threads: index " + describe(indexed) +
                 ", full walk " + describe(walked);
        break;
      }
    }
  }
  for (auto& follower : followers) follower->stream->stop();
  changes.restore();
  return result;
}

TEST(FolderIndex, RandomBatchesGiveWhatAFullWalkGives) {
  // A fixed seed and a short run here; DAPPLIN_INDEX_SEED and DAPPLIN_INDEX_BATCHES run it
  // longer by hand. Long runs still find a rare change the watcher does not report (about
  // one batch in 10,000 under load), which a short run meets seldom.
  const std::uint64_t seed = fromEnvironment("DAPPLIN_INDEX_SEED", 29);
  const std::uint64_t batches = fromEnvironment("DAPPLIN_INDEX_BATCHES", 100);
  TempTree tree;
  tree.folder("base/out");
  ASSERT_EQ(chown(tree.path("base").c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId),
            0);
  ASSERT_EQ(
      chown(tree.path("base/out").c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0);
  const auto reply = testing::runInChild(
      [&] {
        std::string notes;
        const std::string result = randomBatches(tree.path("base"), seed, batches, notes);
        return notes + "\n" + result;
      },
      true);
  ASSERT_TRUE(reply) << "the unprivileged child did not report";
  const auto newline = reply->find('\n');
  const std::string notes = reply->substr(0, newline);
  if (!notes.empty()) std::cout << "[ note     ] " << notes << "\n";
  EXPECT_EQ(reply->substr(newline + 1), "") << "seed " << seed;
  // Whatever the child left unreadable is readable again for the tree's removal.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(tree.root(), error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_directory(error)) fs::permissions(it->path(), fs::perms::owner_all, error);
  }
}

}  // namespace
}  // namespace dapplin
