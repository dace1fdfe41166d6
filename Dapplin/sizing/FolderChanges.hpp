#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileEvents.hpp"

namespace dapplin {

// Tells the controller when something changed on disk below the folders on screen. It
// follows a set of root folders with one file-event stream and turns each batch into a list
// of changes for `onChange`; when events were lost or a root itself changed it reports
// nothing at all (an absent list), meaning any folder may have changed. Main thread only.
//
// A stream may be unable to watch some folders (the system limits its watches) and says so
// per folder. Changes there would go unseen, so a size that includes such a folder, or lies
// inside one, must never count as confirmed for good: every kUnwatchedRecheckInterval, while
// the stream stands by what it said, each such folder is reported as a recursive change, and
// the folders on screen around it are measured again.
class FolderChanges {
 public:
  struct Change {
    std::string path;  // the path the event names, as the stream reports it
    bool recursive;    // everything below `path` must be assumed changed

    bool operator==(const Change&) const = default;
  };

  using Handler = std::function<void(const std::optional<std::vector<Change>>& changes)>;

  // Event flags that turn a whole batch into one absent report: dropped events, wrapped
  // event ids, a changed root.
  static constexpr FileEventFlags kLostOrRootMask = 0x2E;
  // Event flags that make an event a change.
  static constexpr FileEventFlags kRelevantMask = 0x401F01;
  // Event flags that make a change recursive: a folder, or a rescan of the subtree.
  static constexpr FileEventFlags kRecursiveMask = 0x20001;
  static constexpr double kLatency = 0.75;
  static constexpr double kUnwatchedRecheckInterval = 60.0;
  // A stream that could not start (the system had no inotify instance or watch left) is
  // tried again this often with the same roots, until one starts or the roots change.
  static constexpr double kStartRetryInterval = 10.0;
  static constexpr std::uint32_t kStreamFlags =
      FileEventStreamFlag::UseCFTypes | FileEventStreamFlag::WatchRoot |
      FileEventStreamFlag::IgnoreSelf | FileEventStreamFlag::FileEvents;

  // Idle: no stream, no roots. `events` and `main` (for the recheck of unwatched folders)
  // outlive the watcher.
  FolderChanges(FileEvents& events, MainQueue& main, Handler onChange);
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;
  // Stops the stream first, so no batch reaches a destroyed watcher.
  ~FolderChanges();

  // Follows exactly `newRoots`. The same set keeps the running stream; another set replaces
  // it (events between the old stream's stop and the new one's start are not seen); an
  // empty set leaves the watcher idle. The roots are kept only once a stream runs, so a
  // failed creation or start is tried again by the next call, even with the same set, and
  // on its own every kStartRetryInterval meanwhile. A stream that starts only on such a
  // retry reports nothing at once (an absent list): what changed while none ran was missed.
  void watch(const std::set<std::string>& newRoots);

  // Stops and releases the running stream, if any, and forgets the roots and the folders it
  // could not watch.
  void stopStream();

 private:
  // The stream's callback: calls `onChange` at most once per batch, with the changes in
  // event order (neither sorted nor de-duplicated), or with nothing when the batch reports
  // lost events or a changed root. A batch without changes gives no call. Folders reported
  // unwatched are kept for the recheck; a lost-or-root event forgets the earlier ones, since
  // the stream then sets up its watches again and reports them anew.
  void handleEvents(const FileEventBatch& batch);

  void recheckUnwatched();
  // Creates and starts a stream over `newRoots`; false when either fails.
  bool startStream(const std::set<std::string>& newRoots);
  void retryStart(const std::set<std::string>& wanted);

  FileEvents& events;
  MainQueue& main;
  std::unique_ptr<FileEventStream> stream;  // absent exactly when `roots` is empty
  std::set<std::string> roots;
  std::set<std::string> unwatched;  // folders whose subtrees the stream cannot watch
  std::optional<WorkItem> recheck;  // due while `unwatched` is not empty
  std::optional<WorkItem> retry;    // due while the wanted roots have no stream
  const Handler onChange;
};

}  // namespace dapplin
