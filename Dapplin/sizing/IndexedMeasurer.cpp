#include "Dapplin/sizing/IndexedMeasurer.hpp"

#include <algorithm>
#include <atomic>

#include "Dapplin/platform/Path.hpp"
#include "Dapplin/sizing/FolderChanges.hpp"

namespace dapplin {

// One measured folder: its index, and what the streams reported for it since its last
// measurement began.
struct IndexedMeasurer::Entry {
  Entry(const std::string& path, FolderWalk& primitives, const Options& options)
      : index(path, primitives, options.threads, options.wholeBelow) {}

  Mutex measuring;  // held for a whole measurement
  FolderIndex index GUARDED_BY(measuring);
  std::atomic<std::size_t> memory{0};

  // Under the measurer's lock.
  std::vector<FolderIndex::Change> pending;
  bool walkAll = false;
  std::optional<std::uint64_t> coveredBy;  // the stream that ran when the last one began
  std::uint64_t lastUsed = 0;
  std::uint64_t mountGeneration = 0;  // of the mount table at the last one
};

// A stream made through the measurer: the real one, telling the measurer when it runs.
class IndexedMeasurer::Stream final : public FileEventStream {
 public:
  Stream(IndexedMeasurer& owner, std::uint64_t id, std::vector<std::string> roots,
         std::unique_ptr<FileEventStream> real)
      : owner(owner), id(id), roots(std::move(roots)), real(std::move(real)) {}
  ~Stream() override { stop(); }

  bool start() override {
    if (!real->start()) return false;
    owner.streamStarted(id, roots);
    return true;
  }

  void stop() override {
    real->stop();
    owner.streamStopped(id);
  }

 private:
  IndexedMeasurer& owner;
  const std::uint64_t id;
  const std::vector<std::string> roots;
  const std::unique_ptr<FileEventStream> real;
};

// Implements FileEvents with the measurer's inner one, each batch seen by the indexes first.
class IndexedMeasurer::Events final : public FileEvents {
 public:
  explicit Events(IndexedMeasurer& owner) : owner(owner) {}

  std::unique_ptr<FileEventStream> create(const FileEventStreamSettings& settings,
                                          FileEventHandler handler) override {
    std::uint64_t id = 0;
    {
      MutexLock guard(owner.lock);
      id = owner.nextStream++;
    }
    auto real = owner.inner.create(
        settings, [&owner = owner, id, handler = std::move(handler)](const FileEventBatch& batch) {
          owner.note(id, batch);
          handler(batch);  // may destroy the stream, and with it this function
        });
    if (!real) return nullptr;
    return std::make_unique<Stream>(owner, id, settings.paths, std::move(real));
  }

