#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Result.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"
#include "Dapplin/platform/WindowList.hpp"

namespace dapplin {

// A window list held in memory, front to back. Any thread.
//
// Recorded form (loadJSON reads the key "windowList" of a document; absent: no change):
//   "windowList": [{"ownerPID": 312, "layer": 0, "bounds": [x, y, w, h], "number": 4711}]
//   A field may be left out (missing). Integers load as integers, other numbers as
//   doubles, strings as strings, and an array of four numbers as bounds; null makes the
//   whole list unavailable.
class SimulatedWindowList final : public WindowList {
 public:
  std::optional<std::vector<WindowListEntry>> onScreenWindows() override;

  // Absent makes the list unavailable.
  void setEntries(std::optional<std::vector<WindowListEntry>> entries);
  // A normal window (layer 0) of `pid` with integer fields.
  static WindowListEntry window(std::int64_t pid, const Rect& bounds, std::int64_t number);

  // A failure is a message (the list is then unchanged).
  Result<void, std::string> loadJSON(const nlohmann::json& document);

 private:
  mutable Mutex lock;
  std::optional<std::vector<WindowListEntry>> windows GUARDED_BY(lock) =
      std::vector<WindowListEntry>{};
};

}  // namespace dapplin
