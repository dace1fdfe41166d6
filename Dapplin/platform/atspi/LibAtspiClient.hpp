#pragma once

#include <cstddef>
#include <memory>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"

namespace dapplin {

// AtspiClient over libatspi. libatspi is not thread-safe, so every request and every event
// runs on one thread of its own with its own GLib main context; callers on other threads
// wait for their request there. The cache of libatspi stays on: without it the reader was
// seen to hang in a nested D-Bus dispatch against GTK3 file managers. Events are handed to
// `mainQueue`, which outlives the client.
//
// The accessibility thread is started by the first client and lives as long as the
// process (libatspi can be initialised only once per process); later clients share it.
// Absent when the accessibility bus cannot be reached.
std::unique_ptr<AtspiClient> makeLibAtspiClient(MainQueue& mainQueue);

// How many objects libatspi keeps for the applications on the bus (zero before the first
// client): what a process that reads for the whole login must not let grow with use.
std::size_t libatspiObjectCount();

}  // namespace dapplin