 private:
  IndexedMeasurer& owner;
};

IndexedMeasurer::IndexedMeasurer(FileEvents& inner, FolderWalk& primitives, Options options)
    : inner(inner),
      primitives(primitives),
      options(std::move(options)),
      wrapper(std::make_unique<Events>(*this)) {
  if (this->options.mountTable) mounts = this->options.mountTable();
}

IndexedMeasurer::~IndexedMeasurer() = default;

FileEvents& IndexedMeasurer::events() { return *wrapper; }

void IndexedMeasurer::streamStarted(std::uint64_t id, const std::vector<std::string>& roots) {
  MutexLock guard(lock);
  running[id] = Running{roots, {}};
}

void IndexedMeasurer::streamStopped(std::uint64_t id) {
  MutexLock guard(lock);
  running.erase(id);
}

namespace {

// `changed` as a path below the measured folder `path` ("" for the folder itself), or
// absent when a change there leaves the folder as it is.
std::optional<std::string> relativeTo(const std::string& changed, const std::string& path,
                                      bool recursive) {
  if (changed == path) return std::string();
  if (isInside(changed, path)) return changed.substr(path.size() + (path == "/" ? 0 : 1));
  if (recursive && isInside(path, changed)) return std::string();
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> IndexedMeasurer::coveringStream(const std::string& path) const {
  for (const auto& [id, stream] : running) {
    for (const auto& root : stream.roots) {
      if (path == root || isInside(path, root)) return id;
    }
  }
  return std::nullopt;
}

// Lost events or a changed root: the stream sets its watches up again and reports anew what
// it cannot watch, and every folder below its roots is walked whole next time.
void IndexedMeasurer::walkAllBelow(Running& stream) {
  stream.unwatched.clear();
  for (auto& item : entries) {
    const std::string& path = item.first;
    const bool below = std::any_of(stream.roots.begin(), stream.roots.end(), [&](const auto& root) {
      return path == root || isInside(path, root);
    });
    if (below) item.second->walkAll = true;
  }
}

void IndexedMeasurer::note(std::uint64_t id, const FileEventBatch& batch) {
  MutexLock guard(lock);
  const auto stream = running.find(id);
  if (stream == running.end()) return;
  std::set<std::string>& unwatchedFolders = stream->second.unwatched;
  if (!batch.paths) {
    walkAllBelow(stream->second);
    return;
  }
  const std::size_t count = std::min(batch.flags.size(), batch.paths->size());
  for (std::size_t i = 0; i < count; ++i) {
    const FileEventFlags flags = batch.flags[i];
    const std::string& changed = (*batch.paths)[i];
    if (flags & FolderChanges::kLostOrRootMask) {
      walkAllBelow(stream->second);
      continue;
    }
    if (flags & FileEventFlag::SubtreeUnwatched) unwatchedFolders.insert(changed);
    // A folder moved while the stream is short of watches may be one it could not watch,
    // reported under its old path only: it counts as unwatched under its new one too.
    constexpr FileEventFlags kFolderMoved = FileEventFlag::ItemRenamed | FileEventFlag::ItemIsDir;
    if ((flags & kFolderMoved) == kFolderMoved && !unwatchedFolders.empty()) {
      unwatchedFolders.insert(changed);
    }
    if (!(flags & FolderChanges::kRelevantMask)) continue;
    const bool recursive = (flags & FolderChanges::kRecursiveMask) != 0;
    for (auto& [path, entry] : entries) {
      if (auto relative = relativeTo(changed, path, recursive)) {
        entry->pending.push_back({*relative, recursive || relative->empty()});
      }
    }
  }
}

std::optional<FolderSize> IndexedMeasurer::measure(const std::string& path,
                                                   const Cancellation& cancellation) {
  if (cancellation.isCancelled() || isPackage(path)) return std::nullopt;
  std::shared_ptr<Entry> entry;
  std::vector<FolderIndex::Change> changes;
  bool trusted = false;
  const std::string table = options.mountTable ? options.mountTable() : std::string();
  {
    MutexLock guard(lock);
    if (table != mounts) {
      mounts = table;
      ++mountGeneration;
    }
    auto& slot = entries[path];
    if (!slot) slot = std::make_shared<Entry>(path, primitives, options);
    entry = slot;
    const auto covering = coveringStream(path);
    trusted = entry->coveredBy && running.count(*entry->coveredBy) != 0 &&
              covering == entry->coveredBy && !entry->walkAll &&
              entry->mountGeneration == mountGeneration;
    entry->mountGeneration = mountGeneration;
    changes.swap(entry->pending);
    // What the stream cannot watch is walked again each time.
    if (covering) {
      for (const auto& folder : running[*covering].unwatched) {
        if (auto relative = relativeTo(folder, path, true)) changes.push_back({*relative, true});
      }
    }
    entry->walkAll = false;
    entry->coveredBy = covering;
    entry->lastUsed = ++clock;
  }
  std::optional<FolderSize> size;
  {
    MutexLock measuring(entry->measuring);
    if (!trusted) entry->index.invalidate();
    size = entry->index.measure(changes, cancellation);
    std::size_t others = 0;
    {
      MutexLock guard(lock);
      for (const auto& [otherPath, other] : entries) {
        if (other != entry) others += other->memory.load();
      }
    }
    if (others + entry->index.memoryBytes() > options.memoryBound) {
      keepWithinBound(path);
      {
        MutexLock guard(lock);
        others = 0;
        for (const auto& [otherPath, other] : entries) {
          if (other != entry) others += other->memory.load();
        }
      }
      const std::size_t room = options.memoryBound > others ? options.memoryBound - others : 0;
      // A folder too large for the bound even as one record is measured whole each time.
      if (!entry->index.shrinkTo(room)) entry->index.invalidate();
    }
    entry->memory = entry->index.memoryBytes();
  }
  return size;
}

// Gives up the indexes of the folders measured longest ago until the others leave room for
// `measured`, or none is left.
void IndexedMeasurer::keepWithinBound(const std::string& measured) {
  MutexLock guard(lock);
  std::vector<std::pair<std::uint64_t, std::string>> byAge;
  std::size_t total = 0;
  for (const auto& [path, entry] : entries) {
    total += entry->memory.load();
    if (path != measured) byAge.push_back({entry->lastUsed, path});
  }
  std::sort(byAge.begin(), byAge.end());
  for (const auto& [age, path] : byAge) {
    if (total <= options.memoryBound / 2) break;
    total -= entries[path]->memory.load();
    entries.erase(path);  // a measurement under way keeps its entry until it ends
  }
}

std::size_t IndexedMeasurer::memoryBytes() const {
  MutexLock guard(lock);
  std::size_t total = 0;
  for (const auto& [path, entry] : entries) total += entry->memory.load();
  return total;
}

std::optional<FolderIndex::Work> IndexedMeasurer::lastWork(const std::string& path) const {
  std::shared_ptr<Entry> entry;
  {
    MutexLock guard(lock);
    const auto found = entries.find(path);
    if (found == entries.end()) return std::nullopt;
    entry = found->second;
  }
  MutexLock measuring(entry->measuring);
  return entry->index.lastWork();
}

}  // namespace dapplin
