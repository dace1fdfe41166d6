/*
 * Turns triggers (application switches, mouse and scroll events, window changes, changes on disk)
 * into size labels over folder rows. A trigger goes through scheduleRefresh and requestSnapshot to
 * a reading on the reader queue; receiveSnapshot decides on the main thread whether it still
 * counts, and applySnapshot derives from it the needed folders, the watched folders, the labels
 * and the scans. Scan results enter the cache, which feeds both the labels and a delayed save.
 * Watching starts only in evaluate, and stop clears what belongs to one watched process. Jobs on
 * other queues work on copies and on references to services, never on the controller's own state.
 */
#include "Dapplin/FinderController.hpp"

#include <algorithm>
#include <string_view>

#include "Dapplin/platform/Path.hpp"
#include "Dapplin/sizing/CacheFile.hpp"

namespace dapplin {
namespace {

// Read once, in the constructor; setPaused changes only the member and writes nothing back here.
constexpr const char* kPausedKey = "paused";

// Rightmost column first, then top to bottom.
bool rowOrder(const FinderRow& a, const FinderRow& b) {
  // applySnapshot keeps this order in neededPaths, so it also ranks the folders offered for
  // scanning. A column ending at 900 comes before one ending at 600, whatever the height of their
  // rows.
  const double rightA = a.column.maxX();
  const double rightB = b.column.maxX();
  if (rightA != rightB) return rightA > rightB;
  return a.frame.midY() < b.frame.midY();
}

}  // namespace

// Two steps, because start takes weak_from_this, which is empty until a shared_ptr owns the
// object. Called from the constructor, it would give every job and observer a dead reference.
std::shared_ptr<FinderController> FinderController::create(Services services) {
  std::shared_ptr<FinderController> controller(new FinderController(std::move(services)));
  controller->start();
  return controller;
}

// The parameter is moved from in the first initializer, so the later ones must read
// this->services; that works because the member is declared before all the others. The disk queue
// is serial so that saves never overlap, the scan queue concurrent so that one slow folder does
// not hold up the next.
FinderController::FinderController(Services services)
    : services(std::move(services)),
      workspace(this->services.workspace),
      overlay(this->services.overlayWindow, this->services.screens, this->services.textEngine),
      readerQueue(this->services.dispatch.makeQueue(kReaderQueueLabel, QueueKind::serial,
                                                    QualityOfService::userInitiated)),
      scanQueue(this->services.dispatch.makeQueue(kScanQueueLabel, QueueKind::concurrent,
                                                  QualityOfService::utility)),
      diskQueue(this->services.dispatch.makeQueue(kDiskQueueLabel, QueueKind::serial,
                                                  QualityOfService::utility)),
      saveFailures(std::make_shared<cachefile::SaveFailures>(this->services.log)),
      pausedByUser(this->services.defaults.boolForKey(kPausedKey)) {}

FinderController::~FinderController() {
  for (const auto token : tokens) workspace.removeObserver(token);
}

void FinderController::start() {
  // The first job of the serial reader queue, so every reading waits for the file and the
  // loaded cache is in place before the first reading is applied.
  const std::weak_ptr<FinderController> weak = weak_from_this();
  readerQueue->async([weak, path = services.cacheFile, &folders = services.cacheFolders,
                      &clock = services.clock, &main = services.dispatch.mainQueue()] {
    const Date loaded = clock.now();
    auto entries = cachefile::load(folders, path, loaded);
    main.async([weak, entries = std::move(entries)]() mutable {
      if (auto self = weak.lock()) {
        // Copied first and moved after: the other way round, cacheLoaded would get emptied
        // entries. The new cache has nothing checked, so loaded sizes are shown but still measured
        // again.
        self->cacheLoaded = entries;
        self->cache = FolderSizeCache{std::move(entries), {}, {}};
      }
    });
  });

  // The six registrations, each holding the controller weakly.
  using N = WorkspaceNotification;
  using Application = std::optional<RunningApplication>;
  using Reaction = std::function<void(FinderController&, const Application&)>;
  // Member functions and lambdas fit one signature, since std::function calls a member pointer
  // with the controller as its object.
  const std::pair<N, Reaction> reactions[] = {
      {N::didActivateApplication, &FinderController::handleActivation},
      {N::didDeactivateApplication, &FinderController::handleDeactivation},
      {N::activeSpaceDidChange,
       [](FinderController& c, const Application&) {
         // evaluate alone would leave the old labels up until the next reading, since it does not
         // stop when the watched process is still the same.
         c.overlay.hide();
         c.evaluate();
       }},
      {N::sessionDidResignActive,
       [](FinderController& c, const Application&) {
         // Set before stop, and kept: any evaluate that a later trigger brings then stops again
         // until the session is active.
         c.sessionActive = false;
         c.stop();
       }},
      {N::sessionDidBecomeActive,
       [](FinderController& c, const Application&) {
         c.sessionActive = true;
         c.evaluate();
       }},
      {N::screenParametersDidChange,
       [](FinderController& c, const Application&) {
         c.overlay.hide();
         c.evaluate();
       }},
  };
  for (const auto& [name, reaction] : reactions) {
    // The reaction is copied into the observer because the table above is gone once start returns.
    tokens.push_back(
        workspace.addObserver(name, [weak, reaction = reaction](const Application& application) {
          if (auto self = weak.lock()) reaction(*self, application);
        }));
  }
}

FileManagerSource* FinderController::sourceFor(
    const std::optional<RunningApplication>& application) const {
  if (!application) return nullptr;
  for (FileManagerSource& source : services.sources) {
    if (source.serves(*application)) return &source;
  }
  return nullptr;
}

void FinderController::handleActivation(const std::optional<RunningApplication>& application) {
  // Labels go at once when another application comes forward; the deferred evaluate then
  // runs after this handler, when the workspace's frontmost application is settled.
  if (!sourceFor(application)) stop();
  services.dispatch.mainQueue().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->evaluate();
  });
}

