#include "Dapplin/platform/posix/InotifyFileEvents.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Dapplin/platform/posix/InotifyRecords.hpp"

namespace dapplin {

struct InotifyFileEvents::Said {
  std::atomic<bool> budget{false};       // the budget message, to the log
  std::atomic<bool> cannotWatch{false};  // a stream that cannot start, to standard error
};

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
constexpr std::size_t kFallbackWatchBudget = 8192 / 2;
// One read takes at most this much; the reader checks its batch deadline between reads, so
// a flood of records cannot hold a batch back.
constexpr std::size_t kReadBuffer = 64 * 1024;

constexpr const char* kBudgetMessage =
    "Dapplin watches only part of the folders it shows for changes: they hold more folders "
    "than its share of the system's inotify watches (fs.inotify.max_user_watches). Changes "
    "in the deepest folders show after a refresh.";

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

// The program's own file and the temporary files named after it, by folder and name.
struct OwnFile {
  static std::optional<OwnFile> at(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
    return OwnFile{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
  }
  bool covers(const std::string& inFolder, const std::string& item) const {
    if (inFolder != folder) return false;
    return item.starts_with(name) ||
           (item.starts_with('.') && item.compare(1, name.size(), name) == 0);
  }
  std::string folder;
  std::string name;
};

// What the posted batches share with the stream: a stopped stream clears `delivering` on
// the main thread, where the batches run, so none reaches the handler afterwards.
struct Delivery {
  explicit Delivery(FileEventHandler handler) : handler(std::move(handler)) {}
  std::atomic<bool> delivering{true};
  const FileEventHandler handler;
};

// Implements FileEventStream with one inotify descriptor and a reader thread that owns the
// watch table once started.
class InotifyStream final : public FileEventStream {
 public:
  InotifyStream(MainQueue& main, Log& log, std::shared_ptr<InotifyFileEvents::Said> said,
                const FileEventStreamSettings& settings, FileEventHandler handler,
                const InotifyFileEvents::Options& options, std::size_t budget)
      : main(main),
        log(log),
        said(std::move(said)),
        roots(settings.paths),
        latency(options.latency.value_or(settings.latency)),
        watchRoots(settings.flags & FileEventStreamFlag::WatchRoot),
        ownFile(settings.flags & FileEventStreamFlag::IgnoreSelf && options.ownFile
                    ? OwnFile::at(*options.ownFile)
                    : std::nullopt),
        setUpFinished(options.setUpFinished),
        budget(budget),
        delivery(std::make_shared<Delivery>(std::move(handler))) {}

  ~InotifyStream() override { stop(); }

  bool start() override {
    if (started) return false;
    started = true;
    inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid()) return cannotStart(failure("no inotify instance"));
    wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.valid()) return cannotStart(failure("no event descriptor"));

    // The roots are watched here, so that events can flow when start returns; the walk
    // below them happens on the reader thread.
    std::string problem = "none of its folders exists";
    for (const auto& root : roots) {
      struct stat info;
      if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
      if (watches.size() >= budget) {
        noteBudgetReached();
        break;
      }
      const int watch = inotify_add_watch(inotify.get(), root.c_str(), kFolderEvents);
      if (watch < 0) {
        const bool full = errno == ENOSPC;
        problem = failure(full ? std::string("no inotify watch") : root);
        if (full) noteBudgetReached();
        continue;
      }
      auto [entry, added] = watches.try_emplace(watch, Watch{root, info.st_dev, true});
      if (!added)
        entry->second.isRoot = true;  // a root inside another one, same folder
      else
        rootWatches.push_back(watch);
    }
    if (watches.empty()) return cannotStart(problem);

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
  struct Watch {
    std::string path;
    dev_t device;
    bool isRoot;
  };
  struct Pending {
    std::string path;
    dev_t device;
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
    watches.clear();
    return false;
  }

