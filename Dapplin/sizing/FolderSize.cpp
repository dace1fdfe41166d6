#include "Dapplin/sizing/FolderSize.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Dapplin/platform/ThreadSafety.hpp"
#include "Dapplin/sizing/WalkObserver.hpp"

namespace dapplin {
namespace {

constexpr std::int64_t kBlockSize = 512;
constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

// A listing is read this much at a time, whatever the folder's size: memory does not grow
// with a folder of a million entries.
constexpr std::size_t kListingBytes = 32 * 1024;
// Subfolders kept from one listing before they are walked; the rest of the listing is
// read again from its position afterwards. Bounds the memory of each level of a deep tree.
constexpr std::size_t kMaxPendingPerFolder = 256;
// Folders each thread keeps open on its way down; deeper ones close their shallowest
// ancestors, which are opened again through ".." on the way back up.
constexpr std::size_t kOpenFoldersPerThread = 16;
constexpr std::size_t kSeenShards = 16;
constexpr unsigned kMaxWalkThreads = 4;

// Linux has no packages. These are the suffixes of the bundles that the desktop of the
// original platform shows as single items, so they are sized as a whole neither there
// nor here.
constexpr std::array<std::string_view, 5> kPackageSuffixes = {".app", ".bundle", ".framework",
                                                              ".plugin", ".kext"};

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

std::int64_t allocatedBytes(std::int64_t blocks) {
  if (blocks <= 0) return 0;
  if (blocks > kMaxBytes / kBlockSize) return kMaxBytes;
  return blocks * kBlockSize;
}

template <typename T>
const T* success(const FolderWalkResult<T>& result) {
  return result ? &*result : nullptr;
}

template <typename T>
T* success(FolderWalkResult<T>& result) {
  return result ? &*result : nullptr;
}

FolderWalkError failure(const auto& result) { return result.error(); }

// Files with two or more links already counted, shared by the walk's threads; sharded so
// that threads counting different files rarely wait for each other.
class SeenFiles {
 public:
  // True the first time `id` is offered.
  bool firstSighting(const FolderSize::FileID& id) {
    Shard& shard = shards[std::hash<FolderSize::FileID>{}(id) % kSeenShards];
    MutexLock guard(shard.lock);
    return shard.ids.insert(id).second;
  }

 private:
  struct Shard {
    Mutex lock;
    std::unordered_set<FolderSize::FileID> ids GUARDED_BY(lock);
  };
  std::array<Shard, kSeenShards> shards;
};

// A folder handed from one thread to another, already opened and checked.
struct Subtree {
  std::unique_ptr<OpenFolder> folder;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  WalkObserver::Folder node = nullptr;
};

// What the threads of one measurement share: the starting folder's identity, the seen
// files, the cancellation and the queue of folders handed over.
class SharedWalk {
 public:
  SharedWalk(const Cancellation& cancellation, const EntryStatus& root, WalkObserver* observer)
      : rootDevice(root.device),
        rootMount(root.mount),
        observer(observer),
        cancellation(cancellation) {}

  const std::uint64_t rootDevice;
  const std::uint64_t rootMount;
  WalkObserver* const observer;  // may be null
  SeenFiles seen;

  // Polled at every entry by every thread. Once cancelled, every thread stops.
  bool cancelled() {
    if (stopped.load(std::memory_order_relaxed)) return true;
    if (!cancellation.isCancelled()) return false;
    MutexLock guard(lock);
    stopped = true;
    wake.notify_all();
    return true;
  }

  // Whether some thread waits for work that nobody has handed it yet.
  bool wantsWork() const { return hungry.load(std::memory_order_relaxed) > 0; }

  void give(Subtree subtree) EXCLUDES(lock) {
    MutexLock guard(lock);
    queue.push_back(std::move(subtree));
    begun = true;
    updateHunger();
    wake.notify_one();
  }

  // Waits until `count` threads wait for work (or the walk is cancelled), so that the first
  // folders listed are shared out at once instead of whenever a thread gets going.
  void awaitWaiting(unsigned count) EXCLUDES(lock) {
    MutexLock guard(lock);
    guard.wait(ready, [&]() REQUIRES(lock) { return waiting >= count || stopped; });
  }