void FinderController::handleDeactivation(const std::optional<RunningApplication>& application) {
  // Only the loss of a served application ends the watching here; starting again is left to
  // evaluate.
  if (sourceFor(application)) stop();
}

// ---- Watching -------------------------------------------------------------------------

void FinderController::evaluate() {
  // Can be called on any trigger: with the same process and source it keeps the observers and
  // merely asks for a new reading.
  if (pausedByUser || !sessionActive) {
    stop();
    return;
  }
  const auto frontmost = workspace.frontmostApplication();
  FileManagerSource* source = sourceFor(frontmost);
  if (!source || !services.trust.isProcessTrusted()) {
    stop();
    return;
  }
  // A source was found, so frontmost holds a value: sourceFor returns null for an absent
  // application.
  const std::int32_t pid = frontmost->processIdentifier;
  if (activePID != pid || activeSource != source) {
    // Must come before the two assignments, which it would otherwise clear, and startObserving
    // after them, since it goes through activeSource.
    stop();
    activePID = pid;
    activeSource = source;
    startObserving(pid);
  }
  scheduleRefresh();
}

void FinderController::stop() {
  // With no activePID, events, refreshes and folder changes that still arrive return early.
  // Calling stop when nothing is watched is harmless, as each step copes with having nothing to
  // end.
  activePID.reset();
  activeSource = nullptr;
  if (eventMonitor) {
    services.eventMonitor.removeMonitor(*eventMonitor);
    eventMonitor.reset();
  }
  observation.reset();  // its registrations end with it
  if (refreshWork) {
    refreshWork->cancel();
    refreshWork.reset();
  }
  cancelRetry();
  retryDelay = kReadingRetryDelay;
  // snapshotInFlight stays set, because the job still reports back and receiveSnapshot clears it.
  // If watching starts again before that, requestSnapshot only notes the need, and the reading
  // follows then.
  if (snapshotRequest) snapshotRequest->cancel();
  snapshotNeeded = false;
  wantedSince.reset();
  snapshot.reset();
  neededPaths.clear();
  favoritePaths.clear();
  scrollUntil = kNoHold;
  if (changes) changes->stopStream();
  // The entries themselves stay, so the next watch can show the last sizes at once while scans
  // confirm them. A pending save is left to run too.
  cache.checked.clear();
  cache.unreadable.clear();
  scans.cancelAll();
  overlay.hide();
  tellNoRoom(false);
}

