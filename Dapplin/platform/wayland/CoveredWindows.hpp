#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/WindowList.hpp"

namespace dapplin::wayland {

// A layer surface is stacked above every window, never just above one: what it shows over
// a window must leave out the parts of that window other windows cover. These work in
// screen coordinates with the top-left origin of the window list.

// The parts of `window` that none of `above` covers, as rectangles that do not overlap
// (empty when it is wholly covered). A rectangle without area covers nothing.
std::vector<Rect> uncoveredParts(const Rect& window, const std::vector<Rect>& above);

// The bounds of the windows listed in front of the window `number` in `frontToBack` (a
// window list's entries); absent when that window is not in the list. Entries without
// bounds are passed over.
std::optional<std::vector<Rect>> boundsInFront(const std::vector<WindowListEntry>& frontToBack,
                                               std::int64_t number);

}  // namespace dapplin::wayland
