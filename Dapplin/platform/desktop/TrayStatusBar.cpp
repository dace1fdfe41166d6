/*
 * Puts an icon with a menu into the desktop's panel over D-Bus, with the StatusNotifierItem
 * interface for the icon and dbusmenu for the menu. An item exports its object, takes a bus name
 * and registers with the watcher whenever that appears; setting a menu exports the menu on the
 * same connection. Changes go out as signals, and the panel then asks for the new state through
 * the property and method handlers. Clicks come back as menu events and end in the target's
 * `performAction`. Objects hand bare pointers to GDBus, so they unregister before they die.
 */
#include "Dapplin/platform/desktop/TrayStatusBar.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "Dapplin/platform/desktop/DBusConnection.hpp"

namespace dapplin {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before a handler runs, and
// `TrayItem::handleProperty` has to return exactly the types given here. A property added here
// needs a branch there.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Describes the calls that `TrayMenu::handleCall` answers, with the argument types its format
// strings rely on: changing a signature here means changing the matching `g_variant_get` or reply
// too.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interfaceInfo(const char* xml, const char* name) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusInterfaceInfo* info =
      g_dbus_interface_info_ref(g_dbus_node_info_lookup_interface(node, name));
  g_dbus_node_info_unref(node);
  return info;
}

}  // namespace

// One line of a tray menu: a plain entry, a checkable entry or a separator. It holds the state and
// turns it into dbusmenu properties on request; setters that really change something call
// `changed`, which the owning menu points at its own signal.
class TrayStatusBar::TrayMenuItem final : public MenuItem {
 public:
  TrayMenuItem(std::string title, std::string action, bool separator)
      : title(std::move(title)), action(std::move(action)), separator(separator) {}

  void setTitle(const std::string& value) override {
    // An equal title sends nothing, so the panel is not made to fetch the layout again, and
    // `aboutToShow` does not report an update for it.
    if (title == value) return;
    title = value;
    changed();
  }
  void setTarget(std::weak_ptr<MenuTarget> value) override { target = std::move(value); }
  void setHidden(bool value) override {
    if (hidden == value) return;
    hidden = value;
    changed();
  }
  void setState(bool value) override {
    // The first call counts as a change even with false, because it makes the entry checkable: a
    // fresh entry given false gains an empty check mark, and a second false does nothing.
    if (checkable && on == value) return;
    checkable = true;
    on = value;
    changed();
  }

  void choose() {
    // The panel may send a click for an entry that was hidden after it fetched the layout, so the
    // state is checked again here.
    if (separator || hidden) return;
    // The target is held weakly: if it is gone, the click has no effect, and while the action runs
    // the lock keeps it alive.
    if (const auto receiver = target.lock()) receiver->performAction(action);
  }
  // Builds the dictionary afresh from the current state. The result is a floating variant, which a
  // `g_variant_new` with "@" takes over, as in `layout`.
  GVariant* properties() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (separator) {
      g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(title.c_str()));
      g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      // Only entries that were given a state carry the toggle properties; others appear without
      // room for a check mark being asked for.
      if (checkable) {
        g_variant_builder_add(&builder, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&builder, "{sv}", "toggle-state", g_variant_new_int32(on ? 1 : 0));
      }
    }
    // Hidden entries are sent as invisible instead of being left out, so ids keep matching places
    // in the menu.
    g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(!hidden));
    return g_variant_builder_end(&builder);
  }

  // Zero until `addItem` sets it to the place in the menu, counted from 1; zero itself stands for
  // the root.
  int id = 0;
  // Does nothing at first, so the setters can be used before the entry is in a menu.
  std::function<void()> changed = [] {};

 private:
  std::string title;
  std::string action;
  bool separator;
  bool hidden = false;
  bool checkable = false;  // once given a state, it shows one
  bool on = false;
  std::weak_ptr<MenuTarget> target;
};