  // The next folder for a thread that has finished its own (`wasBusy` tells whether it held
  // one); absent once every thread has finished and nothing is queued, or on cancellation.
  std::optional<Subtree> take(bool wasBusy) EXCLUDES(lock) {
    MutexLock guard(lock);
    if (wasBusy) --busy;
    ++waiting;
    updateHunger();
    ready.notify_one();
    guard.wait(wake,
               [&]() REQUIRES(lock) { return stopped || !queue.empty() || (busy == 0 && begun); });
    if (!stopped && !queue.empty()) {
      Subtree next = std::move(queue.front());
      queue.pop_front();
      --waiting;
      ++busy;
      updateHunger();
      return next;
    }
    --waiting;
    updateHunger();
    wake.notify_all();
    return std::nullopt;
  }

 private:
  void updateHunger() REQUIRES(lock) {
    hungry = static_cast<int>(waiting) - static_cast<int>(queue.size());
  }

  const Cancellation& cancellation;
  std::atomic<bool> stopped{false};
  std::atomic<int> hungry{0};  // written under lock, read without it
  Mutex lock;
  std::condition_variable wake;
  std::condition_variable ready;  // a thread started waiting
  std::deque<Subtree> queue GUARDED_BY(lock);
  unsigned busy GUARDED_BY(lock) = 0;     // threads walking a subtree
  unsigned waiting GUARDED_BY(lock) = 0;  // threads waiting in take
  bool begun GUARDED_BY(lock) = false;    // the starting folder was handed out
};

// One thread's part of a measurement: a depth-first walk of the subtrees it takes, with
// its own total.
class Walker {
 public:
  explicit Walker(SharedWalk& shared) : shared(shared), buffer(kListingBytes) {}

  void run() {
    bool busy = false;
    while (auto subtree = shared.take(busy)) {
      busy = true;
      walk(std::move(*subtree));
    }
  }

  std::int64_t total = 0;
  bool problem = false;
  // A folder could not be opened for want of descriptors while this thread held none it
  // could give up: the others held them. One thread alone would have managed.
  bool starved = false;

 private:
  // One folder on the way down.
  struct Frame {
    std::unique_ptr<OpenFolder> folder;  // null while closed to spare descriptors
    std::uint64_t device = 0;            // what it must be when opened again
    std::uint64_t inode = 0;
    std::int64_t position = 0;         // the listing goes on after the entries handled
    bool mustSeek = false;             // the descriptor is not at `position`
    bool listed = false;               // the listing reached its end (or failed)
    std::vector<std::string> pending;  // subfolders listed and not yet walked
    WalkObserver::Folder node = nullptr;
  };

  void walk(Subtree subtree) {
    push(std::move(subtree.folder), subtree.device, subtree.inode, subtree.node);
    while (!stack.empty()) {
      if (shared.cancelled()) {
        stack.clear();
        openCount = pendingCount = closedBelow = 0;
        return;
      }
      Frame& top = stack.back();
      if (!top.pending.empty()) {
        share();
        if (top.pending.empty()) continue;
        std::string name = std::move(top.pending.back());
        top.pending.pop_back();
        --pendingCount;
        descend(name);
      } else if (!top.listed) {
        list(top);
      } else {
        ascend();
      }
    }
  }

  void push(std::unique_ptr<OpenFolder> folder, std::uint64_t device, std::uint64_t inode,
            WalkObserver::Folder node) {
    if (openCount >= kOpenFoldersPerThread) closeShallowest();
    Frame& frame = stack.emplace_back();
    frame.folder = std::move(folder);
    frame.device = device;
    frame.inode = inode;
    frame.node = node;
    ++openCount;
  }

  // Part of `frame`'s folder could not be read: the result is a lower bound.
  void fault(const Frame& frame) {
    problem = true;
    if (shared.observer != nullptr) shared.observer->incomplete(frame.node);
  }

  WalkObserver::Folder enter(const Frame& parent, const std::string& name,
                             const EntryStatus& status) {
    if (shared.observer == nullptr) return nullptr;
    return shared.observer->entered(parent.node, name.c_str(), status);
  }

  // Closes the descriptor of the shallowest open folder other than the deepest one and
  // `keep`; false when there is none to close. The search starts at `closedBelow`, below
  // which every folder is closed, so a chain of any depth costs the same per level.
  bool closeShallowest(const OpenFolder* keep = nullptr) {
    bool allClosedSoFar = true;
    for (std::size_t i = closedBelow; i + 1 < stack.size(); ++i) {
      if (!stack[i].folder) {
        if (allClosedSoFar) closedBelow = i + 1;
        continue;
      }
      if (stack[i].folder.get() == keep) {
        allClosedSoFar = false;
        continue;
      }
      stack[i].folder.reset();
      stack[i].mustSeek = true;
      --openCount;
      if (allClosedSoFar) closedBelow = i + 1;
      return true;
    }
    return false;
  }

