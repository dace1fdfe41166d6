/*
 * Follows the Active property of one logind session over the system bus. The constructor finds the
 * session's object path, subscribes to its property changes and then reads the present value with
 * blocking calls. Later signals arrive through the GLib main loop and pass through `update`, which
 * keeps the flag and reports real changes. If a step fails early, the flag stays true.
 */
#include "Dapplin/platform/desktop/LogindSession.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>

#include "Dapplin/platform/desktop/DBusConnection.hpp"

namespace dapplin {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
using desktop::kCallTimeout;

}  // namespace

LogindSession::LogindSession(std::function<void(bool)> onChange, GDBusConnection* system)
    : onChange(std::move(onChange)) {
  // Either way the object holds a reference of its own, which the destructor gives back.
  bus = system ? G_DBUS_CONNECTION(g_object_ref(system)) : desktop::openBus(G_BUS_TYPE_SYSTEM);
  if (!bus) return;
  const char* id = std::getenv("XDG_SESSION_ID");
  GVariant* reply =
      id ? g_dbus_connection_call_sync(bus, kLogindName, kLogindPath, kLogindManager, "GetSession",
                                       g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"),
                                       G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, nullptr)
         : g_dbus_connection_call_sync(
               bus, kLogindName, kLogindPath, kLogindManager, "GetSessionByPID",
               g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
               G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, nullptr);
  if (!reply) return;  // no logind, or no session of ours: always active
  const gchar* object = nullptr;
  // "&o" borrows the string from the reply, so it is copied into `path` before the reply is
  // released.
  g_variant_get(reply, "(&o)", &object);
  path = object;
  g_variant_unref(reply);
  // Subscribing comes before reading the value; the other way round, a change between the two
  // steps would be missed.
  subscription = g_dbus_connection_signal_subscribe(
      bus, kLogindName, "org.freedesktop.DBus.Properties", "PropertiesChanged", path.c_str(),
      kLogindSession, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        GVariant* changed = nullptr;
        g_variant_get(parameters, "(&s@a{sv}@as)", nullptr, &changed, nullptr);
        static_cast<LogindSession*>(data)->update(changed);
        g_variant_unref(changed);
      },
      this, nullptr);
  GVariant* current = g_dbus_connection_call_sync(
      bus, kLogindName, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kLogindSession, "Active"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, nullptr);
  if (current) {
    GVariant* value = nullptr;
    g_variant_get(current, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      isActive = g_variant_get_boolean(value);
    }
    g_variant_unref(value);
    g_variant_unref(current);
  }
}

LogindSession::~LogindSession() {
  if (!bus) return;
  // The callback holds a bare `this`, so the subscription has to end before the object does.
  if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_object_unref(bus);
}

void LogindSession::update(GVariant* changed) {
  gboolean value = FALSE;
  // The signal also reports other properties; without a boolean Active among them there is nothing
  // to do.
  if (!g_variant_lookup(changed, "Active", "b", &value)) return;
  const bool now = value;
  // Drops repeats, such as a signal for the value the constructor has already read.
  if (now == isActive) return;
  // Stored before the callback runs, so `active()` called from inside it gives the new value.
  isActive = now;
  if (onChange) onChange(now);
}

}  // namespace dapplin
