// The walk under measure() on trees that break path-based walks: deeper than PATH_MAX with
// few descriptors, folders swapped while they are walked, bind mounts of the same device,
// huge folders, and the same tree split across threads.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/sizing/FolderSize.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CountingFolderWalk.hpp"
#include "tests/support/MountNamespace.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

PosixFolderWalk primitives;

std::optional<FolderSize> measureNow(const std::string& path, unsigned threads = 0,
                                     FolderWalk& walk = primitives) {
  const Cancellation never;
  return measure(path, never, walk, threads);
}

std::string text(const std::optional<FolderSize>& size) {
  if (!size) return "-";
  return std::to_string(size->bytes) + (size->incomplete ? " incomplete" : " complete");
}

std::int64_t allocated(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return static_cast<std::int64_t>(info.st_blocks) * 512;
}

// Writes `size` bytes to `name` below the open folder `at`; its allocated bytes.
std::int64_t writeFile(int at, const std::string& name, std::size_t size) {
  const int file = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string data(size, 'x');
  EXPECT_EQ(write(file, data.data(), data.size()), static_cast<ssize_t>(size));
  struct stat info {};
  fstat(file, &info);
  close(file);
  return static_cast<std::int64_t>(info.st_blocks) * 512;
}

// Removes everything below the open folder `at`, through descriptors only.
void removeContents(int at) {
  DIR* listing = fdopendir(dup(at));
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  for (const auto& name : names) {
    if (unlinkat(at, name.c_str(), 0) == 0) continue;
    const int folder = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    removeContents(folder);
    close(folder);
    unlinkat(at, name.c_str(), AT_REMOVEDIR);
  }
}

constexpr int kDeepLevels = 3000;  // "d/" each: 6,000 bytes of path, past PATH_MAX

// A chain of kDeepLevels folders "d" below `top`, made without ever naming a full path:
// a file every hundred levels, and at two levels 300 more folders (more than one listing
// holds before it walks them), some with a file. Returns the allocated bytes it made.
std::int64_t makeDeepChain(const std::string& top) {
  std::int64_t bytes = 0;
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < kDeepLevels; ++level) {
    if (level % 100 == 0) bytes += writeFile(at, "f", 5000);
    if (level == 5 || level == 1500) {
      for (int i = 0; i < 300; ++i) {
        const std::string name = "s" + std::to_string(i);
        mkdirat(at, name.c_str(), 0755);
        if (i % 50 == 0) {
          const int sibling = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          bytes += writeFile(sibling, "g", 9000);
          close(sibling);
        }
      }
    }
    mkdirat(at, "d", 0755);
    const int next = openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
  }
  bytes += writeFile(at, "bottom", 3000);
  close(at);
  return bytes;
}

void removeDeepChain(const std::string& top) {
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < kDeepLevels; ++level) {
    const int next = openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
  }
  for (int level = 0; level < kDeepLevels; ++level) {
    removeContents(at);
    const int parent = openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    unlinkat(parent, "d", AT_REMOVEDIR);
    at = parent;
  }
  close(at);
}

TEST(Walk, ThreadsFromProcessors) {
  const std::pair<unsigned, unsigned> cases[] = {{1, 1},  {2, 1},  {7, 1}, {8, 2},
                                                 {15, 3}, {16, 4}, {64, 4}};
  for (const auto& [processors, threads] : cases) {
    SCOPED_TRACE(processors);
    EXPECT_EQ(defaultWalkThreads(processors), threads);
  }
}

TEST(Walk, ATreeDeeperThanPathMaxIsExactWithSixtyFourDescriptors) {
  TempTree tree;
  tree.folder("top");
  const std::int64_t bytes = makeDeepChain(tree.path("top"));
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const auto reply = testing::runInChild(
        [&] {
          const rlimit few{64, 64};
          if (setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("refused");
          return text(measureNow(tree.path("top"), threads));
        },
        false);
    EXPECT_EQ(reply, std::to_string(bytes) + " complete");
  }
  removeDeepChain(tree.path("top"));
}