  void run() {
    std::deque<Pending> folders;
    for (const int watch : rootWatches) {
      const Watch& root = watches.at(watch);
      list(root.path, root.device, false, folders);
    }
    expand(folders, false);
    if (setUpFinished && !stopping.load()) setUpFinished(watches.size());

    std::vector<std::uint8_t> buffer(kReadBuffer);
    while (!stopping.load()) {
      std::array<pollfd, 2> polled{pollfd{inotify.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
      if (::poll(polled.data(), polled.size(), timeoutMillis()) < 0 && errno != EINTR) break;
      if (stopping.load()) break;
      if (polled[0].revents & POLLIN) {
        const ssize_t got = ::read(inotify.get(), buffer.data(), buffer.size());
        if (got > 0) {
          const auto parsed =
              parseInotifyRecords(std::span(buffer.data(), static_cast<std::size_t>(got)));
          for (const auto& record : parsed.records) handle(record);
          settleMove();
        }
      }
      if (!batch.flags.empty() && SteadyClock::now() >= deadline) flush();
    }
  }

  int timeoutMillis() const {
    if (batch.flags.empty()) return -1;
    const auto left = std::chrono::duration<double, std::milli>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp(std::ceil(left.count()), 0.0, 1.0e9));
  }

  // Watches the queued folders breadth first and queues their subfolders, until the queue
  // is empty or the budget runs out. With `reportContents` every item found is reported as
  // created: it was made before its folder's watch existed.
  void expand(std::deque<Pending>& folders, bool reportContents) {
    while (!folders.empty() && !stopping.load()) {
      Pending next = std::move(folders.front());
      folders.pop_front();
      if (watches.size() >= budget) {
        noteBudgetReached();
        return;
      }
      const int watch =
          inotify_add_watch(inotify.get(), next.path.c_str(), kFolderEvents | IN_DONT_FOLLOW);
      if (watch < 0) {
        if (errno == ENOSPC) {
          noteBudgetReached();
          return;
        }
        continue;  // gone already, or not readable: its parent still reports it
      }
      // A folder watched already (met twice in a burst, or a root) was listed then.
      if (!watches.try_emplace(watch, Watch{next.path, next.device, false}).second) continue;
      list(next.path, next.device, reportContents, folders);
      // A large tree moved in takes a while: the batch gathered so far still leaves on time.
      if (!batch.flags.empty() && SteadyClock::now() >= deadline) flush();
    }
  }

  void list(const std::string& path, dev_t device, bool reportContents,
            std::deque<Pending>& folders) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Only folders need a stat (for their device); the type in the entry spares it for
      // everything else, where the file system fills it in.
      struct stat info {};
      const bool mayBeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
      const bool isFolder = mayBeFolder &&
                            ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISDIR(info.st_mode);
      if (reportContents) {
        add(path, name, FileEventFlag::ItemCreated | (isFolder ? FileEventFlag::ItemIsDir : 0));
      }
      // The measurement stays on one device, and so do the watches.
      if (isFolder && info.st_dev == device) folders.push_back({childPath(path, name), device});
    }
    ::closedir(folder);
  }