  // Opens `name` below `parent`, checking that it is the folder `expected` described:
  // a folder swapped for another (or for a link) between the two is never walked.
  std::unique_ptr<OpenFolder> openChecked(OpenFolder& parent, const char* name,
                                          const EntryStatus& expected) {
    for (;;) {
      auto opened = parent.open(name);
      if (auto* folder = success(opened)) {
        const auto status = (*folder)->status();
        const auto* info = success(status);
        if (info == nullptr || info->device != expected.device || info->inode != expected.inode) {
          return nullptr;
        }
        return std::move(*folder);
      }
      if (failure(opened) != FolderWalkError::tooManyOpen) return nullptr;
      if (!closeShallowest(&parent)) {
        starved = true;
        return nullptr;
      }
    }
  }

  // The listed subfolder `name` of `parent`, opened if it belongs to the tree.
  std::unique_ptr<OpenFolder> openSubfolder(const Frame& parent, const std::string& name,
                                            EntryStatus& status) {
    const auto result = parent.folder->statusOf(name.c_str());
    const auto* info = success(result);
    if (info == nullptr || info->kind != EntryKind::folder) {
      fault(parent);  // gone, or replaced since it was listed
      return nullptr;
    }
    // Another mount (a bind mount of the same device included) adds nothing.
    if (info->mount != shared.rootMount || info->device != shared.rootDevice) return nullptr;
    status = *info;
    auto folder = openChecked(*parent.folder, name.c_str(), status);
    if (!folder) fault(parent);
    return folder;
  }

  void descend(const std::string& name) {
    EntryStatus status;
    auto folder = openSubfolder(stack.back(), name, status);
    if (!folder) return;
    WalkObserver::Folder node = enter(stack.back(), name, status);
    push(std::move(folder), status.device, status.inode, node);
  }

  // Hands one pending subfolder to a waiting thread, from the shallowest open folder that
  // has one (the largest share, most likely), but never this thread's last.
  void share() {
    if (!shared.wantsWork() || pendingCount < 2) return;
    for (Frame& frame : stack) {
      if (!frame.folder || frame.pending.empty()) continue;
      const std::string name = std::move(frame.pending.back());
      frame.pending.pop_back();
      --pendingCount;
      EntryStatus status;
      if (auto folder = openSubfolder(frame, name, status)) {
        WalkObserver::Folder node = enter(frame, name, status);
        shared.give(Subtree{std::move(folder), status.device, status.inode, node});
      }
      return;
    }
  }

  void ascend() {
    Frame done = std::move(stack.back());
    stack.pop_back();
    --openCount;
    closedBelow = std::min(closedBelow, stack.size());
    if (stack.empty() || stack.back().folder) return;
    Frame& parent = stack.back();
    // The parent is opened again here: the folders closed below it are one fewer.
    closedBelow = std::min(closedBelow, stack.size() - 1);
    for (;;) {
      auto opened = done.folder->openParent();
      if (auto* folder = success(opened)) {
        const auto status = (*folder)->status();
        const auto* info = success(status);
        if (info != nullptr && info->device == parent.device && info->inode == parent.inode) {
          parent.folder = std::move(*folder);
          ++openCount;
          return;
        }
        break;
      }
      if (failure(opened) != FolderWalkError::tooManyOpen) break;
      if (!closeShallowest()) {
        starved = true;
        break;
      }
    }
    // The way back up was moved away while this thread walked below it: every closed
    // folder above is given up, and the result is a lower bound.
    problem = true;
    while (!stack.empty() && !stack.back().folder) {
      fault(stack.back());
      pendingCount -= stack.back().pending.size();
      stack.pop_back();
    }
    closedBelow = std::min(closedBelow, stack.size());
  }

  void list(Frame& frame) {
    if (frame.mustSeek) {
      frame.mustSeek = false;
      if (!frame.folder->seek(frame.position)) {
        fault(frame);
        frame.listed = true;
        return;
      }
    }
    if (!frame.folder->read(buffer, entries)) {
      fault(frame);
      frame.listed = true;
      return;
    }
    if (entries.empty()) {
      frame.listed = true;
      return;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (shared.cancelled()) return;
      const ListedEntry& entry = entries[i];
      count(frame, entry);
      frame.position = entry.position;
      if (frame.pending.size() >= kMaxPendingPerFolder && i + 1 < entries.size()) {
        frame.mustSeek = true;
        return;
      }
    }
  }