// Four threads under an open-file limit that leaves only a few descriptors free starve each
// other (each holds folders the others need room for); the walk falls back to one thread,
// which closes and opens its own, and the result is still exact and complete.
TEST(Walk, FourThreadsUnderATightOpenFileLimitStillMeasureTheWholeTree) {
  TempTree tree;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int c = 0; c < 3; ++c) {
        tree.file("top/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" +
                      std::to_string(c) + "/f",
                  static_cast<std::size_t>(1000 * (a + b + c + 1)));
      }
    }
  }
  const std::string whole = text(measureNow(tree.path("top"), 1));
  ASSERT_TRUE(whole.ends_with(" complete")) << whole;
  // The undefined-behaviour sanitizer checks an object's type the first time it meets it
  // through a pipe of its own, which the limit below leaves no room for: its verdict on
  // every type the four threads use is learned here, unlimited, and inherited by each child.
  ASSERT_EQ(text(measureNow(tree.path("top"), 4)), whole);
  for (const int free : {2, 3, 4, 5}) {
    SCOPED_TRACE(free);
    const auto reply = testing::runInChild(
        [&] {
          const auto open = static_cast<rlim_t>(
              std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
          // One of those listed was the listing's own, closed again.
          const rlimit few{open - 1 + static_cast<rlim_t>(free),
                           open - 1 + static_cast<rlim_t>(free)};
          if (setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("refused");
          return text(measureNow(tree.path("top"), 4));
        },
        false);
    EXPECT_EQ(reply, whole);
  }
}

// A folder replaced between the walk's look at it and its opening, by a symbolic link to a
// folder of large files or by another folder, is never walked: the tree's own bytes, marked
// incomplete, and never a byte from outside.
TEST(Walk, AFolderSwappedBeforeItIsOpenedIsNeverWalked) {
  TempTree tree;
  tree.file("top/keep", 8000);
  tree.file("top/x/small", 3000);
  tree.file("outside/big/full", 1 << 20);
  tree.file("outside/other/full", 1 << 20);
  fs::create_symlink(tree.path("outside/big"), tree.path("outside/link"));
  const std::int64_t keep = allocated(tree.path("top/keep"));
  const std::int64_t own = testing::reckonAllocatedBytes(tree.path("top"));

  for (const char* replacement : {"outside/link", "outside/other"}) {
    SCOPED_TRACE(replacement);
    testing::CountingFolderWalk walk(primitives);
    walk.beforeOpen = [&](const std::string& name) {
      if (name != "x") return;
      ASSERT_EQ(renameat2(AT_FDCWD, tree.path("top/x").c_str(), AT_FDCWD,
                          tree.path(replacement).c_str(), RENAME_EXCHANGE),
                0);
    };
    EXPECT_EQ(measureNow(tree.path("top"), 1, walk), (FolderSize{keep, true}));
    renameat2(AT_FDCWD, tree.path("top/x").c_str(), AT_FDCWD, tree.path(replacement).c_str(),
              RENAME_EXCHANGE);
    EXPECT_EQ(measureNow(tree.path("top")), (FolderSize{own, false}));
  }

  // The same race left to chance: the folder and the link trade places without pause.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      renameat2(AT_FDCWD, tree.path("top/x").c_str(), AT_FDCWD, tree.path("outside/link").c_str(),
                RENAME_EXCHANGE);
    }
  });
  for (int run = 0; run < 300; ++run) {
    const auto size = measureNow(tree.path("top"));
    ASSERT_TRUE(size);
    ASSERT_TRUE(size->bytes == keep || size->bytes == own) << text(size);
  }
  stop = true;
  swapper.join();
}

