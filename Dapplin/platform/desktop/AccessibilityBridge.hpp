#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace dapplin {

// The variable that keeps the bridge out.
inline constexpr const char* kNoBridge = "NO_AT_BRIDGE";

// Keeps GTK's accessibility bridge out of this process. The bridge would serve the
// program's own dialogs over libatspi's connection to the accessibility bus, from the main
// thread, while the program's accessibility client uses that same connection from a thread
// of its own; libatspi is not thread-safe. Programs started from here get the environment
// as it was. Call first thing in main, before any thread starts.
void keepAccessibilityBridgeOut();

// NO_AT_BRIDGE as the program found it (absent: unset), once keepAccessibilityBridgeOut has
// set its own; nothing before that.
const std::optional<std::optional<std::string>>& accessibilityBridgeAsFound();

// The environment for a program started from here: the one this program was given. The
// caller frees it with g_strfreev.
gchar** environmentForChildren();

}  // namespace dapplin