void FinderController::refreshSizes() {
  // Known sizes stay on show meanwhile. The reading that evaluate schedules ends in startScans,
  // which now finds no needed folder checked.
  cache.checked.clear();
  cache.unreadable.clear();
  scans.cancelAll();
  evaluate();
}

void FinderController::prepareForTermination() {
  stop();
  for (const auto token : tokens) workspace.removeObserver(token);
  tokens.clear();
  if (pendingSave) {
    // The delayed job might not get its turn before the exit, so it is called off and its work is
    // queued now.
    pendingSave->cancel();
    saveNow();
  }
  // The last write must finish before the process exits.
  diskQueue->sync([] {});
}

bool FinderController::finderIsFrontmostAndWatched() const {
  // Asks the workspace afresh, so a reading or scan that comes back after a switch of application
  // puts up no labels even if stop has not run yet.
  if (!activePID) return false;
  const auto frontmost = workspace.frontmostApplication();
  return frontmost && frontmost->processIdentifier == *activePID;
}

// ---- Refresh scheduling -----------------------------------------------------------------

bool FinderController::readingsStarved() const {
  return wantedSince &&
         services.dispatch.uptime() - *wantedSince >= uptimeSpan(kReadingStarvationLimit);
}

void FinderController::scheduleRetry() {
  cancelRetry();
  WorkItem work([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      // Cleared first, so that cancelRetry inside scheduleRefresh does not cancel the job that is
      // running.
      self->retryWork.reset();
      self->scheduleRefresh();
    }
  });
  retryWork = work;
  services.dispatch.mainQueue().asyncAfter(retryDelay, work);
  // Absent readings in a row wait 0.25, 0.5, 1, 2 and then 4 seconds each. A reading that is
  // present, or stop, sets the delay back; other triggers cancel the wait but keep its length.
  retryDelay = std::min(retryDelay * 2, kReadingRetryLimit);
}

void FinderController::cancelRetry() {
  if (!retryWork) return;
  retryWork->cancel();
  retryWork.reset();
}

void FinderController::scheduleRefresh() {
  if (!activePID) return;
  cancelRetry();  // a reading comes anyway
  if (!wantedSince) wantedSince = services.dispatch.uptime();
  // Triggers that keep coming less than a reading apart would otherwise drop every reading.
  if (snapshotRequest && !readingsStarved()) snapshotRequest->cancel();
  // The newest trigger replaces the waiting one, so a burst closer together than the delay ends in
  // one reading.
  if (refreshWork) refreshWork->cancel();
  WorkItem work([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->refreshWork.reset();
      self->requestSnapshot();
    }
  });
  refreshWork = work;
  const Uptime now = services.dispatch.uptime();
  // The comparison keeps kNoHold, the smallest Uptime, out of the subtraction. With 0.14 seconds
  // of hold left the reading waits 0.14; with 0.01 left, the minimum of 0.035 applies.
  const Uptime holdLeft = scrollUntil > now ? scrollUntil - now : Uptime::zero();
  const Uptime delay = std::max(holdLeft, uptimeSpan(kMinimumRefreshDelay));
  services.dispatch.mainQueue().asyncAfter(seconds(delay), work);
}

void FinderController::requestSnapshot() {
  if (!activePID) return;
  if (snapshotInFlight) {
    // One reading at a time: however many requests come in now, they collapse into this flag and
    // cause a single follow-up.
    snapshotNeeded = true;
    return;
  }
  snapshotInFlight = true;
  auto request = std::make_shared<Cancellation>();
  snapshotRequest = request;
  // If the count is 3 here and 4 when the reading returns, its window was withdrawn, and even
  // starvation does not bring the cancelled reading back.
  snapshotInvalidations = invalidations;
  // The source and pid are taken now, since stop may clear activeSource and activePID before the
  // job runs.
  readerQueue->async([weak = weak_from_this(), pid = *activePID, request, &source = *activeSource,
                      &main = services.dispatch.mainQueue()] {
    auto reading = source.read(pid, *request);
    main.async([weak, pid, request, reading = std::move(reading)]() mutable {
      mainThread.assertCurrent();
      if (auto self = weak.lock()) self->receiveSnapshot(pid, request, std::move(reading));
    });
  });
}

