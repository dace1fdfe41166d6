// The cost of change watching over inotify: setting up and tearing down the watches of a
// tree of 6,000 folders (time, the process's resident memory, the kernel's slab memory), and
// the delay from a file write to its batch on the main queue.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/posix/InotifyFileEvents.hpp"

namespace {

namespace fs = std::filesystem;
using dapplin::FileEventBatch;
using dapplin::FileEventStreamSettings;
using dapplin::InotifyFileEvents;
using dapplin::ThreadDispatch;
using Clock = std::chrono::steady_clock;

// 20 folders below the root, 13 below each, 22 below each of those: 20 × (1 + 13 + 13 × 22)
// = 6,000 folders, plus the root.
constexpr int kTop = 20;
constexpr int kMiddle = 13;
constexpr int kLeaves = 22;
constexpr int kFolders = kTop * (1 + kMiddle + kMiddle * kLeaves);

class TemporaryTree {
 public:
  // `files` small files in every folder below the root.
  // `withFolders` false: the root alone, for a benchmark to fill.
  explicit TemporaryTree(int files = 0, bool withFolders = true) {
    std::string pattern = (fs::temp_directory_path() / "dapplin-watch-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    if (!withFolders) return;
    for (int t = 0; t < kTop; ++t) {
      for (int m = 0; m < kMiddle; ++m) {
        for (int l = 0; l < kLeaves; ++l) {
          const std::string leaf =
              root + "/t" + std::to_string(t) + "/m" + std::to_string(m) + "/l" + std::to_string(l);
          fs::create_directories(leaf);
          for (int f = 0; f < files; ++f) std::ofstream(leaf + "/f" + std::to_string(f)) << "x";
        }
      }
    }
    // Old enough that a set-up does not take the tree's own making for changes made during
    // it (the stream allows two seconds for coarse file-system clocks).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  ~TemporaryTree() { fs::remove_all(root); }
  std::string root;
};

TemporaryTree& tree(int files = 0) {
  static TemporaryTree bare;
  if (files == 0) return bare;
  static TemporaryTree withFiles(files);
  return withFiles;
}

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long slabKiB() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    long value = 0;
    meminfo >> value;
    if (key == "Slab:") return value;
    meminfo.ignore(64, '\n');
  }
  return 0;
}

// The peer of a set-up: the same breadth-first walk adding the same watches, listing every
// folder but examining only its subfolders, as a set-up that needs no change times of files
// would. A set-up must report what changes while it runs, which costs it an examination of
// every file on top of this.
std::size_t listingOnlySetUp(const std::string& root) {
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  if (inotify < 0) std::abort();
  std::deque<std::string> folders{root};
  std::size_t watches = 0;
  while (!folders.empty()) {
    const std::string folder = std::move(folders.front());
    folders.pop_front();
    constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    if (::inotify_add_watch(inotify, folder.c_str(), kMask) < 0) continue;
    ++watches;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* listing = ::fdopendir(fd);
    struct stat own;
    ::fstat(fd, &own);
    while (const dirent* entry = ::readdir(listing)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      struct stat info;
      if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
          info.st_dev == own.st_dev) {
        folders.push_back(folder + "/" + name);
      }
    }
    ::closedir(listing);
  }
  ::close(inotify);
  return watches;
}

FileEventStreamSettings settingsFor(const std::string& root, double latency) {
  FileEventStreamSettings settings;
  settings.paths = {root};
  settings.latency = latency;
  settings.flags = 0x1D;
  return settings;
}

