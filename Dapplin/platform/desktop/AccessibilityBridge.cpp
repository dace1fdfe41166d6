/*
 * Sets one environment variable for this process and remembers its earlier state, so that the
 * environment built for child programs can put it back.
 */
#include "Dapplin/platform/desktop/AccessibilityBridge.hpp"

#include <stdlib.h>

#include <cstdlib>

namespace dapplin {
namespace {

// NO_AT_BRIDGE as the program found it, once it has set its own.
std::optional<std::optional<std::string>>& foundNoBridge() {
  static std::optional<std::optional<std::string>> found;
  return found;
}

}  // namespace

const std::optional<std::optional<std::string>>& accessibilityBridgeAsFound() {
  return foundNoBridge();
}

gchar** environmentForChildren() {
  gchar** environment = g_get_environ();
  const auto& found = foundNoBridge();
  if (!found) return environment;
  // Both GLib calls consume the list and return the one to use, so only the result may be freed.
  return *found ? g_environ_setenv(environment, kNoBridge, (*found)->c_str(), TRUE)
                : g_environ_unsetenv(environment, kNoBridge);
}

void keepAccessibilityBridgeOut() {
  if (foundNoBridge()) return;
  const char* value = std::getenv(kNoBridge);
  // The conditional yields an optional string, so an unset variable is stored as a filled outer
  // value with an empty inner one.
  foundNoBridge() = value ? std::optional<std::string>(value) : std::nullopt;
  ::setenv(kNoBridge, "1", 1);
}

}  // namespace dapplin
