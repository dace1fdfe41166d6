/*
 * Sends one Notify call per notification over a session bus connection and reports whether the
 * service answered.
 */
#include "Dapplin/platform/desktop/DesktopNotifier.hpp"

#include <gio/gio.h>

#include "Dapplin/platform/desktop/DBusConnection.hpp"
#include "Dapplin/platform/desktop/TrayStatusBar.hpp"

namespace dapplin {
namespace {

using desktop::kCallTimeout;

}  // namespace

DesktopNotifier::DesktopNotifier(GDBusConnection* connection) {
  bus = connection ? G_DBUS_CONNECTION(g_object_ref(connection))
                   : desktop::openBus(G_BUS_TYPE_SESSION);
}

DesktopNotifier::~DesktopNotifier() {
  if (bus) g_object_unref(bus);
}

bool DesktopNotifier::notify(const std::string& summary, const std::string& body) {
  if (!bus) return false;
  GVariantBuilder actions;
  // The typed builder closes to a valid empty array, which means a notification without action
  // buttons.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("dapplin"));
  // The 0 replaces no earlier notification and the -1 leaves the timeout to the service.
  // g_variant_new uses up both builders, so they need no clearing. With NO_AUTO_START the call
  // fails when no service is running, instead of starting one.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "Dapplin", 0u, ThemedSymbols::kIconName, summary.c_str(),
                    body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeout, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace dapplin
