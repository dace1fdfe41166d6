#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileEvents.hpp"

namespace dapplin {

// Implements FileEvents with inotify, recursively: a stream watches every folder below each
// root that lies on the root's device (symbolic links below a root are not followed), and
// watches a folder created below a root at once, reporting what was made inside it before its
// watch existed. Each stream has one descriptor and one reader thread; the reader walks the
// trees (statting the names of a large folder on three short-lived helper threads besides
// its own), reads the records, gathers events for the latency after the first of a burst and
// posts them to the main queue as one batch. Flags are those of FileEventFlag: creation,
// removal, both halves of a rename, writes, attribute changes (on Linux also extended
// attributes alone), the folder bit, a kernel queue overflow, a changed root, and folders
// whose subtrees cannot be watched.
//
// A stream follows its roots by path, not by folder: a root given through a symbolic link is
// resolved when the watches are set up, and the folders on the way to each root are watched
// for the next name on the path. When that name is removed, moved or made again, or a root
// itself is deleted, moved or unmounted, the stream reports the root as changed and sets up
// all its watches again for whatever is at the paths then; so it does after a kernel queue
// overflow, which it reports as lost events. A root missing at start is watched once it exists.
//
// Nothing that changes while the watches are being set up is lost: every item found then
// whose change time is at most kTimestampSlack older than the start of the set-up is reported
// as modified, which covers both changes during the walk and file systems with coarse clocks.
// The items of the roots themselves are spared that at the first set-up: the roots are
// watched before start() returns, so before anything below them is measured. A stop ends a
// set-up within one entry, however large the folder it is listing.
//
// inotify watches are a per-user resource shared with every other program, so a stream
// takes at most a budget of them (a quarter of fs.inotify.max_user_watches by default), breadth
// first, so the shallow folders a window shows are watched before deep ones. The folders left
// unwatched are reported with FileEventFlag::SubtreeUnwatched (past a few dozen, through the
// folders that hold them), and standard error says so once per InotifyFileEvents.
class InotifyFileEvents final : public FileEvents {
 public:
  struct Options {
    // The file this program writes itself (the cache file). inotify cannot tell which
    // process caused an event, so a stream created with the ignore-self flag drops the
    // events of this file and of the temporary files named after it (the same name, with or
    // without a leading dot, followed by anything) that its atomic replacement goes through.
    // Its folder is recognised by device and inode, however either path is spelled.
    std::optional<std::string> ownFile;
    // Watches one stream may hold; absent: systemWatchBudget().
    std::optional<std::size_t> watchBudget;
    // Replaces the latency the settings ask for (a test or a benchmark that must not wait
    // 0.75 s for each batch).
    std::optional<double> latency;
    // Called on the stream's reader thread each time the walk that sets up its watches has
    // finished (or the budget ran out), at start and after every set-up again, with the
    // number of watches it holds. For measuring set-up and for waiting until deep folders
    // are covered.
    std::function<void(std::size_t watches)> setUpFinished;
    // Called on the reader thread for each entry a listing of the set-up looks at, with the
    // number looked at since the stream started. For counting how soon a stop ends it.
    std::function<void(std::uint64_t listed)> entryListed;
    // The clock the kernel stamps changes with, read as each set-up begins; absent:
    // CLOCK_REALTIME_COARSE. A test sets the set-up's moment instead of waiting for it.
    std::function<timespec()> changeClock;
  };

  // Changes whose time stamps lie this many seconds before a set-up still count as made
  // during it: file systems that keep coarse times (two seconds on FAT) round them down.
  static constexpr double kTimestampSlack = 2.0;

  // `main` receives every batch; it outlives every stream. The first stream that cannot
  // start says why on standard error, once.
  explicit InotifyFileEvents(MainQueue& main, Options options = {});

  // Absent when the settings ask for events from the past (inotify has no history) or name
  // no root. Roots that are missing or not folders are watched for from their nearest
  // existing folder; a stream fails to start only when it can watch nothing at all.
  std::unique_ptr<FileEventStream> create(const FileEventStreamSettings& settings,
                                          FileEventHandler handler) override;

  // A quarter of /proc/sys/fs/inotify/max_user_watches; a quarter of the kernel's old fixed
  // default of 8192 when that cannot be read.
  static std::size_t systemWatchBudget();

  // What is said once per InotifyFileEvents, whichever stream says it.
  struct Said;

 private:
  MainQueue& main;
  Options options;
  std::shared_ptr<Said> said;
};

}  // namespace dapplin