void FinderController::receiveSnapshot(std::int32_t pid,
                                       const std::shared_ptr<Cancellation>& request,
                                       std::optional<FinderSnapshot> reading) {
  // Cleared even for a reading that is then dropped; otherwise no other reading could ever start.
  snapshotInFlight = false;
  // A reading given up for a newer trigger still counts when readings have starved, as long
  // as it is whole and nothing has withdrawn the window it describes since it was asked for.
  const bool current = !request->isCancelled() ||
                       (reading && readingsStarved() && snapshotInvalidations == invalidations);
  if (current && activePID == pid && finderIsFrontmostAndWatched()) {
    // Noted before the move, after which the optional no longer tells. An absent reading is
    // applied as well: it hides the labels and empties the needed folders.
    const bool absent = !reading;
    applySnapshot(std::move(reading));
    if (absent) {
      scheduleRetry();
    } else {
      retryDelay = kReadingRetryDelay;
    }
  }
  // Independent of whether this reading counted; requestSnapshot itself does nothing if watching
  // has ended.
  if (snapshotNeeded) {
    snapshotNeeded = false;
    requestSnapshot();
  }
}

void FinderController::handleEvent(int eventType) {
  if (!activePID) return;
  switch (eventType) {
    case kLeftMouseDown:
      overlay.hide();
      scrollUntil = services.dispatch.uptime() + uptimeSpan(kMouseDownHold);
      break;
    case kScrollWheel:
      overlay.hide();
      // Each event moves the end of the hold: scrolling at 5.00 and 5.06 keeps the labels hidden
      // until 5.16.
      scrollUntil = services.dispatch.uptime() + uptimeSpan(kScrollHold);
      break;
    case kLeftMouseUp:
    case kOtherMouseUp:
      // Releasing the button ends a hold early, so the next reading waits only the minimum delay.
      scrollUntil = kNoHold;
      break;
    default:
      return;
  }
  scheduleRefresh();
}

// ---- Observation of the watched file manager -----------------------------------------------

void FinderController::startObserving(std::int32_t pid) {
  // Needs activeSource to be set. The result may be null, which is why observe checks it.
  observation = activeSource->observe(pid, [weak = weak_from_this()](ReadingChange change) {
    if (auto self = weak.lock()) self->handleReadingChange(change);
  });
  // Readings still follow mouse and scroll events when nothing could be observed.
  eventMonitor =
      services.eventMonitor.addGlobalMonitor(kEventMask, [weak = weak_from_this()](int type) {
        if (auto self = weak.lock()) self->handleEvent(type);
      });
}

void FinderController::observe(const std::optional<FinderSnapshot>& reading) {
  if (observation) observation->observe(reading);
}

void FinderController::handleReadingChange(ReadingChange change) {
  if (change == ReadingChange::invalid) {
    // Any other change leaves the labels up until the next reading replaces them.
    overlay.hide();
    snapshot.reset();
    neededPaths.clear();
    // A reading in flight describes the window as it was: never apply it.
    ++invalidations;
    if (snapshotRequest) snapshotRequest->cancel();
  }
  scheduleRefresh();
}

// ---- Snapshot application -------------------------------------------------------------------

std::set<std::string> FinderController::watchRoots(
    const std::unordered_set<std::string>& needed,
    const std::unordered_set<std::string>& favorites) {
  // With /a/b/c and /a/b/d needed and the favourite /a/b/c/x as well, the candidates are /a/b and
  // /a/b/c/x; the second lies inside the first, so only /a/b is watched.
  std::set<std::string> candidates;
  for (const auto& path : needed) {
    candidates.insert(favorites.count(path) ? path : parentFolder(path));
  }
  std::set<std::string> roots;
  for (const auto& path : candidates) {
    const bool inside = std::any_of(candidates.begin(), candidates.end(), [&](const auto& other) {
      return other != path && isInside(path, other);
    });
    if (!inside) roots.insert(path);
  }
  return roots;
}

