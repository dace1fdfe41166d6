#include "Dapplin/platform/posix/InotifyWatchTree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include "Dapplin/platform/Path.hpp"
#include "Dapplin/platform/posix/InotifyFileEvents.hpp"

namespace dapplin {
namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// What a folder on the way to a root is watched for: the next name on the path made,
// removed or moved. Added to a watch the folder may have already, never narrowing it.
constexpr std::uint32_t kPathEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A set-up lists this many names of a folder before it stats them; with at least
// kParallelStatsFrom stats to make, kStatThreads threads make them. Each batch waits for
// its slowest thread, and on a busy machine a thread may start late: over a folder of
// 200,000 files 4,096 names a batch took 5.7 times a listing alone, 16,384 took 3.1. A
// batch holds about 3 MB while it lasts.
constexpr std::size_t kStatBatch = 16384;
constexpr std::size_t kParallelStatsFrom = 512;
constexpr std::size_t kStatThreads = 4;
// Unwatched folders reported by one walk at most; beyond that their parents stand for them.
constexpr std::size_t kUnwatchedReports = 64;

// Links followed at most while resolving one path, as the kernel allows (a loop ends there).
constexpr int kMostLinksFollowed = 40;

// The path with its symbolic links resolved; for a path that does not exist (yet), its
// longest existing beginning resolved, followed by the rest as given. A link that leads
// nowhere (yet) resolves to where it points, so that the way there is guarded and the
// root is watched once its folder is made.
std::string resolved(const std::string& path, int& linksLeft) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string result(real);
    std::free(real);
    return result;
  }
  if (path.size() <= 1 || path.find('/') == std::string::npos) return path;
  const std::string folder = resolved(parentFolder(path), linksLeft);
  const std::string entry = childPath(folder, lastComponent(path));
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(entry.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || linksLeft <= 0) {
    return entry;
  }
  --linksLeft;
  target.resize(static_cast<std::size_t>(length));
  return resolved(lexicallyNormal(target.starts_with('/') ? target : childPath(folder, target)),
                  linksLeft);
}

std::string resolved(const std::string& path) {
  int linksLeft = kMostLinksFollowed;
  return resolved(path, linksLeft);
}

bool notBefore(const timespec& time, const timespec& since) {
  return time.tv_sec > since.tv_sec ||
         (time.tv_sec == since.tv_sec && time.tv_nsec >= since.tv_nsec);
}

