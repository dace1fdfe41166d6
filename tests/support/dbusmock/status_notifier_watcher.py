'''A StatusNotifierWatcher for tests: a desktop panel's registry of tray items.

It says a host (a panel that shows items) is present, accepts every registration and
lists what registered, so a test can find the item and talk to it as a panel would.
'''

import dbus

SYSTEM_BUS = False
BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'IsStatusNotifierHostRegistered': True,
        'ProtocolVersion': dbus.Int32(0),
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
    })
    # An item registers its bus name, or only its object path (the sender's name is then
    # the bus name); either way the entry lets a host reach it.
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '',
         'items = list(self.Get("org.kde.StatusNotifierWatcher", '
         '"RegisteredStatusNotifierItems")); items.append(args[0]); '
         'self.Set("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", '
         'dbus.Array(items, signature="s")); '
         'self.EmitSignal("org.kde.StatusNotifierWatcher", '
         '"StatusNotifierItemRegistered", "s", [args[0]])'),
        ('RegisterStatusNotifierHost', 's', '', ''),
    ])
