/*
 * Reads the desktop's accessibility switch over D-Bus and, on request, asks the user to turn it
 * on. Both public methods share one bus connection, which may be null; the switch then reads as
 * off and no question is asked.
 */
#include "Dapplin/platform/desktop/AtspiTrust.hpp"

#include <gio/gio.h>

#include "Dapplin/platform/desktop/DBusConnection.hpp"

namespace dapplin {
namespace {

constexpr const char* kA11yBusName = "org.a11y.Bus";
constexpr const char* kA11yBusPath = "/org/a11y/bus";
constexpr const char* kA11yStatus = "org.a11y.Status";
using desktop::kCallTimeout;

}  // namespace

AtspiTrust::AtspiTrust(Alerts& alerts, GDBusConnection* connection) : alerts(alerts) {
  // Takes a reference of its own on a connection passed in, so the destructor can release either
  // kind alike.
  bus = connection ? G_DBUS_CONNECTION(g_object_ref(connection))
                   : desktop::openBus(G_BUS_TYPE_SESSION);
}

AtspiTrust::~AtspiTrust() {
  if (bus) g_object_unref(bus);
}

bool AtspiTrust::isProcessTrusted() {
  return desktop::booleanProperty(bus, kA11yBusName, kA11yBusPath, kA11yStatus, "IsEnabled",
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeout);
}

bool AtspiTrust::isProcessTrustedWithPrompt() {
  if (isProcessTrusted() || !bus) return isProcessTrusted();
  auto alert = alerts.makeAlert();
  alert->setMessageText(kPromptMessage);
  alert->setInformativeText(kPromptInformation);
  alert->addButtonWithTitle(kTurnOnTitle);
  alert->addButtonWithTitle(kNotNowTitle);
  if (alert->runModal() == kAlertFirstButton) {
    // Properties.Set wants the value boxed in a variant, hence the v in (ssv). A failure is
    // dropped, as the result below is false either way.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kA11yBusName, kA11yBusPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", kA11yStatus, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  // The same answer as before the question: file managers read only after their restart.
  return false;
}

}  // namespace dapplin
