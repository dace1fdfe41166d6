#include "Dapplin/platform/posix/InotifyFileEvents.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Dapplin/platform/posix/InotifyRecords.hpp"

namespace dapplin {

struct InotifyFileEvents::Said {
  std::atomic<bool> budget{false};       // the budget message, to standard error
  std::atomic<bool> cannotWatch{false};  // a stream that cannot start, to standard error
};

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// What a folder on the way to a root is watched for: the next name on the path made,
// removed or moved. Added to a watch the folder may have already, never narrowing it.
constexpr std::uint32_t kPathEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The share of the user's inotify watches one stream takes: a quarter, leaving the rest to
// the other programs that watch files (editors, file managers, indexers, build tools).
constexpr long long kWatchShare = 4;
constexpr std::size_t kFallbackWatchBudget = 8192 / kWatchShare;
// One read takes at most this much; the reader checks its batch deadline between reads, so
// a flood of records cannot hold a batch back.
constexpr std::size_t kReadBuffer = 64 * 1024;
// A set-up lists this many names of a folder before it stats them; with at least
// kParallelStatsFrom stats to make, kStatThreads threads make them.
constexpr std::size_t kStatBatch = 4096;
constexpr std::size_t kParallelStatsFrom = 512;
constexpr std::size_t kStatThreads = 4;
// Unwatched folders reported by one walk at most; beyond that their parents stand for them.
constexpr std::size_t kUnwatchedReports = 64;

constexpr const char* kBudgetMessage =
    "Dapplin watches only part of the folders it shows for changes: they hold more folders "
    "than its share of the system's inotify watches (fs.inotify.max_user_watches). The "
    "folders left unwatched are measured again from time to time instead.";

// What failed and errno's text, naming the per-user limit that a full table points to.
std::string failure(const std::string& what) {
  const int error = errno;
  std::string text = what + ": " + std::strerror(error);
  if (error == EMFILE) text += " (fs.inotify.max_user_instances or the open-file limit)";
  if (error == ENOSPC) text += " (fs.inotify.max_user_watches)";
  return text;
}

std::string childPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The path with its symbolic links resolved; for a path that does not exist (yet), its
// longest existing beginning resolved, followed by the rest as given.
std::string resolved(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string result(real);
    std::free(real);
    return result;
  }
  const auto slash = path.rfind('/');
  if (path.size() <= 1 || slash == std::string::npos) return path;
  return childPath(resolved(slash == 0 ? "/" : path.substr(0, slash)), path.substr(slash + 1));
}

// A folder, by what it is rather than how a path spells it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

FileId idOf(const struct stat& info) { return FileId{info.st_dev, info.st_ino}; }

// The entry `path` names itself (a symbolic link, not where it leads); nothing when none.
std::optional<FileId> entryAt(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return idOf(info);
}

bool notBefore(const timespec& time, const timespec& since) {
  return time.tv_sec > since.tv_sec ||
         (time.tv_sec == since.tv_sec && time.tv_nsec >= since.tv_nsec);
}

// Now, on the clock the kernel stamps changes with, less the slack for coarse file systems.
timespec changesSince() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const double slack = InotifyFileEvents::kTimestampSlack;
  const auto seconds = static_cast<time_t>(std::floor(slack));
  const auto nanos = static_cast<long>((slack - static_cast<double>(seconds)) * 1e9);
  now.tv_sec -= seconds;
  now.tv_nsec -= nanos;
  if (now.tv_nsec < 0) {
    now.tv_nsec += 1000000000L;
    now.tv_sec -= 1;
  }
  return now;
}

// A file descriptor closed when it goes away.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  void reset(int next = -1) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }
  int get() const { return fd; }
  bool valid() const { return fd >= 0; }

 private:
  int fd = -1;
};

