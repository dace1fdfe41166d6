#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileEvents.hpp"
#include "Dapplin/platform/Log.hpp"

namespace dapplin {

// Implements FileEvents with inotify, recursively: a stream watches every folder below each
// root that lies on the root's device (symbolic links are not followed), and watches a folder
// created below a root at once, reporting what was made inside it before its watch existed.
// Each stream has one descriptor and one reader thread; the reader walks the trees, reads
// the records, gathers events for the latency after the first of a burst and posts them to
// the main queue as one batch. Flags are those of FileEventFlag: creation, removal, both
// halves of a rename, writes, attribute changes (on Linux also extended attributes alone),
// the folder bit, a kernel queue overflow, and a root deleted, moved or unmounted.
//
// inotify watches are a per-user resource shared with every other program, so a stream
// takes at most a budget of them (half of fs.inotify.max_user_watches by default), breadth
// first, so the shallow folders a window shows are watched before deep ones; changes below
// the budget's reach are not reported, and the log says so once per InotifyFileEvents.
class InotifyFileEvents final : public FileEvents {
 public:
  struct Options {
    // The file this program writes itself (the cache file). inotify cannot tell which
    // process caused an event, so a stream created with the ignore-self flag drops the
    // events of this file and of the temporary files named after it (the same name, with or
    // without a leading dot, followed by anything) that its atomic replacement goes through.
    std::optional<std::string> ownFile;
    // Watches one stream may hold; absent: systemWatchBudget().
    std::optional<std::size_t> watchBudget;
    // Replaces the latency the settings ask for (a test or a benchmark that must not wait
    // 0.75 s for each batch).
    std::optional<double> latency;
    // Called once per stream on its reader thread when the walk that sets up its watches
    // has finished (or the budget ran out), with the number of watches it holds. For
    // measuring set-up and for waiting until deep folders are covered.
    std::function<void(std::size_t watches)> setUpFinished;
  };

  // `main` receives every batch; `log` the one budget message. Both outlive every stream.
  // The first stream that cannot start says why on standard error, once.
  InotifyFileEvents(MainQueue& main, Log& log, Options options = {});

  // Absent when the settings ask for events from the past (inotify has no history) or name
  // no root. Roots that are missing or not folders are skipped at start; a stream with no
  // root it can watch fails to start.
  std::unique_ptr<FileEventStream> create(const FileEventStreamSettings& settings,
                                          FileEventHandler handler) override;

  // Half of /proc/sys/fs/inotify/max_user_watches; half of the kernel's old fixed default of
  // 8192 when that cannot be read.
  static std::size_t systemWatchBudget();

  // What is said once per InotifyFileEvents, whichever stream says it.
  struct Said;

 private:
  MainQueue& main;
  Log& log;
  Options options;
  std::shared_ptr<Said> said;
};

}  // namespace dapplin
