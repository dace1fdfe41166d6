// The tray's menu as a panel meets it over DBusMenu on a private session bus: choices sent
// one by one or as an event group, the layout's revision and its LayoutUpdated signal on
// every change, and AboutToShow telling whether opening the menu changed it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/desktop/TrayStatusBar.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::VirtualDesktop;

constexpr double kDeadline = 10;
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class RecordingTarget final : public MenuTarget {
 public:
  void performAction(const std::string& action) override { actions.push_back(action); }
  std::vector<std::string> actions;
};

class OpeningDelegate final : public MenuDelegate {
 public:
  void menuWillOpen(Menu& menu) override {
    if (onOpen) onOpen(menu);
  }
  std::function<void(Menu&)> onOpen;
};

GDBusConnection* connectTo(const std::string& address) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

class TrayStatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = VirtualDesktop::start({.windowManager = false});
    if (started.skipReason) GTEST_SKIP() << *started.skipReason;
    ASSERT_FALSE(started.error) << *started.error;
    desktop = std::move(started.desktop);
    const std::string address = desktop->environment().at("DBUS_SESSION_BUS_ADDRESS");
    trayBus = connectTo(address);
    panelBus = connectTo(address);
    ASSERT_TRUE(trayBus && panelBus);
    tray = g_dbus_connection_get_unique_name(trayBus);
    subscription = g_dbus_connection_signal_subscribe(
        panelBus, tray.c_str(), kMenuInterface, "LayoutUpdated", kMenuPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          guint32 revision = 0;
          gint32 parent = 0;
          g_variant_get(parameters, "(ui)", &revision, &parent);
          static_cast<TrayStatusBarTest*>(data)->announced.push_back(revision);
        },
        this, nullptr);

    bar = std::make_unique<TrayStatusBar>(trayBus);
    item = bar->statusItemWithLength(StatusItemLength::square);
    menu = bar->makeMenu("Dapplin");
    for (const char* title : {"Pause Folder Sizes", "Refresh Folder Sizes", "Quit Dapplin"}) {
      auto entry = bar->makeMenuItem(title, std::string("action of ") + title, "");
      entry->setTarget(target);
      entries.push_back(entry);
      menu->addItem(entry);
    }
    menu->setDelegate(delegate);
    item->setMenu(menu);
  }
  void TearDown() override {
    item.reset();
    menu.reset();
    entries.clear();
    bar.reset();
    if (panelBus) {
      g_dbus_connection_signal_unsubscribe(panelBus, subscription);
      g_object_unref(panelBus);
    }
    if (trayBus) g_object_unref(trayBus);
  }

  // A call from the panel, answered in this thread's main loop where the tray lives; null
  // when it failed.
  GVariant* call(const char* method, GVariant* parameters) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    g_dbus_connection_call(
        panelBus, tray.c_str(), kMenuPath, kMenuInterface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* waiting = static_cast<Pending*>(data);
          waiting->reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          waiting->done = true;
        },
        &pending);
    VirtualDesktop::waitUntil([&] { return pending.done; }, kDeadline, pump);
    return pending.reply;
  }
  // The layout's revision as GetLayout gives it; 0 when the call failed. Its answer comes
  // after every signal the tray sent before it.
  guint32 revision() {
    GVariant* reply =
        call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return 0;
    guint32 value = 0;
    g_variant_get(reply, "(u@(ia{sv}av))", &value, nullptr);
    g_variant_unref(reply);
    return value;
  }
  // What AboutToShow answers for the root menu.
  std::optional<bool> aboutToShow() {
    GVariant* reply = call("AboutToShow", g_variant_new("(i)", 0));
    if (!reply) return std::nullopt;
    gboolean update = FALSE;
    g_variant_get(reply, "(b)", &update);
    g_variant_unref(reply);
    return update == TRUE;
  }

  std::unique_ptr<VirtualDesktop> desktop;
  GDBusConnection* trayBus = nullptr;
  GDBusConnection* panelBus = nullptr;
  std::string tray;
  guint subscription = 0;
  std::vector<guint32> announced;  // the revisions LayoutUpdated told, in order
  std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
  std::shared_ptr<OpeningDelegate> delegate = std::make_shared<OpeningDelegate>();
  std::unique_ptr<TrayStatusBar> bar;
  std::shared_ptr<StatusItem> item;
  std::shared_ptr<Menu> menu;
  std::vector<std::shared_ptr<MenuItem>> entries;  // ids 1, 2, 3
};