// A bind mount inside the tree, of a folder and of a file of the same device, is looked at
// (it is an entry of its folder) and left there: nothing inside it is examined or opened.
TEST(Walk, BindMountsOfTheSameDeviceAreNotCounted) {
  TempTree tree;
  tree.file("folder/own", 8192);
  tree.folder("folder/mnt");
  tree.file("folder/placeholder", 0);
  tree.file("elsewhere/big", 1 << 20);
  tree.file("elsewhere/inner/deep", 1 << 20);
  tree.file("file-elsewhere", 1 << 20);
  const auto reply = testing::runInChild(
      [&]() -> std::string {
        if (auto refused = testing::enterPrivateMountNamespace()) return "refused: " + *refused;
        if (mount(tree.path("elsewhere").c_str(), tree.path("folder/mnt").c_str(), nullptr, MS_BIND,
                  nullptr) != 0 ||
            mount(tree.path("file-elsewhere").c_str(), tree.path("folder/placeholder").c_str(),
                  nullptr, MS_BIND, nullptr) != 0) {
          return "bind mount failed";
        }
        return testing::measureRecordingNames(tree.path("folder"), primitives);
      },
      false);
  ASSERT_TRUE(reply);
  if (reply->starts_with("refused: ")) DAPPLIN_MOUNTING_REFUSED(reply->substr(9));
  EXPECT_EQ(*reply, std::to_string(allocated(tree.path("folder/own"))) +
                        " complete; examined: mnt own placeholder; opened:");
}

