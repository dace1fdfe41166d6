/*
 * Tracks running walks in containers keyed by path. A walk enters `scans` and `deadlines` in
 * occupy and leaves through release or abandon, which also drop its change mark. Both compare the
 * request pointer as well as the path, so a late report from an earlier walk cannot free a newer
 * walk's slot.
 */
#include "Dapplin/ScanSlots.hpp"

#include <algorithm>

namespace dapplin {

std::vector<std::string> ScanSlots::paths() const {
  std::vector<std::string> result;
  for (const auto& [path, request] : scans) result.push_back(path);
  return result;
}

std::string ScanSlots::choose(const std::vector<std::string>& list,
                              const std::unordered_set<std::string>& favorites) const {
  // One non-favourite being measured gives true, one favourite gives false.
  const bool wantFavorite = scans.size() == 1 && !measuresAnyOf(favorites);
  const auto chosen = std::find_if(list.begin(), list.end(), [&](const std::string& path) {
    return (favorites.count(path) != 0) == wantFavorite;
  });
  // When no candidate is of the wanted kind, the first one still takes the slot.
  return chosen != list.end() ? *chosen : list.front();
}

void ScanSlots::occupy(const std::string& path, std::shared_ptr<Cancellation> request,
                       WorkItem deadline) {
  // emplace keeps an existing entry while insert_or_assign replaces one, so a path already being
  // measured would pair its old request with the new deadline.
  scans.emplace(path, std::move(request));
  deadlines.insert_or_assign(path, std::move(deadline));
}

std::optional<bool> ScanSlots::release(const std::string& path,
                                       const std::shared_ptr<Cancellation>& request) {
  const auto entry = scans.find(path);
  if (entry == scans.end() || entry->second != request) return std::nullopt;
  scans.erase(entry);
  if (const auto deadline = deadlines.find(path); deadline != deadlines.end()) {
    deadline->second.cancel();
    deadlines.erase(deadline);
  }
  // erase returns 1 when a change was noted, otherwise 0, and clears the mark for the next walk.
  return changedDuringScan.erase(path) != 0;
}

bool ScanSlots::abandon(const std::string& path, const std::shared_ptr<Cancellation>& request) {
  const auto entry = scans.find(path);
  if (entry == scans.end() || entry->second != request) return false;
  request->cancel();
  scans.erase(entry);
  deadlines.erase(path);
  changedDuringScan.erase(path);
  return true;
}

void ScanSlots::cancelAll() {
  for (const auto& [path, request] : scans) request->cancel();
}

void ScanSlots::cancelUnless(const std::unordered_set<std::string>& needed) {
  for (const auto& [path, request] : scans) {
    if (!needed.count(path)) request->cancel();
  }
}

void ScanSlots::noteChange(const std::string& path) {
  if (scans.count(path)) changedDuringScan.insert(path);
}

bool ScanSlots::measuresAnyOf(const std::unordered_set<std::string>& paths) const {
  return std::any_of(scans.begin(), scans.end(),
                     [&](const auto& scan) { return paths.count(scan.first) != 0; });
}

}  // namespace dapplin