// The menu behind an icon, flat: a root with entries and no submenus. Entries live in `items`, and
// `revision` counts changes for the panel. It has to be owned by a `shared_ptr`, as `makeMenu`
// does, because handlers call `shared_from_this` to keep it alive while foreign code runs.
class TrayStatusBar::TrayMenu final : public Menu, public std::enable_shared_from_this<TrayMenu> {
 public:
  explicit TrayMenu(std::string title) : title(std::move(title)) {}
  ~TrayMenu() override { unexport(); }

  void setDelegate(std::weak_ptr<MenuDelegate> value) override { delegate = std::move(value); }
  void addItem(std::shared_ptr<MenuItem> item) override {
    auto tray = std::dynamic_pointer_cast<TrayMenuItem>(item);
    // An entry of another implementation, or a null one, is ignored, since only a TrayMenuItem can
    // describe itself to the panel.
    if (!tray) return;
    // The id is the place plus one: the first entry gets 1, the third 3. `find` depends on this,
    // so removing or reordering entries would need new ids.
    tray->id = static_cast<int>(items.size()) + 1;
    tray->changed = [this] { layoutChanged(); };
    items.push_back(std::move(tray));
    layoutChanged();
  }

  // Puts the menu on the bus at `path`.
  void exportOn(GDBusConnection* connection, const std::string& objectPath) {
    // An earlier export is withdrawn first, so the menu sits at one path at a time; a null
    // connection therefore leaves it off the bus.
    unexport();
    if (!connection) return;
    // The table and the description are static because the registration goes on using the table
    // after this call returns.
    static const GDBusInterfaceVTable table = {handleCall, handleProperty, nullptr, {}};
    static GDBusInterfaceInfo* info = interfaceInfo(kMenuXml, kMenuInterface);
    bus = G_DBUS_CONNECTION(g_object_ref(connection));
    path = objectPath;
    registration =
        g_dbus_connection_register_object(bus, path.c_str(), info, &table, this, nullptr, nullptr);
  }

 private:
  void unexport() {
    // The registration refers to this menu by a bare pointer and must end before the menu does.
    // Clearing the fields afterwards makes a second call harmless, as when the destructor follows
    // an earlier withdrawal.
    if (bus && registration) g_dbus_connection_unregister_object(bus, registration);
    registration = 0;
    if (bus) g_object_unref(bus);
    bus = nullptr;
  }

