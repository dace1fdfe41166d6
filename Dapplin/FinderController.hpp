#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dapplin/FinderControl.hpp"
#include "Dapplin/LabelTable.hpp"
#include "Dapplin/ScanSlots.hpp"
#include "Dapplin/overlay/SizeOverlay.hpp"
#include "Dapplin/platform/AccessibilityTrust.hpp"
#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/Clock.hpp"
#include "Dapplin/platform/Defaults.hpp"
#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/EventMonitor.hpp"
#include "Dapplin/platform/FileEvents.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/Log.hpp"
#include "Dapplin/platform/PrivateFolders.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"
#include "Dapplin/platform/Workspace.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "Dapplin/sizing/FolderChanges.hpp"
#include "Dapplin/sizing/FolderSize.hpp"
#include "Dapplin/sizing/FolderSizeCache.hpp"

namespace dapplin {

// The centre of the program. It decides when the file manager is watched (not paused, login
// session active, a file manager that some source serves frontmost, permission held), turns
// every trigger into a reading of its window on the reader queue through that source, applies each
// reading (observations, the folders that need a size, the folders to watch, the labels), measures
// needed folders two at a time and keeps the results in the size cache, which it saves half a
// second after a change.
//
// All state lives on the main thread. Background jobs hold the controller weakly and come
// back through the main queue, where their results are dropped if they no longer count.
// Made only through `create`, since those jobs need a weak reference to it.
class FinderController final : public FinderControl,
                               public std::enable_shared_from_this<FinderController> {
 public:
  // Measures the folder at `path`; runs on the scan queue and gives up, with no size, when
  // the cancellation is set.
  using FolderMeasurer = std::function<std::optional<FolderSize>(const std::string& path,
                                                                 const Cancellation& request)>;

  // The services the controller reaches the outside through. All outlive it.
  struct Services {
    Dispatch& dispatch;
    Clock& clock;
    Workspace& workspace;
    AccessibilityTrust& trust;
    // The file managers that can be read; the first that serves the frontmost application
    // is watched.
    std::vector<std::reference_wrapper<FileManagerSource>> sources;
    EventMonitor& eventMonitor;
    FileEvents& fileEvents;
    Defaults& defaults;
    OverlayWindow& overlayWindow;
    Screens& screens;
    TextEngine& textEngine;
    Log& log;
    FolderMeasurer measureFolder;
    std::string cacheFile;         // where the size cache is kept between runs
    PrivateFolders& cacheFolders;  // opens and checks the cache file's folder
  };

  // Queue labels and the timing constants of refreshing and saving.
  static constexpr const char* kReaderQueueLabel = "local.dapplin.finder";
  static constexpr const char* kScanQueueLabel = "local.dapplin.sizes";
  static constexpr const char* kDiskQueueLabel = "local.dapplin.cache";
  static constexpr double kMinimumRefreshDelay = 0.035;
  static constexpr double kMouseDownHold = 0.14;
  static constexpr double kScrollHold = 0.1;
  static constexpr std::uint64_t kEventMask = 0x4400006;
  static constexpr std::size_t kScanSlots = ScanSlots::kCount;
  static constexpr double kSaveDelay = 0.5;
  static constexpr Uptime kNoHold = Uptime::min();
  // Once triggers have gone this long without an applied reading, a reading in flight is no
  // longer given up for a newer trigger: it finishes and is applied, and the newer follows.
  static constexpr double kReadingStarvationLimit = 0.5;
  // A reading that came back absent (the file manager busy, hung or still loading a folder,
  // with no event to follow when it recovers) is tried again on its own after this long,
  // twice as long after each further absent one, at most the limit apart, for as long as
  // the file manager stays watched.
  static constexpr double kReadingRetryDelay = 0.25;
  static constexpr double kReadingRetryLimit = 4.0;
  // A scan that has not reported back after this long (a folder on a mount that hangs) gives
  // up its slot; its folder counts as checked, and its result, should it come, is dropped.
  static constexpr double kScanDeadline = 300.0;

  // Creates the controller: the overlay, the queues, "paused" from the defaults, the cache
  // file load as the first job of the reader queue, and the six notification registrations.
  // Does not evaluate.
  static std::shared_ptr<FinderController> create(Services services);
  ~FinderController() override;

  // FinderControl, for the shell.
  void evaluate() override;
  void refreshSizes() override;
  bool paused() const override { return pausedByUser; }
  void setPaused(bool value) override { pausedByUser = value; }
  void prepareForTermination() override;
  void setNoRoomHandler(std::function<void(bool noRoom)> handler) override {
    noRoomHandler = std::move(handler);
  }

  // The folders to watch for the needed folders: a favourite as itself, any other folder
  // through the folder that shows it (its parent), with folders inside others left out.
  static std::set<std::string> watchRoots(const std::unordered_set<std::string>& needed,
                                          const std::unordered_set<std::string>& favorites);

  // What one row of the current reading shows, or would show once a hold ends.
  using RowOutcome = LabelTable::RowOutcome;

  // Read-only views of the state, for the shell and for tests.
  // The outcome of each row of the current reading, in the reader's order; empty without one.
  std::vector<RowOutcome> rowOutcomes() const;
  // Every row with room for a label has been measured since it came into view, and no scan
  // is running. False without a reading.
  bool settled() const;
  const FolderSizeCache& sizeCache() const { return cache; }
  std::optional<std::int32_t> watchedProcess() const { return activePID; }
  const std::optional<FinderSnapshot>& currentSnapshot() const { return snapshot; }
  const std::vector<std::string>& needed() const { return neededPaths; }
  const std::unordered_set<std::string>& favorites() const { return favoritePaths; }
  std::vector<std::string> runningScans() const { return scans.paths(); }
  bool readingInFlight() const { return snapshotInFlight; }
  const SizeOverlay& sizeOverlay() const { return overlay; }

 private:
  explicit FinderController(Services services);
  void start();
  void handleActivation(const std::optional<RunningApplication>& application);
  void handleDeactivation(const std::optional<RunningApplication>& application);
  FileManagerSource* sourceFor(const std::optional<RunningApplication>& application) const;

  // Watching.
  void stop();
  bool finderIsFrontmostAndWatched() const;

  // Refresh scheduling.
  void scheduleRefresh();
  void requestSnapshot();
  void receiveSnapshot(std::int32_t pid, const std::shared_ptr<Cancellation>& request,
                       std::optional<FinderSnapshot> reading) REQUIRES(mainThread);
  void handleEvent(int eventType);
  bool readingsStarved() const;
  void scheduleRetry();
  void cancelRetry();

  // Observation of the watched file manager.
  void startObserving(std::int32_t pid);
  void observe(const std::optional<FinderSnapshot>& reading);
  void handleReadingChange(ReadingChange change);

  // Snapshot application.
  void applySnapshot(std::optional<FinderSnapshot> reading);
  void updateLabels();
  void tellNoRoom(bool noRoom);

  // Scans and changes.
  void startScans();
  void finishScan(const std::string& path, const std::shared_ptr<Cancellation>& request,
                  std::optional<FolderSize> result) REQUIRES(mainThread);
  void abandonScan(const std::string& path, const std::shared_ptr<Cancellation>& request);
  void scheduleSave();
  void saveNow();
  void handleChanges(const std::optional<std::vector<FolderChanges::Change>>& changes);
  FolderChanges& changeWatcher();

  Services services;
  Workspace& workspace;
  SizeOverlay overlay;
  std::unique_ptr<Queue> readerQueue;
  std::unique_ptr<Queue> scanQueue;
  std::unique_ptr<FolderChanges> changes;
  std::unique_ptr<FileManagerObservation> observation;
  std::optional<EventMonitor::Handle> eventMonitor;
  std::optional<WorkItem> refreshWork;
  std::optional<WorkItem> retryWork;  // the next try after an absent reading
  double retryDelay = kReadingRetryDelay;
  std::shared_ptr<Cancellation> snapshotRequest;
  bool snapshotInFlight = false;
  bool snapshotNeeded = false;
  std::optional<FinderSnapshot> snapshot;
  std::optional<std::int32_t> activePID;
  FileManagerSource* activeSource = nullptr;  // the source serving activePID
  ScanSlots scans;
  std::unique_ptr<Queue> diskQueue;
  FolderSizeCache cache;
  LabelTable labelTable{cache, services.textEngine};  // reads `cache`, so made after it
  // The entries the cache file gave at start: a save drops from the file only those of them
  // that this run removed since, and keeps whatever else others stored.
  FolderSizeCache::Entries cacheLoaded;
  // Said once per distinct failure; used by the saves alone, one at a time on the disk queue.
  std::shared_ptr<cachefile::SaveFailures> saveFailures;
  std::optional<WorkItem> pendingSave;
  std::vector<std::string> neededPaths;
  std::unordered_set<std::string> favoritePaths;
  // While the dispatch's clock is before this, labels stay hidden (a button is held or the
  // wheel turns). On the clock that also times delayed work, so the reading that ends a
  // hold always finds it over.
  Uptime scrollUntil = kNoHold;
  std::optional<Uptime> wantedSince;  // the first trigger not yet answered by an applied reading
  std::uint64_t invalidations = 0;    // notifications that withdrew the reading so far
  std::uint64_t snapshotInvalidations = 0;  // the count when the reading in flight was asked for
  bool sessionActive = true;
  std::vector<Workspace::Token> tokens;
  bool pausedByUser = false;
  std::function<void(bool)> noRoomHandler;
  bool noRoomTold = false;  // what noRoomHandler was last told
};

}  // namespace dapplin
