/*
 * Keeps a window list in memory that one thread may replace while another reads it. Both ways of
 * filling it, directly or from JSON, go through setEntries, and readers get a copy made under the
 * same lock. An absent list means unavailable, which differs from an empty one.
 */
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"

#include <nlohmann/json.hpp>

namespace dapplin {

std::optional<std::vector<WindowListEntry>> SimulatedWindowList::onScreenWindows() {
  MutexLock guard(lock);
  return windows;
}

void SimulatedWindowList::setEntries(std::optional<std::vector<WindowListEntry>> entries) {
  MutexLock guard(lock);
  windows = std::move(entries);
}

WindowListEntry SimulatedWindowList::window(std::int64_t pid, const Rect& bounds,
                                            std::int64_t number) {
  // The explicit 64-bit zero stores the layer as an integer field, the same kind that loadJSON
  // makes from a whole number.
  return {WindowListField(pid), WindowListField(std::int64_t{0}), WindowListField(bounds),
          WindowListField(number), std::nullopt};
}

Result<void, std::string> SimulatedWindowList::loadJSON(const nlohmann::json& document) {
  using json = nlohmann::json;
  const auto list = document.find("windowList");
  if (list == document.end()) return {};
  if (list->is_null()) {
    setEntries(std::nullopt);
    return {};
  }
  if (!list->is_array()) return "\"windowList\" is not an array";
  std::vector<WindowListEntry> entries;
  for (const json& item : *list) {
    if (!item.is_object()) return "a window-list entry is not an object";
    // The two levels tell two cases apart: an absent outer value means the JSON value is
    // unsupported, an absent inner one means the key is missing, which is allowed.
    const auto field = [&](const char* key) -> std::optional<std::optional<WindowListField>> {
      const auto found = item.find(key);
      if (found == item.end()) return std::optional<WindowListField>();
      // Tested before is_number, which is true for integers as well: 3 stays an integer and 3.0
      // becomes a double.
      if (found->is_number_integer()) return WindowListField(found->get<std::int64_t>());
      if (found->is_number()) return WindowListField(found->get<double>());
      if (found->is_string()) return WindowListField(found->get<std::string>());
      if (found->is_array() && found->size() == 4) {
        double n[4];
        for (std::size_t i = 0; i < 4; ++i) {
          if (!(*found)[i].is_number()) return std::nullopt;
          n[i] = (*found)[i].get<double>();
        }
        return WindowListField(Rect{n[0], n[1], n[2], n[3]});
      }
      return std::nullopt;
    };
    WindowListEntry entry;
    const std::pair<const char*, std::optional<WindowListField>*> fields[] = {
        {"ownerPID", &entry.ownerPID},
        {"layer", &entry.layer},
        {"bounds", &entry.bounds},
        {"number", &entry.number}};
    for (const auto& [key, target] : fields) {
      const auto value = field(key);
      if (!value) return std::string("window-list field \"") + key + "\" has an unsupported value";
      *target = *value;
    }
    entries.push_back(std::move(entry));
  }
  // Reached only when every entry has been read, so each error return above leaves the old list in
  // place.
  setEntries(std::move(entries));
  return {};
}

}  // namespace dapplin