  void layoutChanged() {
    // Counted even when the menu is not on the bus, so the number moves with each change. Starting
    // from 1, a menu with three entries added stands at 4.
    ++revision;
    if (!bus || !registration) return;
    // The parent given is 0, the root, so the panel takes the whole menu as changed, even when a
    // single title was set.
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision, 0), nullptr);
  }

  // Returns the node for `parent` as id, properties and children. Zero gives the root with all
  // entries, the id of an entry gives that entry with no children, and an unknown id gives null,
  // which GetLayout turns into an error.
  GVariant* layout(int parent) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (parent == 0) {
      for (const auto& item : items) {
        // Entries have no submenus, so their list of children is empty, but the signature still
        // requires it.
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&children, "v",
                              g_variant_new("(i@a{sv}av)", item->id, item->properties(), &none));
      }
    }
    GVariant* properties = nullptr;
    if (parent == 0) {
      GVariantBuilder root;
      g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
      // Tells the panel that the root has children to show.
      g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
      g_variant_builder_add(&root, "{sv}", "label", g_variant_new_string(title.c_str()));
      properties = g_variant_builder_end(&root);
    } else if (const TrayMenuItem* item = find(parent)) {
      properties = item->properties();
    } else {
      return nullptr;
    }
    return g_variant_new("(i@a{sv}av)", parent, properties, &children);
  }

  TrayMenuItem* find(int id) const {
    // With three entries, ids 1 to 3 lead to indexes 0 to 2, while 0 and 4 give null. The check is
    // needed because ids come from another process.
    if (id < 1 || id > static_cast<int>(items.size())) return nullptr;
    return items[static_cast<std::size_t>(id - 1)].get();
  }

  // The panel is about to show the menu: the delegate brings it up to date first.
  bool aboutToShow(int id) {
    // Only the root opens as a menu; entries have nothing to prepare.
    if (id != 0) return false;
    // Whether the delegate changed something is read from the counter: from 5 to 6 after a new
    // title means true, while setting the same title leaves 5 and means false.
    const unsigned before = revision;
    if (const auto listener = delegate.lock()) {
      const auto self = shared_from_this();  // the delegate may drop the menu
      listener->menuWillOpen(*this);
    }
    return revision != before;
  }

  // Dispatches a call by its method name. Each branch answers the invocation exactly once, and
  // answering gives the invocation up, so it must not be touched afterwards.
  static void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TrayMenu*>(data);
    const std::string name = method;
    if (name == "GetLayout") {
      gint parent = 0;
      gint depth = 0;
      // The depth is read but has no effect, and the wanted property names are skipped: the panel
      // gets the full tree with the properties each entry has.
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
      GVariant* tree = self->layout(parent);
      if (!tree) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", parent);
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", self->revision, tree));
    } else if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder result;
      g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
      gint id = 0;
      while (g_variant_iter_loop(ids, "i", &id)) {
        // Ids without an entry, the root's 0 among them, are left out of the answer instead of
        // failing the whole call.
        if (const TrayMenuItem* item = self->find(id)) {
          g_variant_builder_add(&result, "(i@a{sv})", id, item->properties());
        }
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    } else if (name == "GetProperty") {
      gint id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      const TrayMenuItem* item = self->find(id);
      GVariant* value =
          item ? g_variant_lookup_value(item->properties(), property, nullptr) : nullptr;
      // Covers an unknown id as well as a property the entry does not carry, such as
      // "toggle-state" on one that was never given a state.
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s of item %d", property, id);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      // Copied because `event` points into the parameters, which can go away with the invocation
      // once it is answered.
      const std::string what = event;
      // Answer first: the action may end the program.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Other events, such as "hovered" or "opened", are answered but cause nothing.
      if (what == "clicked") {
        if (TrayMenuItem* item = self->find(id)) {
          // The action may drop the last outside reference to the menu; this one keeps the menu,
          // and with it the entry, alive until `choose` returns.
          const auto keep = self->shared_from_this();
          item->choose();
        }
      }
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      // Clicks are collected first and carried out after the answer. The events 2 "clicked", 3
      // "hovered", 1 "clicked" leave 2 and 1, which are then chosen in that order.
      std::vector<int> clicked;
      gint id = 0;
      const gchar* event = nullptr;
      GVariant* payload = nullptr;
      guint32 time = 0;
      // The loop releases the payload of the previous turn itself, so leaving it early would
      // require releasing `payload` by hand.
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &payload, &time)) {
        if (std::string(event) == "clicked") clicked.push_back(id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      const auto keep = self->shared_from_this();
      for (const int chosen : clicked) {
        // Looked up anew for each id, because an earlier action in the group may have changed the
        // menu.
        if (TrayMenuItem* item = self->find(chosen)) item->choose();
      }
    } else if (name == "AboutToShow") {
      gint id = 0;
      g_variant_get(parameters, "(i)", &id);
      // Unlike a click, this is answered afterwards, since the reply depends on what the delegate
      // changed; the panel waits meanwhile, so a slow delegate delays the menu.
      const bool update = self->aboutToShow(id);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", update));
    } else if (name == "AboutToShowGroup") {
      GVariantIter* ids = nullptr;
      g_variant_get(parameters, "(ai)", &ids);
      GVariantBuilder updates;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      gint id = 0;
      while (g_variant_iter_loop(ids, "i", &id)) {
        // Only ids whose preparation changed the layout are returned; with this menu that can be
        // the root alone.
        if (self->aboutToShow(id)) g_variant_builder_add(&updates, "i", id);
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ai@ai)", &updates,
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "unknown method %s", method);
    }
  }

  static GVariant* handleProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer) {
    // These are the four properties that kMenuXml declares, all constant, so the handler needs no
    // menu object.
    const std::string name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  std::string title;
  std::vector<std::shared_ptr<TrayMenuItem>> items;
  std::weak_ptr<MenuDelegate> delegate;
  // Sent with each layout and each LayoutUpdated signal, so the panel can tell which layout it
  // holds.
  unsigned revision = 1;
  GDBusConnection* bus = nullptr;
  std::string path;
  guint registration = 0;
};

