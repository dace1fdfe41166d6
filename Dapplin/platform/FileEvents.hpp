#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dapplin {

// File-system event streams: a stream watches a list of root folders and hands over, on the
// main queue, batches of (path, flags) events for what changed below them, each batch
// gathered for a latency after its first event. The flag values are those of the original
// platform's file events, so the masks of the change watcher read the same everywhere.
// Real: platform/posix/InotifyFileEvents (recursive inotify). Tests: tests/support/
// FakeFileEvents. Streams are created, started, stopped and destroyed on the main thread.

using FileEventFlags = std::uint32_t;

// Per-event flags.
namespace FileEventFlag {
inline constexpr FileEventFlags MustScanSubDirs = 0x01;  // rescan everything below the path
inline constexpr FileEventFlags UserDropped = 0x02;      // events lost in the stream itself
inline constexpr FileEventFlags KernelDropped = 0x04;    // events lost in the kernel
inline constexpr FileEventFlags EventIdsWrapped = 0x08;
inline constexpr FileEventFlags RootChanged = 0x20;  // a root was deleted, moved or unmounted
inline constexpr FileEventFlags ItemCreated = 0x100;
inline constexpr FileEventFlags ItemRemoved = 0x200;
inline constexpr FileEventFlags ItemInodeMetaMod = 0x400;  // permissions, owner, times, xattrs
inline constexpr FileEventFlags ItemRenamed = 0x800;       // moved away or moved in
inline constexpr FileEventFlags ItemModified = 0x1000;     // contents written
inline constexpr FileEventFlags ItemIsDir = 0x20000;
inline constexpr FileEventFlags ItemCloned = 0x400000;
// Not one of the original platform's flags, which watches every folder: the stream cannot
// watch the folders below the path (the system's watch limit), so changes there go unreported
// until the stream reports a lost event or a changed root and sets up its watches again.
inline constexpr FileEventFlags SubtreeUnwatched = 0x80000000;
}  // namespace FileEventFlag

// Stream creation flags.
namespace FileEventStreamFlag {
inline constexpr std::uint32_t UseCFTypes = 0x01;  // event paths arrive as a list of strings
inline constexpr std::uint32_t WatchRoot = 0x04;   // report changes to a root itself
inline constexpr std::uint32_t IgnoreSelf = 0x08;  // drop events this program caused
inline constexpr std::uint32_t FileEvents = 0x10;  // name the items, not only their folders
}  // namespace FileEventStreamFlag

// The start point that asks only for events after the stream's creation.
inline constexpr std::uint64_t kFileEventIdSinceNow = 0xFFFFFFFFFFFFFFFF;

struct FileEventStreamSettings {
  std::vector<std::string> paths;  // the roots, absolute, sorted ascending
  std::uint64_t sinceWhen = kFileEventIdSinceNow;
  double latency = 0.75;  // seconds from a batch's first event to its delivery
  std::uint32_t flags = 0;

  bool operator==(const FileEventStreamSettings&) const = default;
};

// One delivery. `flags` holds one entry per event, so its size is the event count; `paths`
// holds the events' full paths in the same order, or is absent when the platform's paths
// could not be read as strings. A consumer reads min(flags.size(), paths->size()) events.
struct FileEventBatch {
  std::vector<FileEventFlags> flags;
  std::optional<std::vector<std::string>> paths;
};

using FileEventHandler = std::function<void(const FileEventBatch&)>;

// A created stream; destroying it stops it first and releases everything it holds.
class FileEventStream {
 public:
  FileEventStream() = default;
  FileEventStream(const FileEventStream&) = delete;
  FileEventStream& operator=(const FileEventStream&) = delete;
  virtual ~FileEventStream() = default;

  // Starts delivering. True once events can flow; false when the stream cannot run (nothing
  // on the way to any root can be watched, the platform refused). Called at most once.
  virtual bool start() = 0;

  // Stops delivering. When it returns, the handler is never called again, not even for a
  // batch already on its way to the main queue. Stopping twice does nothing.
  virtual void stop() = 0;
};

class FileEvents {
 public:
  FileEvents() = default;
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;
  virtual ~FileEvents() = default;

  // Creates a stopped stream with these settings whose batches go to `handler` on the main
  // queue, one batch per call. Absent when the settings cannot be served. The handler is
  // kept by the stream and may call back into its owner, even to destroy the stream.
  virtual std::unique_ptr<FileEventStream> create(const FileEventStreamSettings& settings,
                                                  FileEventHandler handler) = 0;
};

}  // namespace dapplin
