#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/Dispatch.hpp"

namespace dapplin {

// The controller's two scan slots: which folders are being measured, the cancellation each
// walk was started with, the deadline that gives its slot up, and whether its folder changed
// while it was walked. Bookkeeping only: the controller starts the walks and brings their
// results back here, so a result that no longer holds its slot can be told from one that
// does. Main thread only.
class ScanSlots {
 public:
  static constexpr std::size_t kCount = 2;

  ScanSlots() = default;
  ScanSlots(const ScanSlots&) = delete;
  ScanSlots& operator=(const ScanSlots&) = delete;

  bool full() const { return scans.size() >= kCount; }
  bool empty() const { return scans.empty(); }
  bool contains(const std::string& path) const { return scans.count(path) != 0; }
  // The folders being measured, in path order.
  std::vector<std::string> paths() const;

  // Of `list` (not empty), the folder the next free slot goes to: with one window folder
  // being measured, the second slot goes to a favourite, and the other way round, so both
  // parts of the window fill in together; otherwise the first of the list.
  std::string choose(const std::vector<std::string>& list,
                     const std::unordered_set<std::string>& favorites) const;

  // Gives a slot to the walk of `path` (not being measured, a slot free), started with
  // `request`; `deadline` is the delayed work that gives the slot up, cancelled when the
  // walk reports back first.
  void occupy(const std::string& path, std::shared_ptr<Cancellation> request, WorkItem deadline);

  // The walk of `path` started with `request` reported back. When it still holds its slot,
  // frees it and tells whether the folder changed meanwhile; nothing when it gave its slot
  // up at the deadline (its slot, and perhaps its path, belong to others now).
  std::optional<bool> release(const std::string& path,
                              const std::shared_ptr<Cancellation>& request);

  // The deadline of the walk of `path` started with `request` has come: cancels the walk and
  // frees its slot. False when that walk no longer holds it.
  bool abandon(const std::string& path, const std::shared_ptr<Cancellation>& request);

  // Tells every walk, or every walk of a folder not in `needed`, to give up. Each keeps its
  // slot until it reports back.
  void cancelAll();
  void cancelUnless(const std::unordered_set<std::string>& needed);

  // The folder at `path` changed: when it is being measured, its result is to be measured
  // again.
  void noteChange(const std::string& path);

  // Some folder of `paths` is being measured.
  bool measuresAnyOf(const std::unordered_set<std::string>& paths) const;

 private:
  std::map<std::string, std::shared_ptr<Cancellation>> scans;
  std::map<std::string, WorkItem> deadlines;  // one per entry of `scans`
  std::unordered_set<std::string> changedDuringScan;
};

}  // namespace dapplin