  void count(Frame& frame, const ListedEntry& entry) {
    if (entry.kind == EntryKind::folder) {
      frame.pending.emplace_back(entry.name);
      ++pendingCount;
      return;
    }
    if (entry.kind == EntryKind::other) return;  // links, devices, FIFOs, sockets
    const auto result = frame.folder->statusOf(entry.name);
    const auto* info = success(result);
    if (info == nullptr) {
      fault(frame);
      return;
    }
    if (info->kind == EntryKind::folder) {
      frame.pending.emplace_back(entry.name);
      ++pendingCount;
      return;
    }
    // A file bind-mounted from elsewhere is not part of this tree.
    if (info->kind != EntryKind::regularFile || info->mount != shared.rootMount) return;
    if (shared.observer != nullptr) shared.observer->counted(frame.node, *info);
    if (info->links >= 2) {
      const FolderSize::FileID id{static_cast<std::int32_t>(info->device), info->inode};
      if (!shared.seen.firstSighting(id)) return;
    }
    total = saturatingAdd(total, allocatedBytes(info->blocks));
  }

  SharedWalk& shared;
  std::vector<char> buffer;
  std::vector<ListedEntry> entries;
  std::vector<Frame> stack;
  std::size_t openCount = 0;
  std::size_t pendingCount = 0;
  std::size_t closedBelow = 0;  // every frame below this index is closed
};

}  // namespace

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  return a > kMaxBytes - b ? kMaxBytes : a + b;
}

bool isPackage(const std::string& path) {
  std::string_view name(path);
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::any_of(kPackageSuffixes.begin(), kPackageSuffixes.end(), [&](std::string_view s) {
    return name.size() > s.size() && endsWithIgnoringCase(name, s);
  });
}

unsigned defaultWalkThreads(unsigned processors) {
  return std::clamp(processors / 4, 1u, kMaxWalkThreads);
}

std::optional<FolderSize> measure(const std::string& path, const Cancellation& cancellation,
                                  FolderWalk& primitives, unsigned threads) {
  if (cancellation.isCancelled()) return std::nullopt;
  if (isPackage(path)) return std::nullopt;
  return walkTree(path, cancellation, primitives, threads, nullptr);
}

std::optional<FolderSize> walkTree(const std::string& path, const Cancellation& cancellation,
                                   FolderWalk& primitives, unsigned threads,
                                   WalkObserver* observer) {
  if (cancellation.isCancelled()) return std::nullopt;

  const auto listed = primitives.statusOfPath(path);
  const auto* rootInfo = success(listed);
  if (rootInfo == nullptr) return FolderSize{0, true};
  if (rootInfo->kind != EntryKind::folder) return std::nullopt;
  auto opened = primitives.openPath(path);
  auto* root = success(opened);
  if (root == nullptr) return FolderSize{0, true};
  const auto openedStatus = (*root)->status();
  const auto* openedInfo = success(openedStatus);
  if (openedInfo == nullptr || openedInfo->device != rootInfo->device ||
      openedInfo->inode != rootInfo->inode) {
    return FolderSize{0, true};  // swapped between the two looks: not this folder
  }
  if (cancellation.isCancelled()) return std::nullopt;

  WalkObserver::Folder rootNode = observer != nullptr ? observer->began(*openedInfo) : nullptr;
  SharedWalk shared(cancellation, *openedInfo, observer);
  if (threads == 0) threads = defaultWalkThreads(primitives.processorCount());
  std::vector<Walker> walkers;
  walkers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) walkers.emplace_back(shared);

  const ThreadPriority priority = primitives.currentThreadPriority();
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&primitives, &priority, &walker = walkers[i]] {
        primitives.setCurrentThreadPriority(priority);
        walker.run();
      });
    } catch (const std::system_error&) {
      break;  // fewer threads walk the same tree
    }
  }
  shared.awaitWaiting(static_cast<unsigned>(helpers.size()));
  shared.give(Subtree{std::move(*root), openedInfo->device, openedInfo->inode, rootNode});
  walkers[0].run();
  for (auto& helper : helpers) helper.join();

  if (shared.cancelled()) return std::nullopt;
  // Under a tight open-file limit several threads can starve each other of descriptors
  // where one thread alone walks the tree whole, closing and reopening its own folders.
  const bool starved = std::any_of(walkers.begin(), walkers.end(),
                                   [](const Walker& walker) { return walker.starved; });
  if (starved && walkers.size() > 1) return walkTree(path, cancellation, primitives, 1, observer);
  FolderSize size;
  for (const Walker& walker : walkers) {
    size.bytes = saturatingAdd(size.bytes, walker.total);
    size.incomplete = size.incomplete || walker.problem;
  }
  return size;
}

}  // namespace dapplin