  void handle(const InotifyRecord& record) {
    const bool completesMove =
        movedAway && (record.mask & IN_MOVED_TO) && record.cookie == movedAway->cookie;
    if (!completesMove) settleMove();
    if (record.mask & IN_Q_OVERFLOW) {
      addPath(roots.front(), FileEventFlag::KernelDropped);
      return;
    }
    const auto found = watches.find(record.watch);
    if (found == watches.end()) return;  // a watch dropped already
    if (record.mask & IN_IGNORED) {
      watches.erase(found);
      return;
    }
    const Watch& watch = found->second;
    if (record.name.empty()) {
      // The folder itself. Below a root its parent's watch reports it; a root has no
      // parent here, so its own changes are reported from its own watch.
      if (!watch.isRoot) return;
      if (record.mask & kSelfEvents) {
        if (watchRoots) addPath(watch.path, FileEventFlag::RootChanged);
        return;
      }
      const FileEventFlags flags = fileEventFlagsForItem(record.mask);
      if (flags) addPath(watch.path, flags | FileEventFlag::ItemIsDir);
      return;
    }

    const FileEventFlags flags = fileEventFlagsForItem(record.mask);
    if (!flags) return;
    const std::string folder = watch.path;  // `watch` may go while the table changes
    const dev_t device = watch.device;
    if (!add(folder, record.name, flags)) return;
    if (!(record.mask & IN_ISDIR)) return;

    const std::string path = childPath(folder, record.name);
    if (record.mask & IN_MOVED_FROM) {
      movedAway = MovedAway{record.cookie, path};
    } else if (completesMove) {
      renameBelow(movedAway->path, path);
      movedAway.reset();
    } else if (record.mask & (IN_CREATE | IN_MOVED_TO)) {
      struct stat info;
      if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_dev != device) {
        return;
      }
      std::deque<Pending> folders{{path, device}};
      // A created folder may have been filled before its watch existed, so its contents are
      // reported; a folder moved in is covered by its own (recursive) event.
      expand(folders, (record.mask & IN_CREATE) != 0);
    }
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

  void renameBelow(const std::string& from, const std::string& to) {
    for (auto& [watch, entry] : watches) {
      if (entry.isRoot) continue;  // a root keeps its name; its own watch reports the move
      if (entry.path == from) {
        entry.path = to;
      } else if (isInside(entry.path, from)) {
        entry.path = to + entry.path.substr(from.size());
      }
    }
  }

  void unwatchBelow(const std::string& path) {
    for (auto it = watches.begin(); it != watches.end();) {
      if (!it->second.isRoot && (it->second.path == path || isInside(it->second.path, path))) {
        inotify_rm_watch(inotify.get(), it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Adds an event for `name` in `folder` unless it is one of the program's own files.
  // False when it was dropped for that reason.
  bool add(const std::string& folder, const std::string& name, FileEventFlags flags) {
    if (ownFile && ownFile->covers(folder, name)) return false;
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
    if (!said->budget.exchange(true)) log.message(kBudgetMessage);
  }

  MainQueue& main;
  Log& log;
  const std::shared_ptr<InotifyFileEvents::Said> said;
  const std::vector<std::string> roots;
  const double latency;
  const bool watchRoots;
  const std::optional<OwnFile> ownFile;
  const std::function<void(std::size_t)> setUpFinished;
  const std::size_t budget;
  const std::shared_ptr<Delivery> delivery;

  bool started = false;
  Descriptor inotify;
  Descriptor wake;
  std::thread reader;
  std::atomic<bool> stopping{false};
  // Filled by start() before the reader exists, then the reader's alone until it is joined.
  std::unordered_map<int, Watch> watches;
  std::vector<int> rootWatches;
  std::optional<MovedAway> movedAway;  // the first half of a folder's rename, just read
  FileEventBatch batch;
  SteadyClock::time_point deadline;
};

}  // namespace

InotifyFileEvents::InotifyFileEvents(MainQueue& main, Log& log, Options options)
    : main(main), log(log), options(std::move(options)), said(std::make_shared<Said>()) {}

std::unique_ptr<FileEventStream> InotifyFileEvents::create(const FileEventStreamSettings& settings,
                                                           FileEventHandler handler) {
  if (settings.sinceWhen != kFileEventIdSinceNow || settings.paths.empty()) return nullptr;
  const std::size_t budget = options.watchBudget.value_or(systemWatchBudget());
  return std::make_unique<InotifyStream>(main, log, said, settings, std::move(handler), options,
                                         budget);
}

std::size_t InotifyFileEvents::systemWatchBudget() {
  std::ifstream limits("/proc/sys/fs/inotify/max_user_watches");
  long long maximum = 0;
  if (!(limits >> maximum) || maximum <= 0) return kFallbackWatchBudget;
  return static_cast<std::size_t>(maximum / 2);
}

}  // namespace dapplin
