#include "Dapplin/sizing/FolderChanges.hpp"

#include <algorithm>

namespace dapplin {

FolderChanges::FolderChanges(FileEvents& events, Handler onChange)
    : events(events), onChange(std::move(onChange)) {}

FolderChanges::~FolderChanges() { stopStream(); }

void FolderChanges::watch(const std::set<std::string>& newRoots) {
  if (newRoots == roots) return;
  stopStream();
  if (newRoots.empty()) return;

  FileEventStreamSettings settings;
  settings.paths.assign(newRoots.begin(), newRoots.end());
  std::sort(settings.paths.begin(), settings.paths.end());
  settings.sinceWhen = kFileEventIdSinceNow;
  settings.latency = kLatency;
  settings.flags = kStreamFlags;

  auto created =
      events.create(settings, [this](const FileEventBatch& batch) { handleEvents(batch); });
  if (!created) return;
  if (!created->start()) return;  // destroying it releases the stream
  stream = std::move(created);
  roots = newRoots;
}

void FolderChanges::stopStream() {
  if (stream) {
    stream->stop();
    stream.reset();
  }
  roots.clear();
}

void FolderChanges::handleEvents(const FileEventBatch& batch) {
  static const std::vector<std::string> kNoPaths;
  const std::vector<std::string>& paths = batch.paths ? *batch.paths : kNoPaths;
  const std::size_t count = std::min(batch.flags.size(), paths.size());

  std::vector<Change> changes;
  for (std::size_t i = 0; i < count; ++i) {
    const FileEventFlags flags = batch.flags[i];
    if (flags & kLostOrRootMask) {
      onChange(std::nullopt);
      return;
    }
    if (flags & kRelevantMask) {
      changes.push_back(Change{paths[i], (flags & kRecursiveMask) != 0});
    }
  }
  if (changes.empty()) return;
  onChange(changes);
}

}  // namespace dapplin