void FinderController::applySnapshot(std::optional<FinderSnapshot> reading) {
  // Ends the wait that readingsStarved measures; an absent reading counts as an answer too.
  wantedSince.reset();
  snapshot = std::move(reading);
  observe(snapshot);

  // A copy is sorted, because rowOutcomes promises the reader's order of the snapshot's own rows.
  std::vector<FinderRow> rows = snapshot ? snapshot->rows : std::vector<FinderRow>{};
  std::stable_sort(rows.begin(), rows.end(), rowOrder);

  std::vector<std::string> newNeeded;
  std::unordered_set<std::string> needed;
  for (const auto& row : rows) {
    if (!labelTable.hasRoom(row, snapshot->scale)) continue;
    // A folder can appear in several rows, for instance in the sidebar and in a column. The set
    // lets it in once, while the vector keeps the sorted order.
    if (needed.insert(row.path).second) newNeeded.push_back(row.path);
  }
  neededPaths = std::move(newNeeded);

  favoritePaths.clear();
  if (snapshot) {
    for (const auto& row : snapshot->rows) {
      if (row.favoriteTitle) favoritePaths.insert(row.path);
    }
  }

  scans.cancelUnless(needed);
  // A folder that leaves the view loses its confirmation but not its size, so on its return the
  // old size shows and is measured again.
  std::erase_if(cache.checked, [&](const std::string& path) { return !needed.count(path); });
  std::erase_if(cache.unreadable, [&](const std::string& path) { return !needed.count(path); });

  // Set before the scans start, so that a change during a scan can be noted against it.
  changeWatcher().watch(watchRoots(needed, favoritePaths));
  updateLabels();
  startScans();
}

std::vector<FinderController::RowOutcome> FinderController::rowOutcomes() const {
  if (!snapshot) return {};
  return labelTable.outcomes(snapshot->rows, snapshot->scale);
}

bool FinderController::settled() const {
  // A reading in which no row has room is settled, since there is nothing to measure.
  if (!snapshot || !scans.empty()) return false;
  return std::all_of(neededPaths.begin(), neededPaths.end(),
                     [&](const std::string& path) { return cache.checked.count(path) != 0; });
}

void FinderController::updateLabels() {
  const bool holding = scrollUntil > services.dispatch.uptime();
  if (!snapshot || !activePID || holding || !finderIsFrontmostAndWatched()) {
    // A hold hides the labels for a moment; the room the rows have is what it was.
    if (!holding) tellNoRoom(false);
    overlay.hide();
    return;
  }
  // The test for rows is needed because none_of is true for an empty list, which would report an
  // empty window as having no room.
  tellNoRoom(!snapshot->rows.empty() &&
             std::none_of(snapshot->rows.begin(), snapshot->rows.end(), [&](const FinderRow& row) {
               return labelTable.hasRoom(row, snapshot->scale);
             }));
  overlay.show(labelTable.labels(snapshot->rows, snapshot->scale), snapshot->windowNumber);
}

void FinderController::tellNoRoom(bool noRoom) {
  // Passes on changes only. The value is recorded before the call, and also without a handler, so
  // a handler set later hears nothing until it changes.
  if (noRoom == noRoomTold) return;
  noRoomTold = noRoom;
  if (noRoomHandler) noRoomHandler(noRoom);
}

// ---- Scans and changes -----------------------------------------------------------------------

void FinderController::startScans() {
  // Runs after each applied reading and whenever a scan frees its slot, and fills all free slots.
  if (!finderIsFrontmostAndWatched()) return;
  if (scans.full()) return;
  std::vector<std::string> candidates;
  for (const auto& path : neededPaths) {
    if (!cache.checked.count(path) && !scans.contains(path)) candidates.push_back(path);
  }
  while (!scans.full() && !candidates.empty()) {
    // Folders without any size come before confirming the sizes already shown.
    std::vector<std::string> list;
    for (const auto& path : candidates) {
      if (!cache.unreadable.count(path) && !cache.entry(path)) list.push_back(path);
    }
    // With A sized, B without a size and C unreadable, the first round offers B alone and the next
    // one A and C.
    if (list.empty()) list = candidates;

    const std::string path = scans.choose(list, favoritePaths);
    std::erase(candidates, path);

    // Also serves as the scan's identity: with the path it tells this scan from a later one of the
    // same folder.
    auto request = std::make_shared<Cancellation>();
    WorkItem deadline([weak = weak_from_this(), path, request] {
      if (auto self = weak.lock()) self->abandonScan(path, request);
    });
    // The slot is taken before the job is queued, so the loop's test already counts it.
    scans.occupy(path, request, deadline);
    services.dispatch.mainQueue().asyncAfter(kScanDeadline, deadline);
    scanQueue->async([weak = weak_from_this(), path, request,
                      measureFolder = services.measureFolder,
                      &main = services.dispatch.mainQueue()] {
      auto result = measureFolder(path, *request);
      main.async([weak, path, request, result] {
        mainThread.assertCurrent();
        if (auto self = weak.lock()) self->finishScan(path, request, result);
      });
    });
  }
}

