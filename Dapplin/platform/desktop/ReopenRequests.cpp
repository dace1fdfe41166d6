/*
 * Lets a second start of the program wake the first one over the session bus. The running program
 * exports an object with one method and owns a well-known name; `askRunning`, called in the second
 * process, calls that method and takes a reply as success. The callback runs from the GLib main
 * loop, after the reply has been given.
 */
#include "Dapplin/platform/desktop/ReopenRequests.hpp"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "Dapplin/platform/desktop/DBusConnection.hpp"

namespace dapplin {
namespace {

// The interface name here must equal `kInterface`, by which the constructor looks it up.
constexpr const char* kXml = R"xml(<node>
  <interface name="local.dapplin.RedudaZevur">
    <method name="Reopen"/>
  </interface>
</node>)xml";

using desktop::kCallTimeout;

GDBusConnection* sessionBus(GDBusConnection* given) {
  return given ? G_DBUS_CONNECTION(g_object_ref(given)) : desktop::openBus(G_BUS_TYPE_SESSION);
}

}  // namespace

ReopenRequests::ReopenRequests(std::function<void()> onReopen, GDBusConnection* connection)
    : onReopen(std::move(onReopen)), bus(sessionBus(connection)) {
  if (!bus) return;
  static GDBusInterfaceInfo* info = [] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    GDBusInterfaceInfo* found =
        g_dbus_interface_info_ref(g_dbus_node_info_lookup_interface(node, kInterface));
    g_dbus_node_info_unref(node);
    return found;
  }();
  static const GDBusInterfaceVTable table = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* invocation, gpointer data) {
        // Answer first: reopening may show an alert that waits for the user.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        auto* self = static_cast<ReopenRequests*>(data);
        if (self->onReopen) self->onReopen();
      },
      nullptr,
      nullptr,
      {}};
  // The object is registered before the name is requested, so a caller that finds the name also
  // finds the method.
  registration =
      g_dbus_connection_register_object(bus, kObjectPath, info, &table, this, nullptr, nullptr);
  // Without the flag against queueing, a request for a name already owned waits in line for it.
  ownership = g_bus_own_name_on_connection(bus, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                           nullptr, nullptr, nullptr);
}

ReopenRequests::~ReopenRequests() {
  if (!bus) return;
  // The name goes first, then the object, whose handler holds a bare `this`.
  if (ownership) g_bus_unown_name(ownership);
  if (registration) g_dbus_connection_unregister_object(bus, registration);
  g_object_unref(bus);
}

bool ReopenRequests::askRunning(GDBusConnection* connection) {
  GDBusConnection* bus = sessionBus(connection);
  if (!bus) return false;
  // With no owner of the name, the call fails instead of asking the bus to start one, and the null
  // reply becomes false.
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, "Reopen",
                                                nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kCallTimeout, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace dapplin
