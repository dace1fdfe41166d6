/*
 * Opens private bus connections and reads boolean properties with blocking calls; failures come
 * back as null or false, without a reason.
 */
#include "Dapplin/platform/desktop/DBusConnection.hpp"

namespace dapplin::desktop {

GDBusConnection* openBus(GBusType type) {
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, nullptr);
  if (!address) return nullptr;
  // Without the message bus flag GLib would skip the Hello call, and the bus would give this
  // connection no unique name and refuse its calls.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

bool booleanProperty(GDBusConnection* bus, const char* name, const char* path,
                     const char* interface, const char* property, GDBusCallFlags flags,
                     int timeoutMs) {
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                  flags, timeoutMs, nullptr, nullptr);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // g_variant_get_boolean may be called only on a boolean, so the type is tested first; a string
  // "true" gives false.
  const bool result =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  // Unpacking v gave a reference on the inner value, apart from the one on the reply.
  g_variant_unref(value);
  g_variant_unref(reply);
  return result;
}

}  // namespace dapplin::desktop
