/*
 * Opens a location in one of two ways, chosen by its scheme. The accessibility settings scheme
 * leads to a search for an installed settings program, which is spawned directly; other locations
 * with a scheme go to GIO's default handler. On both ways the child's environment is prepared
 * apart from this process's own, because of the accessibility bridge variable.
 */
#include "Dapplin/platform/desktop/GioUrlOpener.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "Dapplin/platform/desktop/AccessibilityBridge.hpp"

namespace dapplin {
namespace {

// The first accessibility settings program of the running desktop that is installed.
std::optional<std::vector<std::string>> accessibilitySettings() {
  struct Candidate {
    const char* desktop;  // a word of XDG_CURRENT_DESKTOP, or null for any
    std::vector<std::string> command;
  };
  // The first usable entry wins, so entries tied to a desktop come before the null ones, which are
  // tried on every desktop.
  const std::vector<Candidate> candidates = {
      {"GNOME", {"gnome-control-center", "universal-access"}},
      {"X-Cinnamon", {"cinnamon-settings", "universal-access"}},
      {"MATE", {"mate-at-properties"}},
      {"XFCE", {"xfce4-accessibility-settings"}},
      {"KDE", {"systemsettings", "kcm_access"}},
      {nullptr, {"gnome-control-center", "universal-access"}},
      {nullptr, {"mate-at-properties"}},
      {nullptr, {"xfce4-accessibility-settings"}},
  };
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  // The outer colons make whole words comparable: "ubuntu:GNOME" becomes ":ubuntu:GNOME:", which
  // contains ":GNOME:", while ":GNOME-Classic:" does not.
  const std::string desktops = current ? std::string(":") + current + ":" : "";
  for (const auto& candidate : candidates) {
    if (candidate.desktop &&
        desktops.find(std::string(":") + candidate.desktop + ":") == std::string::npos) {
      continue;
    }
    gchar* found = g_find_program_in_path(candidate.command[0].c_str());
    if (!found) continue;
    std::vector<std::string> command = candidate.command;
    command[0] = found;
    g_free(found);
    return command;
  }
  return std::nullopt;
}

}  // namespace

bool GioUrlOpener::openURL(const std::string& url) {
  if (url.rfind(std::string(kAccessibilitySettingsScheme) + ":", 0) == 0) {
    const auto command = accessibilitySettings();
    if (!command) return false;
    std::vector<char*> argv;
    // The pointers lead into `command`, which must stay alive until the spawn call returns.
    for (const auto& arg : *command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    gchar** environment = environmentForChildren();
    const bool spawned = g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_SEARCH_PATH,
                                       nullptr, nullptr, nullptr, nullptr) == TRUE;
    g_strfreev(environment);
    return spawned;
  }
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return false;
  g_free(scheme);
  GAppLaunchContext* context = g_app_launch_context_new();
  const auto& found = accessibilityBridgeAsFound();
  // An inner value is put back for the child, an inner empty one removes the variable, and an
  // outer empty one leaves the context alone.
  if (found && *found) g_app_launch_context_setenv(context, kNoBridge, (*found)->c_str());
  if (found && !*found) g_app_launch_context_unsetenv(context, kNoBridge);
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, nullptr) == TRUE;
  g_object_unref(context);
  return launched;
}

}  // namespace dapplin