// Set-up: from create() to the reader's report that every watch is in place, and its ratio
// to the listing-only peer measured in the same iteration. Tear-down: stopping and
// destroying the stream. Memory: resident and slab growth while it runs. The argument is the
// number of files in each of the deepest folders (0, or 10: 57,200 files).
void BM_WatchSetUpAndTearDown(benchmark::State& state) {
  const std::string& root = tree(static_cast<int>(state.range(0))).root;
  GMainContext* context = g_main_context_new();
  double tearDownSeconds = 0;
  double setUpSeconds = 0;
  double peerSeconds = 0;
  double residentGrowth = 0;
  double slabGrowth = 0;
  std::size_t watches = 0;
  {
    ThreadDispatch dispatch(context);
    for (auto _ : state) {
      const auto peerBegan = Clock::now();
      benchmark::DoNotOptimize(listingOnlySetUp(root));
      peerSeconds += std::chrono::duration<double>(Clock::now() - peerBegan).count();

      auto finished = std::make_shared<std::promise<std::size_t>>();
      InotifyFileEvents::Options options;
      options.setUpFinished = [finished](std::size_t count) { finished->set_value(count); };
      InotifyFileEvents events(dispatch.mainQueue(), options);
      const long residentBefore = residentKiB();
      const long slabBefore = slabKiB();

      const auto began = Clock::now();
      auto stream = events.create(settingsFor(root, 0.75), [](const FileEventBatch&) {});
      if (!stream->start()) state.SkipWithError("the stream did not start");
      watches = finished->get_future().get();
      const auto setUp = Clock::now();
      residentGrowth += static_cast<double>(residentKiB() - residentBefore);
      slabGrowth += static_cast<double>(slabKiB() - slabBefore);

      const auto tearing = Clock::now();
      stream.reset();
      tearDownSeconds += std::chrono::duration<double>(Clock::now() - tearing).count();
      setUpSeconds += std::chrono::duration<double>(setUp - began).count();
      state.SetIterationTime(std::chrono::duration<double>(setUp - began).count());
    }
  }
  g_main_context_unref(context);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["folders"] = kFolders + 1;
  state.counters["watches"] = static_cast<double>(watches);
  state.counters["teardown_ms"] = tearDownSeconds / runs * 1000.0;
  state.counters["listing_only_ms"] = peerSeconds / runs * 1000.0;
  state.counters["to_listing_only"] = setUpSeconds / peerSeconds;
  state.counters["resident_KiB"] = residentGrowth / runs;
  state.counters["slab_KiB"] = slabGrowth / runs;
}
BENCHMARK(BM_WatchSetUpAndTearDown)
    ->Arg(0)
    ->Arg(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A root holding one folder of `files` small files, made once: the folder a set-up met in
// a home directory's download or photo folder. Below the root, so that its files need
// their change times at the first set-up too.
const std::string& largeFolder(int files) {
  static TemporaryTree made(0, false);
  static const bool filled = [files] {
    fs::create_directory(made.root + "/large");
    for (int f = 0; f < files; ++f)
      std::ofstream(made.root + "/large/f" + std::to_string(f)) << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // as above
    return true;
  }();
  (void)filled;
  return made.root;
}

// The set-up of a root holding one large folder against the listing-only peer, side by side
// in each iteration. The argument is the number of files in the folder.
void BM_WatchSetUpOfOneLargeFolder(benchmark::State& state) {
  const std::string& root = largeFolder(static_cast<int>(state.range(0)));
  GMainContext* context = g_main_context_new();
  double setUpSeconds = 0;
  double peerSeconds = 0;
  {
    ThreadDispatch dispatch(context);
    for (auto _ : state) {
      const auto peerBegan = Clock::now();
      benchmark::DoNotOptimize(listingOnlySetUp(root));
      peerSeconds += std::chrono::duration<double>(Clock::now() - peerBegan).count();

      auto finished = std::make_shared<std::promise<std::size_t>>();
      InotifyFileEvents::Options options;
      options.setUpFinished = [finished](std::size_t count) { finished->set_value(count); };
      InotifyFileEvents events(dispatch.mainQueue(), options);
      const auto began = Clock::now();
      auto stream = events.create(settingsFor(root, 0.75), [](const FileEventBatch&) {});
      if (!stream->start()) state.SkipWithError("the stream did not start");
      finished->get_future().get();
      const double took = std::chrono::duration<double>(Clock::now() - began).count();
      setUpSeconds += took;
      state.SetIterationTime(took);
      stream.reset();
    }
  }
  g_main_context_unref(context);
  state.counters["listing_only_ms"] =
      peerSeconds / static_cast<double>(state.iterations()) * 1000.0;
  state.counters["to_listing_only"] = setUpSeconds / peerSeconds;
}
BENCHMARK(BM_WatchSetUpOfOneLargeFolder)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// From the start of a write (creating a file) to the batch's arrival on the main thread, at the
// latency in milliseconds given as the argument (750: the product's; 0: the stream's own overhead).
void BM_WriteToBatch(benchmark::State& state) {
  const std::string& root = tree().root;
  const double latency = static_cast<double>(state.range(0)) / 1000.0;
  GMainContext* context = g_main_context_new();
  {
    ThreadDispatch dispatch(context);
    auto finished = std::make_shared<std::promise<std::size_t>>();
    InotifyFileEvents::Options options;
    options.setUpFinished = [finished](std::size_t count) { finished->set_value(count); };
    InotifyFileEvents events(dispatch.mainQueue(), options);
    // The event awaited: a leftover batch of the previous write must not count.
    std::string awaited;
    dapplin::FileEventFlags awaitedFlags = 0;
    bool arrived = false;
    auto stream = events.create(settingsFor(root, latency), [&](const FileEventBatch& batch) {
      for (std::size_t i = 0; i < batch.flags.size(); ++i) {
        if ((*batch.paths)[i] == awaited && batch.flags[i] == awaitedFlags) arrived = true;
      }
    });
    if (!stream->start()) state.SkipWithError("the stream did not start");
    finished->get_future().get();

    int written = 0;
    for (auto _ : state) {
      const std::string file = root + "/t7/m5/l3/written" + std::to_string(written++);
      awaited = file;
      awaitedFlags = dapplin::FileEventFlag::ItemCreated;
      arrived = false;
      const auto writing = Clock::now();
      std::ofstream(file) << "x";
      while (!arrived) dispatch.iterate(true);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - writing).count());
      // The removal's own batch, so the next write starts a fresh one.
      awaitedFlags = dapplin::FileEventFlag::ItemRemoved;
      arrived = false;
      fs::remove(file);
      while (!arrived) dispatch.iterate(true);
    }
  }
  g_main_context_unref(context);
}
BENCHMARK(BM_WriteToBatch)
    ->Arg(750)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