std::int64_t statusField(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// A folder of 200,000 entries is read a bounded batch at a time: the walk's memory does not
// grow with the folder, and a cancellation ends it at the next entry. The folder lives on a
// private tmpfs, which makes and drops its entries many times faster than a disk.
TEST(Walk, AHugeFolderTakesBoundedMemoryAndStopsAtTheNextEntry) {
  constexpr int kEntries = 200000;
  constexpr std::uint64_t kCancelAt = 1000;
  TempTree tree;
  tree.folder("huge");
  const std::string huge = tree.path("huge");
  const auto reply = testing::runInChild(
      [&]() -> std::string {
        if (auto refused = testing::enterPrivateMountNamespace()) return "refused: " + *refused;
        if (mount("tmpfs", huge.c_str(), "tmpfs", 0, "size=64m") != 0) {
          return std::string("refused: a tmpfs: ") + std::strerror(errno);
        }
        const std::string target = huge + "/target";
        std::fclose(std::fopen(target.c_str(), "w"));
        truncate(target.c_str(), 0);
        const int file = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        (void)write(file, "x", 1);
        close(file);
        for (int i = 2; i < kEntries; ++i) {
          if (link(target.c_str(), (huge + "/" + std::to_string(i)).c_str()) != 0) {
            return "cannot link";
          }
        }
        // Lines: the allocated bytes, the measurement, the KiB it grew at the peak, and for
        // 1 and 4 threads the cancelled result, the entries examined after the cancellation
        // and the folders left open.
        std::string result = std::to_string(allocated(target)) + "\n";
        // A first walk of a small folder sets up what any walk needs (threads, their
        // arenas); only what the huge folder adds to that counts.
        mkdir((huge + "/small").c_str(), 0755);
        measureNow(huge + "/small");
        const std::int64_t before = statusField("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        result += text(measureNow(huge)) + "\n";
        result += std::to_string(statusField("VmHWM") - before);

        for (const unsigned threads : {1u, 4u}) {
          testing::CountingFolderWalk walk(primitives);
          Cancellation cancellation;
          walk.beforeStatus = [&](std::uint64_t examined, const std::string&) {
            if (examined == kCancelAt) cancellation.cancel();
          };
          const auto size = measure(huge, cancellation, walk, threads);
          result += "\n" + text(size) + " " + std::to_string(walk.examined - kCancelAt) + " " +
                    std::to_string(walk.openFolders);
        }
        return result;
      },
      false);
  ASSERT_TRUE(reply);
  if (reply->starts_with("refused: ")) DAPPLIN_MOUNTING_REFUSED(reply->substr(9));
  std::istringstream lines(*reply);
  std::string bytes, measurement, growth, cancelledAlone, cancelledShared;
  std::getline(lines, bytes);
  std::getline(lines, measurement);
  std::getline(lines, growth);
  std::getline(lines, cancelledAlone);
  std::getline(lines, cancelledShared);
  ASSERT_NE(bytes, "0") << *reply;
  EXPECT_EQ(measurement, bytes + " complete");
  // The thread sanitizer keeps shadow memory for every byte the walk touches, so the bound
  // says nothing there.
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LT(std::stoll(growth), 4096) << "KiB more at the peak";
#endif
  EXPECT_EQ(cancelledAlone, "- 0 0");
  EXPECT_EQ(cancelledShared, "- 0 0");
}

// Holds each thread that examines a file named "f..." until a second thread has examined
// one too, so a test knows its walk was split between threads (a walk shares out folders
// as soon as its first folder is listed, while its other threads wait).
class SplitWalk {
 public:
  explicit SplitWalk(testing::CountingFolderWalk& walk) {
    walk.beforeStatus = [this](std::uint64_t, const std::string& name) {
      if (name[0] != 'f') return;
      std::unique_lock guard(lock);
      threads.insert(std::this_thread::get_id());
      arrived.notify_all();
      // One bound for the whole walk, not one per file: a thread held before it has listed
      // anything to share would otherwise wait it out at every file.
      if (!until) until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      arrived.wait_until(guard, *until, [&] { return threads.size() >= 2; });
    };
  }

  std::size_t threadCount() {
    std::lock_guard guard(lock);
    return threads.size();
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  std::set<std::thread::id> threads;                           // guarded by lock
  std::optional<std::chrono::steady_clock::time_point> until;  // guarded by lock
};

// Every thread of a walk runs at the priority of the thread that asked for it, so a scan
// at the queue's low priority never walks at ordinary priority.
TEST(Walk, EveryThreadWalksAtTheCallersPriority) {
  TempTree tree;
  for (int i = 0; i < 40; ++i) tree.file("t/d" + std::to_string(i) + "/f", 100);
  const ThreadPriority low{12, (2 << 13) | 6};  // best-effort I/O, level 6
  const auto reply = testing::runInChild(
      [&] {
        primitives.setCurrentThreadPriority(low);
        testing::CountingFolderWalk walk(primitives);
        SplitWalk split(walk);
        std::mutex lock;
        std::set<std::pair<int, int>> seen;
        const auto wait = walk.beforeStatus;
        walk.beforeStatus = [&](std::uint64_t examined, const std::string& name) {
          const ThreadPriority now = primitives.currentThreadPriority();
          {
            std::lock_guard guard(lock);
            seen.insert({now.niceness, now.io});
          }
          wait(examined, name);
        };
        measureNow(tree.path("t"), 4, walk);
        std::string result = std::to_string(split.threadCount()) + " threads:";
        for (const auto& [niceness, io] : seen) {
          result += " " + std::to_string(niceness) + "/" + std::to_string(io);
        }
        return result;
      },
      false);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->rfind("1 threads", 0), 0u) << *reply;
  EXPECT_EQ(reply->substr(reply->find(':')),
            ": " + std::to_string(low.niceness) + "/" + std::to_string(low.io));
}

TEST(Walk, OneTwoAndFourThreadsAgreeOnATreeWithLinksAcrossFolders) {
  TempTree tree;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      for (int k = 0; k < 10; ++k) {
        files.push_back("t/a" + std::to_string(i) + "/b" + std::to_string(j) + "/f" +
                        std::to_string(k));
        tree.file(files.back(), 1000u * static_cast<unsigned>(k + j));
      }
    }
  }
  for (std::size_t n = 0; n < 200; ++n) {
    const std::string& target = files[(n * 37) % files.size()];
    fs::create_hard_link(tree.path(target),
                         tree.path("t/a" + std::to_string(n % 8) + "/l" + std::to_string(n)));
  }
  const FolderSize expected{testing::reckonAllocatedBytes(tree.path("t")), false};
  for (const unsigned threads : {1u, 2u, 4u}) {
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, run " << run);
      testing::CountingFolderWalk walk(primitives);
      std::optional<SplitWalk> split;
      if (threads > 1) split.emplace(walk);
      EXPECT_EQ(measureNow(tree.path("t"), threads, walk), expected);
      if (split) {
        EXPECT_GE(split->threadCount(), 2u);
      }
    }
  }
}

}  // namespace
}  // namespace dapplin