timespec coarseRealTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// `now`, on the clock the kernel stamps changes with, less the slack for coarse file systems.
timespec changesSince(timespec now) {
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

// What a failed lookup of a folder met in a listing or a record means: gone already (its
// parent reports that), or there but out of reach (not readable, too deep for a path to
// name), which leaves it without a watch.
bool gone(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

std::optional<InotifyWatchTree::OwnFile> InotifyWatchTree::OwnFile::at(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
  return OwnFile{parentFolder(path), lastComponent(path), {}};
}

void InotifyWatchTree::OwnFile::refresh() {
  struct stat info;
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    id = idOf(info);
  } else {
    id.reset();
  }
}

bool InotifyWatchTree::OwnFile::covers(const FileId& inFolder, const std::string& item) const {
  if (!id || *id != inFolder) return false;
  return item.starts_with(name) ||
         (item.starts_with('.') && item.compare(1, name.size(), name) == 0);
}

InotifyWatchTree::FileId InotifyWatchTree::idOf(const struct stat& info) {
  return FileId{info.st_dev, info.st_ino};
}

// The entry `path` names itself (a symbolic link, not where it leads); nothing when none.
std::optional<InotifyWatchTree::FileId> InotifyWatchTree::entryAt(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return idOf(info);
}

InotifyWatchTree::InotifyWatchTree(const std::vector<std::string>& paths, bool watchRoots,
                                   const std::optional<std::string>& ownFile, std::size_t budget,
                                   const std::atomic<bool>& stopping,
                                   std::function<void(std::uint64_t)> entryListed,
                                   std::function<timespec()> changeClock, Sink& sink)
    : watchRoots(watchRoots),
      ownFile(ownFile ? OwnFile::at(*ownFile) : std::nullopt),
      budget(budget),
      stopping(stopping),
      entryListed(std::move(entryListed)),
      changeClock(changeClock ? std::move(changeClock) : coarseRealTime),
      sink(sink) {
  for (const auto& path : paths) roots.push_back(Root{path, path, false});
}

void InotifyWatchTree::open(int descriptor) { inotify = descriptor; }

void InotifyWatchTree::close() {
  clearTables();
  inotify = -1;
}

void InotifyWatchTree::beginSetUp() { since = changesSince(changeClock()); }

void InotifyWatchTree::unwatchAll() {
  needsSetUp = false;
  for (const int watch : held) inotify_rm_watch(inotify, watch);
  clearTables();
}

void InotifyWatchTree::clearTables() {
  held.clear();
  watches.clear();
  rootWatches.clear();
  guards.clear();
  movedAway.reset();
}

// Watches each root's path and, if it leads to a folder, the root.
void InotifyWatchTree::watchPaths() {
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
void InotifyWatchTree::guardPath(const std::string& path, std::size_t root) {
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
bool InotifyWatchTree::walk() {
  std::deque<Pending> folders;
  const Listing rootListing = firstSetUp ? Listing::quiet() : Listing::reportingChangesSince(since);
  firstSetUp = false;
  for (const int watch : rootWatches) {
    if (stopping.load(std::memory_order_relaxed)) return false;
    const Watch root = watches.at(watch);
    if (!list(Pending{root.path, root.id, root.root}, rootListing, folders)) {
      reportUnwatched({root.path});
    }
  }
  expand(folders, Listing::reportingChangesSince(since));
  return true;
}

// A watch within the budget, or -1; `full` tells whether the budget or the system's limit
// refused it.
int InotifyWatchTree::addWatch(const std::string& path, std::uint32_t mask, bool* full) {
  if (held.size() >= budget) {
    sink.budgetReached();
    if (full) *full = true;
    return -1;
  }
  const int watch = inotify_add_watch(inotify, path.c_str(), mask);
  if (watch < 0) {
    const int error = errno;
    if (error == ENOSPC) {
      sink.budgetReached();
      if (full) *full = true;
    }
    errno = error;
    return -1;
  }
  held.insert(watch);
  return watch;
}

std::string InotifyWatchTree::fsPath(const std::string& path, std::size_t root) const {
  const Root& owner = roots[root];
  if (owner.followed == owner.path) return path;
  return owner.followed + path.substr(owner.path.size());
}

// Watches the queued folders breadth first and queues their subfolders, until the queue
// is empty or the budget runs out; what it leaves unwatched is reported so. Each folder is
// listed as `listing` says.
void InotifyWatchTree::expand(std::deque<Pending>& folders, const Listing& listing) {
  std::vector<std::string> unwatched;
  while (!folders.empty() && !stopping.load()) {
    Pending next = std::move(folders.front());
    folders.pop_front();
    bool full = false;
    const int watch = addWatch(fsPath(next.path, next.root), kFolderEvents | IN_DONT_FOLLOW, &full);
    if (watch < 0) {
      // Gone already: its parent reports it. Not readable, or too deep for a path to name:
      // inotify cannot watch it, nor anything below it.
      if (!full) {
        if (!gone(errno)) unwatched.push_back(next.path);
        continue;
      }
      unwatched.push_back(next.path);
      for (const auto& left : folders) unwatched.push_back(left.path);
      folders.clear();
      break;
    }
    // A folder watched already (met twice in a burst, or a root) was listed then.
    if (!watches.try_emplace(watch, Watch{next.path, next.id, next.root, false}).second) {
      if (listing.revisit && !list(next, Listing::quiet(), folders)) unwatched.push_back(next.path);
      continue;
    }
    if (ownFile && !ownFile->id) ownFile->refresh();
    if (!list(next, listing, folders)) unwatched.push_back(next.path);
    // A large tree moved in takes a while: the batch gathered so far still leaves on time.
    sink.flushIfDue();
  }
  reportUnwatched(std::move(unwatched));
}

// Lists one watched folder, queueing its subfolders on the same device. A stop ends the
// listing at the next entry, however large the folder: a quit must not wait for it. False
// when what is below it could not all be watched though it is there: the folder could not
// be read, or an entry in it could not be looked at (a folder listable but not
// searchable), so a subfolder may have been missed.
bool InotifyWatchTree::list(const Pending& folder, const Listing& listing,
                            std::deque<Pending>& folders) {
  const int fd = ::open(fsPath(folder.path, folder.root).c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return gone(errno);
  // The path may lead elsewhere since the folder was met: moved away (its records follow),
  // or hidden under a mount made over it, where its watch went too.
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || idOf(opened) != folder.id) {
    ::close(fd);
    return opened.st_dev == folder.id.device;
  }
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return false;
  }
  bool complete = true;
  const std::optional<timespec> changedSince = listing.changedSince;
  // A folder's own change time covers names made, removed or renamed in it before its
  // watch existed. The names still there carry change times of their own, so this is not
  // a change of everything below it.
  // The program's own folder changes with every save, which says nothing.
  struct stat own;
  const bool ours = ownFile && ownFile->id == folder.id;
  if (changedSince && !ours && ::fstat(fd, &own) == 0 && notBefore(own.st_ctim, *changedSince)) {
    sink.add(folder.path, FileEventFlag::ItemModified);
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
      batch.push_back(Listed{name, (changedSince && mayCount) || mayBeFolder, false, 0, {}});
    }
    statAll(fd, batch);
    for (const Listed& item : batch) {
      if (stopping.load(std::memory_order_relaxed)) break;
      if (item.wanted && !item.known && !gone(item.error)) complete = false;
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
  return complete;
}

// Stats the wanted entries of `batch` in the folder `fd`: on this thread alone for a few,
// else split among kStatThreads threads (the kernel answers stats in one folder in
// parallel). Each thread stops at a stop. A helper that cannot start leaves its share to
// this thread.
void InotifyWatchTree::statAll(int fd, std::vector<Listed>& batch) {
  const auto statRange = [this, fd, &batch](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && !stopping.load(std::memory_order_relaxed); ++i) {
      Listed& item = batch[i];
      item.known =
          item.wanted && ::fstatat(fd, item.name.c_str(), &item.info, AT_SYMLINK_NOFOLLOW) == 0;
      item.error = item.wanted && !item.known ? errno : 0;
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

void InotifyWatchTree::handle(const InotifyRecord& record) {
  const bool completesMove =
      movedAway && (record.mask & IN_MOVED_TO) && record.cookie == movedAway->cookie;
  if (!completesMove) settleMove();
  if (record.mask & IN_Q_OVERFLOW) {
    sink.add(roots.front().path, FileEventFlag::KernelDropped);
    needsSetUp = true;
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
    if (flags) sink.add(watch.path, flags | FileEventFlag::ItemIsDir);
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
    // Its subfolders were watched by path: one made just before the move was looked for
    // under the old path and not found, and is watched now.
    if (auto folder = subfolder(watch, path)) {
      std::deque<Pending> folders{*folder};
      expand(folders, Listing::revisitingSince(changesSince(changeClock())));
    }
  } else if (record.mask & (IN_CREATE | IN_MOVED_TO)) {
    if (ownFile) ownFile->refresh();  // the program's own folder may be the one made
    const auto folder = subfolder(watch, path);
    if (!folder) return;
    std::deque<Pending> folders{*folder};
    // A created folder may have been filled before its watch existed, so its contents are
    // reported; a folder moved in is covered by its own (recursive) event up to now, and
    // by change times for what changes before its subfolders are watched.
    expand(folders, (record.mask & IN_CREATE)
                        ? Listing::reportingCreated()
                        : Listing::reportingChangesSince(changesSince(changeClock())));
  } else if (record.mask & IN_ATTRIB) {
    // A folder that could not be read when it came was left without a watch, and one that
    // could be listed but not searched left its subfolders without: made readable, what
    // has no watch yet below it is watched now and reported whole, as if made.
    if (auto folder = subfolder(watch, path)) {
      std::deque<Pending> folders{*folder};
      expand(folders, Listing::revisitingCreated());
    }
  }
}

// The folder at `path`, named in a record of the watched folder `parent`, when it is to be
// watched: a folder on the parent's device. The record may be read after the path stopped
// leading there. Gone, or moved away (the records that say so follow), it needs nothing;
// hidden under a mount made over it or over a folder on its way, or not readable, it has
// no watch, and no later record would say it needs one, so it is reported unwatched.
std::optional<InotifyWatchTree::Pending> InotifyWatchTree::subfolder(const Watch& parent,
                                                                     const std::string& path) {
  struct stat info;
  if (::lstat(fsPath(path, parent.root).c_str(), &info) != 0) {
    if (!gone(errno) || hidden(parent)) reportUnwatched({path});
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) return std::nullopt;
  // A mount over the folder since it was made or moved in hides it.
  if (info.st_dev != parent.id.device) {
    reportUnwatched({path});
    return std::nullopt;
  }
  return Pending{path, idOf(info), parent.root};
}

// Whether the watched folder's path leads into another file system now: a mount made over
// it or over a folder on its way, up to its root. A folder moved or removed leaves the path
// (or what is left of it) on its own device.
bool InotifyWatchTree::hidden(const Watch& watch) const {
  const std::string& top = roots[watch.root].path;
  for (std::string path = watch.path;; path = parentFolder(path)) {
    struct stat info;
    if (::stat(fsPath(path, watch.root).c_str(), &info) == 0) {
      return info.st_dev != watch.id.device;
    }
    if (path == top || path.size() <= 1) return false;
  }
}

// Whether the name a guard watches stands for another entry now. The kernel may queue a
// record about it after a set-up that saw the result already (a root's own watch reports
// its removal first, its parent's watch a moment later, onto the new guard), and that
// record alone is no second change.
bool InotifyWatchTree::moved(const Guard& guard) {
  return entryAt(childPath(guard.folder, guard.name)) != guard.entry;
}

// The root is not the folder it was, or is gone: report it once, and set up again.
void InotifyWatchTree::rootChanged(std::size_t index) {
  needsSetUp = true;
  Root& root = roots[index];
  if (root.changed) return;
  root.changed = true;
  if (watchRoots) sink.add(root.path, FileEventFlag::RootChanged);
}

// A folder moved keeps its watches (and the events already queued on them). The kernel
// queues the two halves of a rename one after the other: a folder moved within the trees
// goes on under its new path; one moved elsewhere would report under its old path, so its
// watches are dropped.
void InotifyWatchTree::settleMove() {
  if (!movedAway) return;
  unwatchBelow(movedAway->path);
  movedAway.reset();
}

void InotifyWatchTree::renameBelow(const std::string& from, const std::string& to,
                                   std::size_t root) {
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

void InotifyWatchTree::unwatchBelow(const std::string& path) {
  for (auto it = watches.begin(); it != watches.end();) {
    if (!it->second.isRoot && (it->second.path == path || isInside(it->second.path, path))) {
      inotify_rm_watch(inotify, it->first);
      held.erase(it->first);
      it = watches.erase(it);
    } else {
      ++it;
    }
  }
}

// Reports the folders whose subtrees go unwatched; past kUnwatchedReports, by their
// parents (never above a root), which says more than needed but never less.
void InotifyWatchTree::reportUnwatched(std::vector<std::string> folders) {
  std::set<std::string> tops(folders.begin(), folders.end());
  while (tops.size() > kUnwatchedReports) {
    std::set<std::string> parents;
    for (const auto& path : tops) {
      const bool isRootPath = std::any_of(roots.begin(), roots.end(),
                                          [&](const Root& root) { return root.path == path; });
      parents.insert(isRootPath ? path : parentFolder(path));
    }
    if (parents == tops) break;
    tops = std::move(parents);
  }
  for (const auto& path : tops) sink.add(path, FileEventFlag::SubtreeUnwatched);
}

// Adds an event for `name` in `folder` unless it is one of the program's own files.
// False when it was dropped for that reason.
bool InotifyWatchTree::add(const FileId& folderId, const std::string& folder,
                           const std::string& name, FileEventFlags flags) {
  if (ownFile && ownFile->covers(folderId, name)) return false;
  sink.add(childPath(folder, name), flags);
  return true;
}

}  // namespace dapplin
