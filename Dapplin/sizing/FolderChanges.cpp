/*
 * Keeps a file event stream running over a set of root folders and turns its batches into handler
 * calls, with a list of changed paths or with nullopt in place of one. A stream that fails to
 * start is tried again from the main queue. Folders the stream flags as unwatched are also
 * reported on a timer, as recursive changes.
 */
#include "Dapplin/sizing/FolderChanges.hpp"

#include <algorithm>

namespace dapplin {

FolderChanges::FolderChanges(FileEvents& events, MainQueue& main, Handler onChange)
    : events(events), main(main), onChange(std::move(onChange)) {}

FolderChanges::~FolderChanges() { stopStream(); }

void FolderChanges::watch(const std::set<std::string>& newRoots) {
  // Roots are stored only once a stream has started, so asking again for a set that failed gets
  // past this test and tries at once.
  if (newRoots == roots) return;
  stopStream();
  if (newRoots.empty()) return;
  if (!startStream(newRoots)) retryStart(newRoots);
}

bool FolderChanges::startStream(const std::set<std::string>& newRoots) {
  FileEventStreamSettings settings;
  settings.paths.assign(newRoots.begin(), newRoots.end());
  std::sort(settings.paths.begin(), settings.paths.end());
  settings.sinceWhen = kFileEventIdSinceNow;
  settings.latency = kLatency;
  settings.flags = kStreamFlags;

  auto created =
      events.create(settings, [this](const FileEventBatch& batch) { handleEvents(batch); });
  if (!created) return false;
  if (!created->start()) return false;  // destroying it releases the stream
  stream = std::move(created);
  roots = newRoots;
  return true;
}

void FolderChanges::retryStart(const std::set<std::string>& wanted) {
  WorkItem item([this, wanted] {
    retry.reset();
    if (!startStream(wanted)) {
      retryStart(wanted);
      return;
    }
    // The new stream begins at the present, so changes made while none was running will not arrive
    // as events.
    onChange(std::nullopt);
  });
  retry = item;
  main.asyncAfter(kStartRetryInterval, item);
}

void FolderChanges::stopStream() {
  if (stream) {
    stream->stop();
    stream.reset();
  }
  roots.clear();
  unwatched.clear();
  if (recheck) {
    recheck->cancel();
    recheck.reset();
  }
  if (retry) {
    retry->cancel();
    retry.reset();
  }
}

void FolderChanges::handleEvents(const FileEventBatch& batch) {
  static const std::vector<std::string> kNoPaths;
  const std::vector<std::string>& paths = batch.paths ? *batch.paths : kNoPaths;
  // Flags and paths pair up by index: with 3 flags and 2 paths, only 2 events are examined.
  const std::size_t count = std::min(batch.flags.size(), paths.size());

  for (std::size_t i = 0; i < count; ++i) {
    // Event order matters: only folders flagged in the last such event or after it remain in the
    // set.
    if (batch.flags[i] & kLostOrRootMask) unwatched.clear();
    if (batch.flags[i] & FileEventFlag::SubtreeUnwatched) unwatched.insert(paths[i]);
  }
  if (unwatched.empty() && recheck) {
    recheck->cancel();
    recheck.reset();
  } else if (!unwatched.empty() && !recheck) {
    WorkItem item([this] { recheckUnwatched(); });
    recheck = item;
    main.asyncAfter(kUnwatchedRecheckInterval, item);
  }

  std::vector<Change> changes;
  for (std::size_t i = 0; i < count; ++i) {
    const FileEventFlags flags = batch.flags[i];
    // One such event anywhere discards the changes gathered so far, and the handler is called once
    // for the batch.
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

void FolderChanges::recheckUnwatched() {
  recheck.reset();
  if (!stream || unwatched.empty()) return;
  std::vector<Change> changes;
  // The set is kept, so these folders are reported again at each interval until it is cleared.
  for (const auto& path : unwatched) changes.push_back(Change{path, true});
  // Armed again first: the handler may stop the stream, which cancels it.
  WorkItem item([this] { recheckUnwatched(); });
  recheck = item;
  main.asyncAfter(kUnwatchedRecheckInterval, item);
  onChange(changes);
}

}  // namespace dapplin