// The program's own file and the temporary files named after it: a name in a folder known by
// device and inode, so that no spelling of either path (a symbolic link, "//", "/./") hides it.
struct OwnFile {
  static std::optional<OwnFile> at(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
    return OwnFile{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1), {}};
  }
  // Looks the folder up again: it may be made only by the first save, or made anew.
  void refresh() {
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      id = idOf(info);
    } else {
      id.reset();
    }
  }
  bool covers(const FileId& inFolder, const std::string& item) const {
    if (!id || *id != inFolder) return false;
    return item.starts_with(name) ||
           (item.starts_with('.') && item.compare(1, name.size(), name) == 0);
  }
  std::string folder;
  std::string name;
  std::optional<FileId> id;
};

// What the posted batches share with the stream: a stopped stream clears `delivering` on
// the main thread, where the batches run, so none reaches the handler afterwards.
struct Delivery {
  explicit Delivery(FileEventHandler handler) : handler(std::move(handler)) {}
  std::atomic<bool> delivering{true};
  const FileEventHandler handler;
};

// What listing a folder reports of the items it finds: each as created (a folder made
// below a root was filled before its watch existed), those changed since a time (made or
// written while the watches were set up), or nothing.
struct Listing {
  bool created = false;
  std::optional<timespec> changedSince;
  static Listing reportingCreated() { return Listing{true, std::nullopt}; }
  static Listing reportingChangesSince(timespec since) { return Listing{false, since}; }
  static Listing quiet() { return Listing{}; }
};

// Implements FileEventStream with one inotify descriptor and a reader thread that owns the
// watch table once started.
class InotifyStream final : public FileEventStream {
 public:
  InotifyStream(MainQueue& main, std::shared_ptr<InotifyFileEvents::Said> said,
                const FileEventStreamSettings& settings, FileEventHandler handler,
                const InotifyFileEvents::Options& options, std::size_t budget)
      : main(main),
        said(std::move(said)),
        latency(options.latency.value_or(settings.latency)),
        watchRoots(settings.flags & FileEventStreamFlag::WatchRoot),
        ownFile(settings.flags & FileEventStreamFlag::IgnoreSelf && options.ownFile
                    ? OwnFile::at(*options.ownFile)
                    : std::nullopt),
        setUpFinished(options.setUpFinished),
        entryListed(options.entryListed),
        budget(budget),
        delivery(std::make_shared<Delivery>(std::move(handler))) {
    for (const auto& path : settings.paths) roots.push_back(Root{path, path, false});
  }

  ~InotifyStream() override { stop(); }

