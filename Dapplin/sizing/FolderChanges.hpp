#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dapplin/platform/FileEvents.hpp"

namespace dapplin {

// Tells the controller when something changed on disk below the folders on screen. It
// follows a set of root folders with one file-event stream and turns each batch into a list
// of changes for `onChange`; when events were lost or a root itself changed it reports
// nothing at all (an absent list), meaning any folder may have changed. Main thread only.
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
  static constexpr std::uint32_t kStreamFlags =
      FileEventStreamFlag::UseCFTypes | FileEventStreamFlag::WatchRoot |
      FileEventStreamFlag::IgnoreSelf | FileEventStreamFlag::FileEvents;

  // Idle: no stream, no roots. `events` outlives the watcher.
  FolderChanges(FileEvents& events, Handler onChange);
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;
  // Stops the stream first, so no batch reaches a destroyed watcher.
  ~FolderChanges();

  // Follows exactly `newRoots`. The same set keeps the running stream; another set replaces
  // it (events between the old stream's stop and the new one's start are not seen); an
  // empty set leaves the watcher idle. The roots are kept only once a stream runs, so a
  // failed creation or start is tried again by the next call, even with the same set.
  void watch(const std::set<std::string>& newRoots);

  // Stops and releases the running stream, if any, and forgets the roots.
  void stopStream();

 private:
  // The stream's callback: calls `onChange` at most once per batch, with the changes in
  // event order (neither sorted nor de-duplicated), or with nothing when the batch reports
  // lost events or a changed root. A batch without changes gives no call.
  void handleEvents(const FileEventBatch& batch);

  FileEvents& events;
  std::unique_ptr<FileEventStream> stream;  // absent exactly when `roots` is empty
  std::set<std::string> roots;
  const Handler onChange;
};

}  // namespace dapplin
