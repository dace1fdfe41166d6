#pragma once

#include <gio/gio.h>

#include <string>

namespace dapplin::desktop {

// A bus call the program waits for gives up after this long (milliseconds).
inline constexpr int kCallTimeout = 2000;

// A connection of this program's own to the session or system bus, not the process-wide
// one GLib shares: losing the bus then ends only what used it (the shared connection would
// end the whole process), and each service can be torn down and made again. Null when the
// bus cannot be reached. The caller owns the reference.
GDBusConnection* openBus(GBusType type);

// A boolean property of an object on `bus`, asked for and waited for at most `timeoutMs`:
// false when the call fails, times out or the property is no boolean.
bool booleanProperty(GDBusConnection* bus, const char* name, const char* path,
                     const char* interface, const char* property, GDBusCallFlags flags,
                     int timeoutMs);

}  // namespace dapplin::desktop