  bool start() override {
    if (started) return false;
    started = true;
    inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid()) return cannotStart(failure("no inotify instance"));
    wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.valid()) return cannotStart(failure("no event descriptor"));

    // The roots and the folders on the way to them are watched here, so that events can
    // flow when start returns; the walk below the roots happens on the reader thread.
    since = changesSince();
    watchPaths();
    if (held.empty()) return cannotStart("no inotify watch could be added");

    try {
      reader = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return cannotStart(std::string("no reader thread: ") + error.what());
    }
    return true;
  }

  void stop() override {
    delivery->delivering.store(false);
    if (reader.joinable()) {
      stopping.store(true);
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
      reader.join();
    }
    release();
  }

 private:
  struct Root {
    std::string path;      // as given: everything below it is reported under this spelling
    std::string followed;  // the path with its symbolic links resolved at the last set-up
    bool changed;          // it has changed since the last set-up, which its watches miss
  };
  // A folder on the way to a root, watched for the next name on the path.
  struct Guard {
    int watch;
    std::string folder;
    std::string name;
    std::size_t root;
    std::optional<FileId> entry;  // what the name was when the guard was set
  };
  struct Watch {
    std::string path;  // in the spelling of its root
    FileId id;
    std::size_t root;
    bool isRoot;
  };
  struct Pending {
    std::string path;
    FileId id;
    std::size_t root;
  };
  struct MovedAway {
    std::uint32_t cookie;
    std::string path;
  };

  // A stream that cannot start is retried by its user at the next change of folders; the
  // first failure goes to standard error, the system log keeps its one message.
  bool cannotStart(const std::string& reason) {
    release();
    if (!said->cannotWatch.exchange(true)) {
      std::fprintf(stderr, "Dapplin cannot watch folders for changes: %s\n", reason.c_str());
    }
    return false;
  }

  // Closing the descriptor drops every watch it holds at once.
  bool release() {
    inotify.reset();
    wake.reset();
    clearTables();
    return false;
  }

  void clearTables() {
    held.clear();
    watches.clear();
    rootWatches.clear();
    guards.clear();
    movedAway.reset();
  }

  void run() {
    walk();
    std::vector<std::uint8_t> buffer(kReadBuffer);
    while (!stopping.load()) {
      std::array<pollfd, 2> polled{pollfd{inotify.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
      if (::poll(polled.data(), polled.size(), timeoutMillis()) < 0 && errno != EINTR) break;
      if (stopping.load()) break;
      if (polled[0].revents & POLLIN) readRecords(buffer);
      if (setUpNeeded) setUpAgain(buffer);
      if (!batch.flags.empty() && SteadyClock::now() >= deadline) flush();
    }
  }

  // Reads and handles what one read gives; the bytes read, 0 when nothing was there.
  std::size_t readRecords(std::vector<std::uint8_t>& buffer) {
    const ssize_t got = ::read(inotify.get(), buffer.data(), buffer.size());
    if (got <= 0) return 0;
    const auto parsed =
        parseInotifyRecords(std::span(buffer.data(), static_cast<std::size_t>(got)));
    for (const auto& record : parsed.records) handle(record);
    settleMove();
    return static_cast<std::size_t>(got);
  }

  int timeoutMillis() const {
    if (batch.flags.empty()) return -1;
    const auto left = std::chrono::duration<double, std::milli>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp(std::ceil(left.count()), 0.0, 1.0e9));
  }

  // Watches each root's path and, if it leads to a folder, the root.
  void watchPaths() {
    if (ownFile) ownFile->refresh();
    for (std::size_t index = 0; index < roots.size(); ++index) {
      Root& root = roots[index];
      root.followed = resolved(root.path);
      root.changed = false;
      guardPath(root.path, index);
      if (root.followed != root.path) guardPath(root.followed, index);
      bool full = false;
      const int watch = addWatch(root.followed, kFolderEvents, &full);
      if (full) reportUnwatched({root.path});
      struct stat info;
      if (watch < 0 || ::stat(root.followed.c_str(), &info) != 0) continue;
      auto [entry, added] = watches.try_emplace(watch, Watch{root.path, idOf(info), index, true});
      if (!added)
        entry->second.isRoot = true;  // a root inside another one, same folder
      else
        rootWatches.push_back(watch);
    }
  }

  // Watches each existing folder on the way to `path`, from "/" down, for the next name on
  // it. A missing folder ends the way: the folder before it waits for it to be made.
  void guardPath(const std::string& path, std::size_t root) {
    if (!path.starts_with('/')) return;
    std::string folder = "/";
    std::size_t at = 1;
    while (at < path.size()) {
      std::size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      const std::string name = path.substr(at, end - at);
      at = end + 1;
      if (name.empty() || name == ".") continue;  // "//" and "/./" name nothing
      const int watch = addWatch(folder, kPathEvents | IN_ONLYDIR | IN_MASK_ADD);
      if (watch < 0) return;
      const std::string next = childPath(folder, name);
      guards.push_back(Guard{watch, folder, name, root, entryAt(next)});
      folder = next;
    }
  }

  // Lists the roots and watches everything below them, reporting what changed meanwhile.
  // At the first set-up the roots' own watches exist before start() returns, so before
  // anything is measured there: what changed in a root before its watch is seen by the
  // measurement, and its items need no change times (the costly part of the walk, a stat
  // per file). Below the roots, and at every set-up again, they do.
  void walk() {
    std::deque<Pending> folders;
    const Listing rootListing =
        firstSetUp ? Listing::quiet() : Listing::reportingChangesSince(since);
    firstSetUp = false;
    for (const int watch : rootWatches) {
      if (stopping.load(std::memory_order_relaxed)) return;
      const Watch root = watches.at(watch);
      list(Pending{root.path, root.id, root.root}, rootListing, folders);
    }
    expand(folders, Listing::reportingChangesSince(since));
    // What changed during the set-up leaves now rather than at the batch's deadline.
    if (!batch.flags.empty()) flush();
    if (setUpFinished && !stopping.load()) setUpFinished(held.size());
  }

  // Sets every watch up again: a root's path may lead to another folder now, and after an
  // overflow folders made meanwhile have no watch. Records already queued are handled
  // first; those arriving while the old watches go are dropped, and the walk's change times
  // stand in for them.
  void setUpAgain(std::vector<std::uint8_t>& buffer) {
    since = changesSince();
    int queued = 0;
    if (::ioctl(inotify.get(), FIONREAD, &queued) != 0) queued = 0;
    for (std::size_t drained = 0; drained < static_cast<std::size_t>(queued);) {
      const std::size_t got = readRecords(buffer);
      if (got == 0) break;
      drained += got;
    }
    setUpNeeded = false;
    for (const int watch : held) inotify_rm_watch(inotify.get(), watch);
    clearTables();
    watchPaths();
    walk();
  }

  // A watch within the budget, or -1; `full` tells whether the budget or the system's limit
  // refused it.
  int addWatch(const std::string& path, std::uint32_t mask, bool* full = nullptr) {
    if (held.size() >= budget) {
      noteBudgetReached();
      if (full) *full = true;
      return -1;
    }
    const int watch = inotify_add_watch(inotify.get(), path.c_str(), mask);
    if (watch < 0) {
      if (errno == ENOSPC) {
        noteBudgetReached();
        if (full) *full = true;
      }
      return -1;
    }
    held.insert(watch);
    return watch;
  }

  std::string fsPath(const std::string& path, std::size_t root) const {
    const Root& owner = roots[root];
    if (owner.followed == owner.path) return path;
    return owner.followed + path.substr(owner.path.size());
  }

  // Watches the queued folders breadth first and queues their subfolders, until the queue
  // is empty or the budget runs out; what it leaves unwatched is reported so. Each folder is
  // listed as `listing` says.
  void expand(std::deque<Pending>& folders, const Listing& listing) {
    std::vector<std::string> unwatched;
    while (!folders.empty() && !stopping.load()) {
      Pending next = std::move(folders.front());
      folders.pop_front();
      bool full = false;
      const int watch =
          addWatch(fsPath(next.path, next.root), kFolderEvents | IN_DONT_FOLLOW, &full);
      if (watch < 0) {
        // Too deep for a path to name: inotify cannot watch it, nor anything below it.
        if (!full && errno == ENAMETOOLONG) {
          unwatched.push_back(next.path);
          continue;
        }
        if (!full) continue;  // gone already, or not readable: its parent still reports it
        unwatched.push_back(next.path);
        for (const auto& left : folders) unwatched.push_back(left.path);
        folders.clear();
        break;
      }
      // A folder watched already (met twice in a burst, or a root) was listed then.
      if (!watches.try_emplace(watch, Watch{next.path, next.id, next.root, false}).second) continue;
      if (ownFile && !ownFile->id) ownFile->refresh();
      list(next, listing, folders);
      // A large tree moved in takes a while: the batch gathered so far still leaves on time.
      if (!batch.flags.empty() && SteadyClock::now() >= deadline) flush();
    }
    reportUnwatched(std::move(unwatched));
  }

  // Lists one watched folder, queueing its subfolders on the same device. A stop ends the
  // listing at the next entry, however large the folder: a quit must not wait for it.
  void list(const Pending& folder, const Listing& listing, std::deque<Pending>& folders) {
    const int fd = ::open(fsPath(folder.path, folder.root).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
      ::close(fd);
      return;
    }
    const std::optional<timespec> changedSince = listing.changedSince;
    // A folder's own change time covers names made, removed or renamed in it before its
    // watch existed. The names still there carry change times of their own, so this is not
    // a change of everything below it.
    // The program's own folder changes with every save, which says nothing.
    struct stat own;
    const bool ours = ownFile && ownFile->id == folder.id;
    if (changedSince && !ours && ::fstat(fd, &own) == 0 && notBefore(own.st_ctim, *changedSince)) {
      addPath(folder.path, FileEventFlag::ItemModified);
    }
    std::vector<Listed> batch;
    bool more = true;
    while (more && !stopping.load(std::memory_order_relaxed)) {
      // A batch of names first, then their stats, several at once where there are many:
      // a stat per file is most of what a set-up costs.
      batch.clear();
      while (batch.size() < kStatBatch) {
        const dirent* entry = ::readdir(entries);
        if (!entry) {
          more = false;
          break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        // Folders need a stat (for their device), and so do files when change times count;
        // otherwise the type in the entry spares it, where the file system fills it in.
        // Only folders and regular files make up a size: other kinds need no change time.
        const bool mayBeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        const bool mayCount = mayBeFolder || entry->d_type == DT_REG;
        batch.push_back(Listed{name, (changedSince && mayCount) || mayBeFolder, false, {}});
      }
      statAll(fd, batch);
      for (const Listed& item : batch) {
        if (stopping.load(std::memory_order_relaxed)) break;
        if (entryListed) entryListed(++listedEntries);
        const struct stat& info = item.info;
        const bool isFolder = item.known && S_ISDIR(info.st_mode);
        if (listing.created) {
          add(folder.id, folder.path, item.name,
              FileEventFlag::ItemCreated | (isFolder ? FileEventFlag::ItemIsDir : 0));
        } else if (changedSince && item.known && !isFolder &&
                   notBefore(info.st_ctim, *changedSince)) {
          add(folder.id, folder.path, item.name, FileEventFlag::ItemModified);
        }
        // The measurement stays on one device, and so do the watches.
        if (isFolder && info.st_dev == folder.id.device) {
          folders.push_back({childPath(folder.path, item.name), idOf(info), folder.root});
        }
      }
    }
    ::closedir(entries);
  }

  // One entry of a listing and, when it needs one, its stat.
  struct Listed {
    std::string name;
    bool wanted;  // needs a stat
    bool known;   // the stat succeeded
    struct stat info;
  };

  // Stats the wanted entries of `batch` in the folder `fd`: on this thread alone for a few,
  // else split among kStatThreads threads (the kernel answers stats in one folder in
  // parallel). Each thread stops at a stop. A helper that cannot start leaves its share to
  // this thread.
  void statAll(int fd, std::vector<Listed>& batch) {
    const auto statRange = [this, fd, &batch](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to && !stopping.load(std::memory_order_relaxed); ++i) {
        Listed& item = batch[i];
        item.known =
            item.wanted && ::fstatat(fd, item.name.c_str(), &item.info, AT_SYMLINK_NOFOLLOW) == 0;
      }
    };
    const std::size_t wanted = static_cast<std::size_t>(
        std::count_if(batch.begin(), batch.end(), [](const Listed& item) { return item.wanted; }));
    if (wanted < kParallelStatsFrom) {
      statRange(0, batch.size());
      return;
    }
    const std::size_t share = (batch.size() + kStatThreads - 1) / kStatThreads;
    std::vector<std::thread> helpers;
    std::vector<std::pair<std::size_t, std::size_t>> left;
    for (std::size_t from = share; from < batch.size(); from += share) {
      const std::size_t to = std::min(batch.size(), from + share);
      try {
        helpers.emplace_back(statRange, from, to);
      } catch (const std::system_error&) {
        left.emplace_back(from, to);
      }
    }
    statRange(0, std::min(share, batch.size()));
    for (const auto& [from, to] : left) statRange(from, to);
    for (auto& helper : helpers) helper.join();
  }

  void handle(const InotifyRecord& record) {
    const bool completesMove =
        movedAway && (record.mask & IN_MOVED_TO) && record.cookie == movedAway->cookie;
    if (!completesMove) settleMove();
    if (record.mask & IN_Q_OVERFLOW) {
      addPath(roots.front().path, FileEventFlag::KernelDropped);
      setUpNeeded = true;
      return;
    }
    if (!record.name.empty() && (record.mask & kPathEvents)) {
      for (const Guard& guard : guards) {
        if (guard.watch == record.watch && guard.name == record.name && moved(guard)) {
          rootChanged(guard.root);
        }
      }
    }
    const auto found = watches.find(record.watch);
    if (found == watches.end()) return;  // a watch dropped already, or on a root's way only
    if (record.mask & IN_IGNORED) {
      if (found->second.isRoot) rootChanged(found->second.root);
      held.erase(found->first);
      watches.erase(found);
      return;
    }
    const Watch watch = found->second;  // a copy: the table may change below
    // The folder is no longer (or not only) at the root's path; the next set-up looks.
    if (roots[watch.root].changed) return;
    if (record.name.empty()) {
      // The folder itself. Below a root its parent's watch reports it; a root has no
      // parent here, so its own changes are reported from its own watch.
      if (!watch.isRoot) return;
      if (record.mask & kSelfEvents) {
        rootChanged(watch.root);
        return;
      }
      const FileEventFlags flags = fileEventFlagsForItem(record.mask);
      if (flags) addPath(watch.path, flags | FileEventFlag::ItemIsDir);
      return;
    }

    const FileEventFlags flags = fileEventFlagsForItem(record.mask);
    if (!flags) return;
    if (!add(watch.id, watch.path, record.name, flags)) return;
    if (!(record.mask & IN_ISDIR)) return;

    const std::string path = childPath(watch.path, record.name);
    if (record.mask & IN_MOVED_FROM) {
      movedAway = MovedAway{record.cookie, path};
    } else if (completesMove) {
      renameBelow(movedAway->path, path, watch.root);
      movedAway.reset();
    } else if (record.mask & (IN_CREATE | IN_MOVED_TO)) {
      if (ownFile) ownFile->refresh();  // the program's own folder may be the one made
      struct stat info;
      if (::lstat(fsPath(path, watch.root).c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
          info.st_dev != watch.id.device) {
        return;
      }
      std::deque<Pending> folders{{path, idOf(info), watch.root}};
      // A created folder may have been filled before its watch existed, so its contents are
      // reported; a folder moved in is covered by its own (recursive) event up to now, and
      // by change times for what changes before its subfolders are watched.
      expand(folders, (record.mask & IN_CREATE) ? Listing::reportingCreated()
                                                : Listing::reportingChangesSince(changesSince()));
    }
  }

  // Whether the name a guard watches stands for another entry now. The kernel may queue a
  // record about it after a set-up that saw the result already (a root's own watch reports
  // its removal first, its parent's watch a moment later, onto the new guard), and that
  // record alone is no second change.
  static bool moved(const Guard& guard) {
    return entryAt(childPath(guard.folder, guard.name)) != guard.entry;
  }

  // The root is not the folder it was, or is gone: report it once, and set up again.
  void rootChanged(std::size_t index) {
    setUpNeeded = true;
    Root& root = roots[index];
    if (root.changed) return;
    root.changed = true;
    if (watchRoots) addPath(root.path, FileEventFlag::RootChanged);
  }

  // A folder moved keeps its watches (and the events already queued on them). The kernel
  // queues the two halves of a rename one after the other: a folder moved within the trees
  // goes on under its new path; one moved elsewhere would report under its old path, so its
  // watches are dropped.
  void settleMove() {
    if (!movedAway) return;
    unwatchBelow(movedAway->path);
    movedAway.reset();
  }

  void renameBelow(const std::string& from, const std::string& to, std::size_t root) {
    for (auto& [watch, entry] : watches) {
      if (entry.isRoot) continue;  // a root keeps its name; its own watch reports the move
      if (entry.path == from) {
        entry.path = to;
        entry.root = root;
      } else if (isInside(entry.path, from)) {
        entry.path = to + entry.path.substr(from.size());
        entry.root = root;
      }
    }
  }

  void unwatchBelow(const std::string& path) {
    for (auto it = watches.begin(); it != watches.end();) {
      if (!it->second.isRoot && (it->second.path == path || isInside(it->second.path, path))) {
        inotify_rm_watch(inotify.get(), it->first);
        held.erase(it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Reports the folders whose subtrees go unwatched; past kUnwatchedReports, by their
  // parents (never above a root), which says more than needed but never less.
  void reportUnwatched(std::vector<std::string> folders) {
    std::set<std::string> tops(folders.begin(), folders.end());
    while (tops.size() > kUnwatchedReports) {
      std::set<std::string> parents;
      for (const auto& path : tops) {
        const bool isRootPath = std::any_of(roots.begin(), roots.end(),
                                            [&](const Root& root) { return root.path == path; });
        parents.insert(isRootPath ? path : parentOf(path));
      }
      if (parents == tops) break;
      tops = std::move(parents);
    }
    for (const auto& path : tops) addPath(path, FileEventFlag::SubtreeUnwatched);
  }

  // Adds an event for `name` in `folder` unless it is one of the program's own files.
  // False when it was dropped for that reason.
  bool add(const FileId& folderId, const std::string& folder, const std::string& name,
           FileEventFlags flags) {
    if (ownFile && ownFile->covers(folderId, name)) return false;
    addPath(childPath(folder, name), flags);
    return true;
  }

  void addPath(const std::string& path, FileEventFlags flags) {
    if (batch.flags.empty()) {
      deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                          std::chrono::duration<double>(latency));
      batch.paths.emplace();
    } else if (batch.flags.back() == flags && batch.paths->back() == path) {
      return;  // a write followed by more writes to the same file says nothing new
    }
    batch.flags.push_back(flags);
    batch.paths->push_back(path);
  }

  void flush() {
    main.async([delivery = delivery, batch = std::move(batch)] {
      if (delivery->delivering.load()) delivery->handler(batch);
    });
    batch = FileEventBatch{};
  }

  void noteBudgetReached() {
    if (!said->budget.exchange(true)) std::fprintf(stderr, "%s\n", kBudgetMessage);
  }

  MainQueue& main;
  const std::shared_ptr<InotifyFileEvents::Said> said;
  const double latency;
  const bool watchRoots;
  std::optional<OwnFile> ownFile;
  const std::function<void(std::size_t)> setUpFinished;
  const std::function<void(std::uint64_t)> entryListed;
  const std::size_t budget;
  const std::shared_ptr<Delivery> delivery;

  bool started = false;
  Descriptor inotify;
  Descriptor wake;
  std::thread reader;
  std::atomic<bool> stopping{false};
  // Filled by start() before the reader exists, then the reader's alone until it is joined.
  std::vector<Root> roots;
  std::unordered_set<int> held;  // every watch the descriptor holds
  std::unordered_map<int, Watch> watches;
  std::vector<int> rootWatches;
  std::vector<Guard> guards;
  timespec since{};  // the start of the last set-up, less the slack
  bool setUpNeeded = false;
  bool firstSetUp = true;
  std::uint64_t listedEntries = 0;     // entries the set-up walks have looked at
  std::optional<MovedAway> movedAway;  // the first half of a folder's rename, just read
  FileEventBatch batch;
  SteadyClock::time_point deadline;
};

}  // namespace

InotifyFileEvents::InotifyFileEvents(MainQueue& main, Options options)
    : main(main), options(std::move(options)), said(std::make_shared<Said>()) {}

std::unique_ptr<FileEventStream> InotifyFileEvents::create(const FileEventStreamSettings& settings,
                                                           FileEventHandler handler) {
  if (settings.sinceWhen != kFileEventIdSinceNow || settings.paths.empty()) return nullptr;
  const std::size_t budget = options.watchBudget.value_or(systemWatchBudget());
  return std::make_unique<InotifyStream>(main, said, settings, std::move(handler), options, budget);
}

std::size_t InotifyFileEvents::systemWatchBudget() {
  std::ifstream limits("/proc/sys/fs/inotify/max_user_watches");
  long long maximum = 0;
  if (!(limits >> maximum) || maximum <= 0) return kFallbackWatchBudget;
  return static_cast<std::size_t>(maximum / kWatchShare);
}

}  // namespace dapplin
