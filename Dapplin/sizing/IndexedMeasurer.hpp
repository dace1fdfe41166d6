#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FileEvents.hpp"
#include "Dapplin/platform/FolderWalk.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"
#include "Dapplin/sizing/FolderIndex.hpp"
#include "Dapplin/sizing/FolderSize.hpp"

namespace dapplin {

// Measures folders the way measure() does, keeping a FolderIndex per measured folder so that
// measuring one again costs only what changed in it. It learns what changed from the change
// streams the program makes: the FileEvents it hands out wraps the real one, and each batch
// of a stream made through it reaches the indexes before the stream's own handler, so a
// folder is never measured again on a change the index has not heard of.
//
// An index is trusted only while a stream that covers its folder has run without a break
// since the start of the folder's last measurement: a folder measured with no stream over
// it, or after the stream that covered it stopped, is walked whole. Events lost by the
// stream, or a root of it changed, make every folder below its roots walked whole; the
// folders the stream reports unwatched are walked again at each measurement.
//
// Memory: all indexes together hold at most `memoryBound` bytes (kMemoryBound unless told).
// Beyond it the folders measured longest ago give their indexes up first, then the
// measured folder keeps its largest subtrees as one record each; a folder whose index
// cannot get under the bound at all is measured by full walks, as without an index.
//
// measure() may be called from any thread, several at once for different folders; the
// FileEvents and its streams are used on the main thread, as every FileEvents.
class IndexedMeasurer {
 public:
  static constexpr std::size_t kMemoryBound = 16u << 20;

  struct Options {
    unsigned threads = 0;  // per walk; 0 for the default rule
    std::size_t memoryBound = kMemoryBound;
    std::uint32_t wholeBelow = FolderIndex::kWholeBelow;
    // The system's table of mounts, read at every measurement: a mount made or removed
    // inside a folder changes its size without any change report, so any change of the
    // table makes every folder walked whole once. Absent: mounts are taken not to change.
    std::function<std::string()> mountTable;
  };

  // `inner` makes the real streams; `primitives` walks. Both outlive the measurer, which
  // outlives every stream made through events().
  IndexedMeasurer(FileEvents& inner, FolderWalk& primitives, Options options);
  IndexedMeasurer(FileEvents& inner, FolderWalk& primitives)
      : IndexedMeasurer(inner, primitives, Options{}) {}
  ~IndexedMeasurer();
  IndexedMeasurer(const IndexedMeasurer&) = delete;
  IndexedMeasurer& operator=(const IndexedMeasurer&) = delete;

  // The change streams to give the program in place of `inner`.
  FileEvents& events();

  // The size of the folder at `path`, exactly as measure() would give it now.
  std::optional<FolderSize> measure(const std::string& path, const Cancellation& cancellation);

  // The bytes all indexes hold (an estimate of their allocations).
  std::size_t memoryBytes() const;
  // What the last measurement of `path` did, if it has an index.
  std::optional<FolderIndex::Work> lastWork(const std::string& path) const;

  // measure() as a callable of the shape the controller's services take.
  auto measurer() {
    return [this](const std::string& path, const Cancellation& cancellation) {
      return measure(path, cancellation);
    };
  }

 private:
  class Events;
  class Stream;
  struct Entry;

  void streamStarted(std::uint64_t id, const std::vector<std::string>& roots) EXCLUDES(lock);
  void streamStopped(std::uint64_t id) EXCLUDES(lock);
  void note(std::uint64_t id, const FileEventBatch& batch) EXCLUDES(lock);
  struct Running;
  void walkAllBelow(Running& stream) REQUIRES(lock);
  std::optional<std::uint64_t> coveringStream(const std::string& path) const REQUIRES(lock);
  void keepWithinBound(const std::string& measured) EXCLUDES(lock);

  FileEvents& inner;
  FolderWalk& primitives;
  const Options options;
  std::unique_ptr<Events> wrapper;

  mutable Mutex lock;
  std::map<std::string, std::shared_ptr<Entry>> entries GUARDED_BY(lock);
  struct Running {
    std::vector<std::string> roots;
    std::set<std::string> unwatched;  // folders whose subtrees it reported it cannot watch
  };
  std::map<std::uint64_t, Running> running GUARDED_BY(lock);
  std::uint64_t nextStream GUARDED_BY(lock) = 1;
  std::uint64_t clock GUARDED_BY(lock) = 0;  // orders measurements, for giving indexes up
  std::string mounts GUARDED_BY(lock);
  std::uint64_t mountGeneration GUARDED_BY(lock) = 0;  // changes of `mounts` seen
};

}  // namespace dapplin