void FinderController::finishScan(const std::string& path,
                                  const std::shared_ptr<Cancellation>& request,
                                  std::optional<FolderSize> result) {
  // A scan given up at its deadline: its slot, and perhaps its path, belong to others now.
  const auto changedMeanwhile = scans.release(path, request);
  // The value has two layers: absent when the scan no longer holds a slot, otherwise whether a
  // change to its folder was noted meanwhile.
  if (!changedMeanwhile) return;
  // A cancelled scan has freed its slot above, but its result is not stored; startScans still runs
  // below to use the slot.
  if (!request->isCancelled() && activePID) {
    cache.store(result, path, services.clock.now());
    // The result stands, but the folder changed while it was walked: measure it once more.
    if (*changedMeanwhile) cache.checked.erase(path);
    scheduleSave();
    updateLabels();
  }
  startScans();
}

void FinderController::abandonScan(const std::string& path,
                                   const std::shared_ptr<Cancellation>& request) {
  // False when the scan has already given up its slot, so a late deadline changes nothing.
  if (!scans.abandon(path, request)) return;
  // Measuring it again would most likely hang again and take the slot anew; it waits for a
  // change, a refresh by the user or its next time in view, and keeps the size it had.
  if (activePID) cache.checked.insert(path);
  startScans();
}

void FinderController::scheduleSave() {
  // Later changes do not push the save back: results at 2.0 and 2.3 seconds share one save at 2.5.
  if (pendingSave) return;
  WorkItem work([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->saveNow();
  });
  pendingSave = work;
  services.dispatch.mainQueue().asyncAfter(kSaveDelay, work);
}

void FinderController::saveNow() {
  // Cleared before the copy is taken, so the next change schedules a save of its own.
  pendingSave.reset();
  // The job gets a copy because the main thread goes on changing the cache, and it does not hold
  // the controller, so the save can finish without it.
  diskQueue->async([copy = cache, loaded = cacheLoaded, path = services.cacheFile,
                    &folders = services.cacheFolders, &clock = services.clock,
                    failures = saveFailures] {
    cachefile::save(folders, copy, path, {loaded, clock.now()}, *failures);
  });
}

void FinderController::handleChanges(
    const std::optional<std::vector<FolderChanges::Change>>& reported) {
  if (!activePID) return;
  // Between a notification that withdrew the reading and the next one, `neededPaths` is
  // empty, but the folders of the last reading are still checked or being measured: a change
  // to them must still count, or the next reading would show their old sizes as confirmed.
  std::set<std::string> paths(neededPaths.begin(), neededPaths.end());
  paths.insert(cache.checked.begin(), cache.checked.end());
  for (const auto& path : scans.paths()) paths.insert(path);
  bool any = false;
  for (const auto& path : paths) {
    // For /a/b, a change at /a/b or /a/b/c counts, and one at /a only if it is recursive. Without
    // a list of changes, every folder counts as changed.
    const bool affected =
        !reported || std::any_of(reported->begin(), reported->end(), [&](const auto& change) {
          return change.path == path || isInside(change.path, path) ||
                 (change.recursive && isInside(path, change.path));
        });
    if (!affected) continue;
    any = true;
    cache.checked.erase(path);
    // Makes finishScan keep the result of a running scan but leave the folder unchecked, so it is
    // measured again.
    scans.noteChange(path);
  }
  if (any) scheduleRefresh();
}

FolderChanges& FinderController::changeWatcher() {
  // Made on first use, when a shared_ptr already owns the controller; in the constructor the weak
  // reference would be empty and every report lost.
  if (!changes) {
    changes = std::make_unique<FolderChanges>(
        services.fileEvents, services.dispatch.mainQueue(),
        [weak = weak_from_this()](const std::optional<std::vector<FolderChanges::Change>>& c) {
          if (auto self = weak.lock()) self->handleChanges(c);
        });
  }
  return *changes;
}

}  // namespace dapplin