// One icon in the panel, acting as both the status item and its button. Setters store a value and
// send a signal without it; the panel then reads the value through `handleProperty`. Without a
// connection the setters still store, but nothing is sent or exported.
class TrayStatusBar::TrayItem final : public StatusItem, public StatusBarButton {
 public:
  TrayItem(GDBusConnection* connection, int number, std::string iconThemePath)
      : number(number), iconThemePath(std::move(iconThemePath)) {
    if (!connection) return;
    bus = G_DBUS_CONNECTION(g_object_ref(connection));
    static const GDBusInterfaceVTable table = {handleCall, handleProperty, nullptr, {}};
    static GDBusInterfaceInfo* info = interfaceInfo(kItemXml, kItemInterface);
    // The object is registered before the name is requested and the watcher is told, because a
    // panel may read the properties as soon as it hears of the item.
    registration =
        g_dbus_connection_register_object(bus, kItemPath, info, &table, this, nullptr, nullptr);
    // Set before the watch starts, since the callback passes this name to the watcher.
    busName = busNameFor(number);
    ownership = g_bus_own_name_on_connection(bus, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
    // Register with every panel that comes, and again when one restarts.
    watch = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
          auto* self = static_cast<TrayItem*>(data);
          // Sent without waiting and without a reply handler: if the watcher refuses, the item
          // simply goes unseen until the watcher's name appears again.
          g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName,
                                 "RegisterStatusNotifierItem",
                                 g_variant_new("(s)", self->busName.c_str()), nullptr,
                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        },
        nullptr, this, nullptr);
  }
  ~TrayItem() override {
    if (!bus) return;
    // The watch goes first so that no new registration is sent, then the name, then the object.
    // The watch and the object both hold a bare `this`.
    g_bus_unwatch_name(watch);
    g_bus_unown_name(ownership);
    g_dbus_connection_unregister_object(bus, registration);
    // Writes out what is still queued on the connection before the reference is given up; this
    // blocks until it is done.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  StatusBarButton& button() override { return *this; }
  void setMenu(std::shared_ptr<Menu> value) override {
    // A null menu or one of another implementation leaves the item without a menu. The item shares
    // ownership, so the menu lives at least as long as it is set here.
    menu = std::dynamic_pointer_cast<TrayMenu>(value);
    if (menu) menu->exportOn(bus, menuPath());
  }

  void setImage(const std::optional<SymbolImage>& image) override {
    // Without an image the name becomes empty. The field is set before the signal, because the
    // panel reads the property in answer to it.
    iconName = image ? image->name : "";
    emit("NewIcon");
  }
  void setToolTip(const std::string& text) override {
    if (toolTip == text) return;
    toolTip = text;
    emit("NewToolTip");
  }
  void setAccessibilityLabel(const std::string& text) override {
    // The label has no property of its own here, so it is published as the item's Title.
    title = text;
    emit("NewTitle");
  }

 private:
  std::string menuPath() const {
    // The first item uses "/MenuBar", the second "/MenuBar2". The Menu property and `exportOn`
    // both take the path from here, so they agree.
    return number == 1 ? "/MenuBar" : "/MenuBar" + std::to_string(number);
  }
  void emit(const char* signal) {
    if (!bus) return;
    // Sends no arguments, which fits NewTitle, NewIcon and NewToolTip; NewStatus is declared with
    // a string and could not go through here. The null destination makes it a broadcast.
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, nullptr,
                                  nullptr);
  }

  static void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    // The item is only a menu (ItemIsMenu): a click opens it, and the panel does that itself.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* handleProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<TrayItem*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("dapplin");
    if (name == "Title") return g_variant_new_string(self->title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(self->iconName.c_str());
    if (name == "IconThemePath") return g_variant_new_string(self->iconThemePath.c_str());
    // No pixel data is offered: the icon travels by name, to be looked up in the theme or under
    // IconThemePath.
    if (name == "IconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
    if (name == "ToolTip") {
      // The fields are icon name, pixel data, title and description; the text goes into the title
      // and the description stays empty.
      return g_variant_new("(s@a(iiay)ss)", self->iconName.c_str(),
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           self->toolTip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(self->menuPath().c_str());
    return nullptr;
  }

  int number;
  std::string iconThemePath;
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  guint ownership = 0;
  guint watch = 0;
  // Read by the watch callback each time a watcher appears, so it has to stay unchanged while the
  // watch lasts.
  std::string busName;
  std::shared_ptr<TrayMenu> menu;
  std::string iconName;
  std::string toolTip;
  std::string title;
};

TrayStatusBar::TrayStatusBar(GDBusConnection* connection, std::string iconThemePath)
    : iconThemePath(std::move(iconThemePath)) {
  bus = connection ? G_DBUS_CONNECTION(g_object_ref(connection))
                   : desktop::openBus(G_BUS_TYPE_SESSION);
}

TrayStatusBar::~TrayStatusBar() {
  // Items and exported menus took references of their own, so they can go on using the connection
  // after the status bar is gone.
  if (bus) g_object_unref(bus);
}

std::string TrayStatusBar::busNameFor(int item) {
  // Process 4321 with item 1 gives "org.kde.StatusNotifierItem-4321-1"; the process id keeps
  // running programs apart, and the number keeps items apart.
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(item);
}

bool TrayStatusBar::hasHost() const {
  // A watcher can run while no panel shows items, so its property is asked instead of the mere
  // presence of its name. The flag keeps the question from starting a watcher.
  return desktop::booleanProperty(bus, kWatcherName, kWatcherPath, kWatcherName,
                                  "IsStatusNotifierHostRegistered", G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                  2000);
}

std::shared_ptr<StatusItem> TrayStatusBar::statusItemWithLength(StatusItemLength) {
  // Panels size their items themselves.
  return std::make_shared<TrayItem>(bus, ++items, iconThemePath);
}

std::shared_ptr<Menu> TrayStatusBar::makeMenu(const std::string& title) {
  return std::make_shared<TrayMenu>(title);
}

std::shared_ptr<MenuItem> TrayStatusBar::makeMenuItem(const std::string& title,
                                                      const std::string& action,
                                                      const std::string&) {
  // Tray menus have no keyboard shortcuts; the program asks for none.
  return std::make_shared<TrayMenuItem>(title, action, false);
}

std::shared_ptr<MenuItem> TrayStatusBar::separatorItem() {
  return std::make_shared<TrayMenuItem>("", "", true);
}

// Translates three symbol names into icon names of the theme; any other name gives no image, so a
// new symbol needs a line here and an icon to go with it.
std::optional<SymbolImage> ThemedSymbols::imageWithSystemSymbolName(
    const std::string& name, const std::string& accessibilityDescription) {
  const char* icon = name == "folder"             ? kIconName
                     : name == "folder.paused"    ? kPausedIconName
                     : name == "folder.attention" ? kAttentionIconName
                                                  : nullptr;
  if (!icon) return std::nullopt;
  return SymbolImage{icon, accessibilityDescription, false};
}

std::string installedIconFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // Goes up from the program's file past its folder: "/opt/dapplin/bin/dapplin" leads to
  // "/opt/dapplin/share/icons".
  const std::filesystem::path icons = program.parent_path().parent_path() / "share" / "icons";
  const auto icon =
      icons / "hicolor" / "scalable" / "apps" / (std::string(ThemedSymbols::kIconName) + ".svg");
  // The folder counts only if the main icon is really there; otherwise the empty string is
  // returned, as when the link cannot be read. Passing `error` keeps the check from throwing.
  return std::filesystem::is_regular_file(icon, error) ? icons.string() : std::string();
}

}  // namespace dapplin
