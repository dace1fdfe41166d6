#pragma once

#include <cstdint>
#include <optional>

#include "Dapplin/platform/Accessibility.hpp"
#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/reader/ReaderServices.hpp"

namespace dapplin {

// Requests to Finder give up after this long, so a hung Finder delays a reading instead of
// blocking the reader queue.
inline constexpr float kReaderMessagingTimeout = 0.25f;

// Reads the frontmost Finder window of process `pid`: its window number, its visible
// folder rows (sidebar favourites, then column-view rows) and the elements to observe.
// Absent when Finder gives no usable window or the request is found cancelled. Keeps no
// state between calls and only ever reads. Reader queue only; the services are used from
// this queue for the duration of the call.
std::optional<FinderSnapshot> readSnapshot(const ReaderServices& services, std::int32_t pid,
                                           const Cancellation& request);

// The focused window, else the main window, that is a standard window and not identified
// as anything but "FinderWindow".
std::optional<AXElement> findFinderWindow(Accessibility& ax, const AXElement& application);

}  // namespace dapplin