// Panels send a click alone (Event) or with the hovering before it (EventGroup); only a
// click on an item chooses it, once.
TEST_F(TrayStatusBarTest, ClicksAloneOrInAnEventGroupChooseTheirItemOnce) {
  const auto event = [](int id, const char* what) {
    return g_variant_new("(isvu)", id, what, g_variant_new_int32(0), 0u);
  };
  struct Case {
    const char* name;
    std::function<GVariant*()> send;  // the call's method is in `method`
    const char* method;
    std::vector<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"a click", [&] { return event(2, "clicked"); }, "Event", {"action of Refresh Folder Sizes"}},
      {"a hover", [&] { return event(2, "hovered"); }, "Event", {}},
      {"hovering, then a click, in a group",
       [&] {
         GVariantBuilder events;
         g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
         g_variant_builder_add_value(&events, event(1, "hovered"));
         g_variant_builder_add_value(&events, event(3, "hovered"));
         g_variant_builder_add_value(&events, event(1, "clicked"));
         return g_variant_new("(a(isvu))", &events);
       },
       "EventGroup",
       {"action of Pause Folder Sizes"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    target->actions.clear();
    GVariant* reply = call(each.method, each.send());
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    pump();
    EXPECT_EQ(target->actions, each.chosen);
  }
}

// Every change of the menu gives the layout a new revision and says so (LayoutUpdated with
// that revision); setting what is already there changes nothing. AboutToShow says "update"
// exactly when the menu's delegate changed the menu as it opened.
TEST_F(TrayStatusBarTest, ChangesAreAnnouncedAndAboutToShowSaysWhenOpeningChangedTheMenu) {
  const guint32 first = revision();
  ASSERT_NE(first, 0u);
  struct Case {
    const char* name;
    std::function<void()> change;
    bool changes;
  };
  const std::vector<Case> changes = {
      {"a new title", [&] { entries[0]->setTitle("Resume Folder Sizes"); }, true},
      {"the same title", [&] { entries[0]->setTitle("Resume Folder Sizes"); }, false},
      {"hidden", [&] { entries[1]->setHidden(true); }, true},
      {"hidden again", [&] { entries[1]->setHidden(true); }, false},
      {"a check mark", [&] { entries[2]->setState(true); }, true},
  };
  guint32 last = first;
  for (const auto& each : changes) {
    SCOPED_TRACE(each.name);
    announced.clear();
    each.change();
    const guint32 now = revision();  // answered after any signal sent before
    if (each.changes) {
      EXPECT_GT(now, last);
      EXPECT_EQ(announced, std::vector<guint32>{now});
    } else {
      EXPECT_EQ(now, last);
      EXPECT_TRUE(announced.empty());
    }
    last = now;
  }

  const std::vector<Case> openings = {
      {"the title changes as the menu opens", [&] { entries[0]->setTitle("Pause Folder Sizes"); },
       true},
      {"nothing changes", [] {}, false},
      {"an item shows again", [&] { entries[1]->setHidden(false); }, true},
  };
  for (const auto& each : openings) {
    SCOPED_TRACE(each.name);
    delegate->onOpen = [&](Menu&) { each.change(); };
    EXPECT_EQ(aboutToShow(), each.changes);
  }
}

}  // namespace
}  // namespace dapplin
