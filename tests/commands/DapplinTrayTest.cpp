// dapplin's tray item and alert as a panel and a user meet them: the item registers with
// the panel's watcher, its menu read over DBusMenu shows the menu's titles and follows the
// choices made through it, and the permission alert is shown and answered from the keyboard.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::TempTree;
using testing::VirtualDesktop;

// The compile-time bin folder gives a full path, so the tests run the built program and not one
// found through PATH.
const std::string kProgram = std::string(DAPPLIN_BIN_DIR) + "/dapplin";
// The limit for one wait, not for a whole test: each waitUntil or waitFor that takes it starts
// counting anew.
constexpr double kDeadline = 10;
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Each test gets a fresh fixture, hence its own desktop and bus connection. The helpers that go
// through call() need the connection made by start(); settings(), findAlert() and answer() need
// only the desktop.
class DapplinTrayTest : public ::testing::Test {
 protected:
  // GTEST_SKIP and the ASSERT macros return from this function only, not from the test that called
  // it. A skipped or failed desktop start leaves desktop null, which is why callers return when it
  // is null.
  void start(VirtualDesktop::Options options) {
    options.statusNotifierWatcher = true;
    auto started = VirtualDesktop::start(options);
    if (started.skipReason) GTEST_SKIP() << *started.skipReason;
    ASSERT_FALSE(started.error) << *started.error;
    desktop = std::move(started.desktop);
    GError* error = nullptr;
    // A connection of its own to the virtual desktop's bus. GIO's shared session connection would
    // follow the environment of the test process and could reach the bus of the real session. The
    // message bus flag makes GIO say Hello, without which the bus daemon routes no calls.
    bus = g_dbus_connection_new_for_address_sync(
        desktop->environment().at("DBUS_SESSION_BUS_ADDRESS").c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    // With exit-on-close set, GIO ends the whole process when the connection closes. This bus
    // lives and dies with the desktop under test, so its end must not take the test program along.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
  }
  void TearDown() override {
    // The connection is null in a test that was skipped or did not use start(), and g_object_unref
    // does not accept null. TearDown runs before the members are destroyed, so the connection is
    // released while the desktop still exists.
    if (bus) g_object_unref(bus);
  }

  // Blocks for at most 5000 ms and returns a reply the caller must unref, or null on failure; the
  // error itself is dropped. A floating `parameters`, as g_variant_new returns it, is consumed by
  // the call, so callers do not free it.
  GVariant* call(const std::string& name, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method,
                                       parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  }
  // A property's value, unwrapped; null when it cannot be read.
  GVariant* property(const std::string& name, const std::string& path, const char* interface,
                     const char* property) {
    GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get answers with a variant inside a tuple. Unpacking "v" gives a reference of its own, so
    // the value outlives the reply released next and belongs to the caller.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // The item's bus name once the watcher lists it.
  std::string registeredItem() {
    std::string item;
    // Polling the property instead of waiting for a signal makes it irrelevant whether the item
    // registers before or after the first look. At the deadline the result is an empty string,
    // which callers assert on.
    VirtualDesktop::waitUntil(
        [&] {
          GVariant* items =
              property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
          if (!items) return false;
          if (g_variant_n_children(items) > 0) {
            GVariant* first = g_variant_get_child_value(items, 0);
            // The returned pointer belongs to `first`, so the text is copied into `item` before
            // the unref.
            item = g_variant_get_string(first, nullptr);
            g_variant_unref(first);
          }
          g_variant_unref(items);
          return !item.empty();
        },
        kDeadline);
    return item;
  }

  std::string stringProperty(const std::string& item, const char* name) {
    GVariant* value = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
    // A visible placeholder makes a comparison fail with a readable message, where passing null on
    // to g_variant_get_string would not.
    if (!value) return "(unreadable)";
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
  }
  std::string iconName(const std::string& item) { return stringProperty(item, "IconName"); }
  std::string toolTip(const std::string& item) {
    GVariant* tip = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    if (!tip) return "(unreadable)";
    const gchar* text = nullptr;
    // The tooltip is a tuple of icon name, pixmaps, title and description; only the third, the
    // title, is taken. "&s" borrows from `tip`, so the text must be copied before `tip` is
    // released.
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
    std::string result = text;
    g_variant_unref(tip);
    return result;
  }

  struct Entry {
    int id;
    std::string title;  // "-" for a separator
    bool visible;
    int toggleState = -1;  // -1 without a check mark
  };
  // The menu as a panel shows it when the user opens it: AboutToShow, then the layout.
  std::vector<Entry> openMenu(const std::string& item, const std::string& menu) {
    std::vector<Entry> entries;
    // AboutToShow gives the program its chance to bring titles and check marks up to date before
    // the layout is read. Its answer is not needed, and a failure here shows up in the GetLayout
    // call anyway.
    GVariant* shown = call(item, menu, kMenu, "AboutToShow", g_variant_new("(i)", 0));
    if (shown) g_variant_unref(shown);
    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for all
    // properties. The reply is (revision, layout) and a layout is (id, properties, children),
    // hence the child indexes 1 and 2 below.
    GVariant* reply = call(item, menu, kMenu, "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return entries;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Children travel as an array of variants, so each has to be unboxed before its tuple can be
      // read. Their own children, the last tuple member, are passed over: only the top level of
      // the menu is listed.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint id = 0;
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
      // DBusMenu lets a program leave out properties that have their default value, and
      // g_variant_lookup leaves the variable alone when a key is absent. These initial values
      // therefore stand for absent keys: an entry without "visible" counts as visible, one without
      // "toggle-state" as having no check mark.
      const gchar* label = "";
      const gchar* type = "";
      gboolean visible = TRUE;
      gint toggle = -1;
      g_variant_lookup(properties, "toggle-state", "i", &toggle);
      g_variant_lookup(properties, "label", "&s", &label);
      g_variant_lookup(properties, "type", "&s", &type);
      g_variant_lookup(properties, "visible", "b", &visible);
      // The label points into `properties`, so the entry has to copy it before the unrefs that
      // follow.
      entries.push_back(
          {id, std::string(type) == "separator" ? "-" : label, visible == TRUE, toggle});
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }
  static std::vector<std::string> visibleTitles(const std::vector<Entry>& entries) {
    std::vector<std::string> titles;
    for (const auto& entry : entries) {
      if (entry.visible) titles.push_back(entry.title);
    }
    return titles;
  }
  // The first entry with the title wins, hidden ones included. Without a match the result is -1,
  // which is no menu id, so a caller that goes on with it chooses nothing listed.
  static int idOf(const std::vector<Entry>& entries, const std::string& title) {
    for (const auto& entry : entries) {
      if (entry.title == title) return entry.id;
    }
    return -1;
  }
  // Sends what a panel sends for a click; the data and the timestamp are mere fillers. The effect
  // may come after the reply, so tests wait for it and do not check right away.
  void choose(const std::string& item, const std::string& menu, int id) {
    GVariant* reply = call(item, menu, kMenu, "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }
  // Reads the settings afresh at every call, so it can be polled. While the file does not exist
  // the text is empty, and a search in it simply finds nothing.
  std::string settings() const {
    std::ifstream file(desktop->environment().at("XDG_CONFIG_HOME") +
                       "/local.dapplin.RedudaZevur/defaults.ini");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The alert's window now ("" when none shows), or once it shows.
  std::string findAlert() const {
    // The anchored pattern keeps out windows that merely contain the name. xdotool prints one
    // window id per line and fails when nothing matches; of "111\n222\n" the result is "111".
    const auto found = desktop->run({"xdotool", "search", "--onlyvisible", "--name", "^Dapplin$"});
    return found.status == 0 ? found.output.substr(0, found.output.find('\n')) : "";
  }
  std::string alertWindow() const {
    std::string window;
    // The condition also stores what it found, so after the wait `window` holds the last search:
    // an id, or "" when the deadline passed.
    VirtualDesktop::waitUntil([&] { return !(window = findAlert()).empty(); }, kDeadline);
    return window;
  }
  // The key goes to whichever window is active, so --sync first waits for the activation. The
  // result says only that xdotool succeeded; whether the alert reacted is for the caller to check.
  bool answer(const std::string& window, const char* key) {
    return desktop
               ->run(
                   {"xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", key})
               .status == 0;
  }

  std::unique_ptr<VirtualDesktop> desktop;
  GDBusConnection* bus = nullptr;
};

TEST_F(DapplinTrayTest, TheMenuShowsTheModelAndItsChoicesReachTheProgram) {
  start({});
  if (!desktop) return;
  const pid_t dapplin = desktop->spawn("dapplin", {kProgram});
  const std::string item = registeredItem();
  ASSERT_FALSE(item.empty()) << desktop->logOf("dapplin");
  GVariant* menuPath = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  ASSERT_TRUE(menuPath);
  const std::string menu = g_variant_get_string(menuPath, nullptr);
  g_variant_unref(menuPath);
  // Without toolkit accessibility the permission entry shows, and the icon and the tooltip
  // say why.
  EXPECT_EQ(iconName(item), "dapplin-attention-symbolic");
  auto entries = openMenu(item, menu);
  EXPECT_EQ(
      visibleTitles(entries),
      (std::vector<std::string>{"Accessibility Permission Required\u2026", "Pause Folder Sizes",
                                "Refresh Folder Sizes", "Start at Login", "-", "Quit Dapplin"}));
  EXPECT_EQ(toolTip(item), "Dapplin \u00b7 Accessibility permission required");

  choose(item, menu, idOf(entries, "Pause Folder Sizes"));
  // The choice is checked in the stored settings, which shows that it was saved and not just
  // applied in memory.
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] { return settings().find("paused=true") != std::string::npos; }, kDeadline))
      << settings();
  // The title follows when the menu opens next (no menu at all when the program died).
  const auto reopened = openMenu(item, menu);
  ASSERT_GT(reopened.size(), 1u) << desktop->logOf("dapplin");
  // Index 1 because the permission entry still comes first, at index 0.
  EXPECT_EQ(reopened[1].title, "Resume Folder Sizes");

  // Uses the id from the first opening, so this also relies on ids staying the same when the menu
  // is opened again.
  choose(item, menu, idOf(entries, "Quit Dapplin"));
  const auto ended = desktop->waitFor(dapplin, kDeadline);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0);
}

TEST_F(DapplinTrayTest, ThePermissionAlertIsShownAndAnswered) {
  start({.accessibilityBus = true});
  if (!desktop) return;
  const pid_t dapplin = desktop->spawn("dapplin", {kProgram});
  // At the first launch of this version without accessibility, the alert comes by itself.
  const std::string launched = alertWindow();
  ASSERT_FALSE(launched.empty()) << desktop->logOf("dapplin");
  ASSERT_TRUE(answer(launched, "Escape")) << desktop->logOf("dapplin");
  EXPECT_TRUE(VirtualDesktop::waitUntil([&] { return findAlert().empty(); }, kDeadline));
  EXPECT_NE(settings().find("lastVersionShownAccessibilityHelp=0.1.0"), std::string::npos)
      << settings();

  // From the menu, its default button leads to turning accessibility on.
  const std::string item = registeredItem();
  const auto entries = openMenu(item, "/MenuBar");
  choose(item, "/MenuBar", idOf(entries, "Accessibility Permission Required\u2026"));
  // This id is kept to tell the alert from the question that replaces it, as both windows have the
  // same title.
  const std::string help = alertWindow();
  ASSERT_FALSE(help.empty()) << desktop->logOf("dapplin");
  ASSERT_TRUE(answer(help, "Return"));  // "Open Accessibility Settings"
  // Our own question, since the desktop has no prompt, alone on screen: the alert that
  // asked for it is gone. Turn it on.
  std::string question;
  ASSERT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto shown =
            desktop->run({"xdotool", "search", "--onlyvisible", "--name", "^Dapplin$"});
        // Exactly one window means the first newline is the last character: "111\n" gives 3 + 1 =
        // 4, its size, while "111\n222\n" gives 4 against 8. The status must be tested first,
        // since for empty output npos + 1 wraps to 0 and would equal the size.
        if (shown.status != 0 || shown.output.find('\n') + 1 != shown.output.size()) return false;
        question = shown.output.substr(0, shown.output.size() - 1);
        // The old alert is also a single window while it is still closing, so only a different id
        // counts as the question.
        return question != help;
      },
      kDeadline))
      << desktop->logOf("dapplin");
  ASSERT_TRUE(answer(question, "Return"));
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        GVariant* enabled =
            property("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled");
        // A failed read counts as not yet on and is tried again. The value is taken out before the
        // variant is released.
        const bool on = enabled && g_variant_get_boolean(enabled);
        if (enabled) g_variant_unref(enabled);
        return on;
      },
      kDeadline));
  desktop->terminate(dapplin);
  const auto ended = desktop->waitFor(dapplin, kDeadline);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0);
}

// Started again while it runs (from the applications menu), it reopens the running one:
// with accessibility still off that brings the alert again, whatever the stored version.
TEST_F(DapplinTrayTest, StartingItAgainBringsTheAlertWhileAccessibilityIsOff) {
  start({.accessibilityBus = true});
  if (!desktop) return;
  const pid_t dapplin = desktop->spawn("dapplin", {kProgram});
  const std::string launched = alertWindow();
  ASSERT_FALSE(launched.empty()) << desktop->logOf("dapplin");
  ASSERT_TRUE(answer(launched, "Escape"));
  // The first alert must be gone before the second launch, or alertWindow() below could find it
  // and pass without a new one.
  ASSERT_TRUE(VirtualDesktop::waitUntil([&] { return findAlert().empty(); }, kDeadline));

  const pid_t again = desktop->spawn("again", {kProgram});
  const auto left = desktop->waitFor(again, kDeadline);
  ASSERT_TRUE(left);
  // The second process hands over to the running one and leaves with status 1, while the first
  // goes on and shows the alert.
  EXPECT_EQ(left->status, 1);
  const std::string reopened = alertWindow();
  ASSERT_FALSE(reopened.empty()) << desktop->logOf("dapplin");
  ASSERT_TRUE(answer(reopened, "Escape"));

  desktop->terminate(dapplin);
  const auto ended = desktop->waitFor(dapplin, kDeadline);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0);
}

// Installed under a prefix of its own, the program names the folder its icons are in, so a
// panel whose theme does not look there still shows them; each state has its icon and
// tooltip; and Start at Login writes the user's own autostart entry, which starts this
// very program.
TEST_F(DapplinTrayTest, FromAPrefixTheIconsAreFoundAndEachStateAndStartAtLoginShow) {
  start({.accessibilityBus = true});
  if (!desktop) return;
  // Done before the program starts, so that the plain icon and tooltip are expected from the
  // beginning.
  ASSERT_TRUE(testing::turnAccessibilityOn(*desktop));
  TempTree prefix;
  ASSERT_EQ(std::system(("cmake --install " DAPPLIN_BUILD_DIR " --prefix " + prefix.path("usr") +
                         " >/dev/null")
                            .c_str()),
            0);
  // The installed copy is run instead of kProgram, since the icon folder and the autostart command
  // are expected to follow from where the program lies.
  const std::string program = prefix.path("usr/bin/dapplin");
  const pid_t dapplin = desktop->spawn("dapplin", {program});
  const std::string item = registeredItem();
  ASSERT_FALSE(item.empty()) << desktop->logOf("dapplin");
  const std::string themes = stringProperty(item, "IconThemePath");
  EXPECT_EQ(themes, prefix.path("usr/share/icons"));
  // Asks for the icon name at each call, so the same check covers the paused icon further down.
  const auto iconFile = [&] {
    return themes + "/hicolor/scalable/apps/" + iconName(item) + ".svg";
  };
  EXPECT_EQ(iconName(item), "dapplin-symbolic");
  EXPECT_TRUE(std::filesystem::is_regular_file(iconFile())) << iconFile();
  EXPECT_EQ(toolTip(item), "Dapplin \u00b7 Folder sizes in the file manager");

  auto entries = openMenu(item, "/MenuBar");
  // The index assumes that ids count from 1 in layout order, so that id 4 is entries[3]. A change
  // in how the program numbers its entries breaks this lookup and the one after the reopening.
  EXPECT_EQ(entries[idOf(entries, "Start at Login") - 1].toggleState, 0);
  choose(item, "/MenuBar", idOf(entries, "Pause Folder Sizes"));
  EXPECT_TRUE(VirtualDesktop::waitUntil([&] { return iconName(item) == "dapplin-paused-symbolic"; },
                                        kDeadline))
      << iconName(item);
  EXPECT_TRUE(std::filesystem::is_regular_file(iconFile())) << iconFile();
  EXPECT_EQ(toolTip(item), "Dapplin \u00b7 Folder sizes paused");

  const std::string autostart =
      desktop->environment().at("XDG_CONFIG_HOME") + "/autostart/dapplin.desktop";
  choose(item, "/MenuBar", idOf(entries, "Start at Login"));
  EXPECT_TRUE(VirtualDesktop::waitUntil([&] { return std::filesystem::is_regular_file(autostart); },
                                        kDeadline));
  std::ifstream entryFile(autostart);
  std::stringstream entryText;
  entryText << entryFile.rdbuf();
  // The newlines on both sides make this match a whole line, quotes included, so extra arguments
  // or another path would fail.
  EXPECT_NE(entryText.str().find("\nExec=\"" + program + "\"\n"), std::string::npos)
      << entryText.str();
  // The entries are a snapshot, so the menu is read again to see the new check mark. Choosing the
  // entry a second time must then undo the first and remove the file.
  entries = openMenu(item, "/MenuBar");
  EXPECT_EQ(entries[idOf(entries, "Start at Login") - 1].toggleState, 1);
  choose(item, "/MenuBar", idOf(entries, "Start at Login"));
  EXPECT_TRUE(
      VirtualDesktop::waitUntil([&] { return !std::filesystem::exists(autostart); }, kDeadline));

  desktop->terminate(dapplin);
  const auto ended = desktop->waitFor(dapplin, kDeadline);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0);
}

// With no panel that shows tray items, the program says so once, and how to quit it.
TEST_F(DapplinTrayTest, WithoutATrayHostANotificationSaysSoAndHowToQuit) {
  // Does not use start(), which would switch the watcher on and give the program a tray. The bus
  // connection stays null, so this test looks at logs only.
  auto started = VirtualDesktop::start({.notifications = true});
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  desktop = std::move(started.desktop);
  const pid_t dapplin = desktop->spawn("dapplin", {kProgram});
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        return desktop->logOf("notifications").find("Dapplin has no tray icon") !=
               std::string::npos;
      },
      kDeadline + 10))
      << desktop->logOf("notifications") << desktop->logOf("dapplin");
  const std::string calls = desktop->logOf("notifications");
  EXPECT_NE(calls.find("pkill -x dapplin"), std::string::npos) << calls;
  desktop->terminate(dapplin);
  const auto ended = desktop->waitFor(dapplin, kDeadline);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0);
}

// Pause hides the labels on the file manager and Resume brings them back, both from the
// tray's menu.
TEST_F(DapplinTrayTest, PauseAndResumeHideAndShowTheLabels) {
  if (!testing::installed("thunar")) GTEST_SKIP() << "thunar is not installed";
  start({.accessibilityBus = true});
  if (!desktop) return;
  ASSERT_TRUE(testing::turnAccessibilityOn(*desktop));
  TempTree tree;
  tree.file("shown/alpha/a.bin", 100000);
  tree.folder("shown/beta");
  ASSERT_TRUE(testing::openFileManager(*desktop, testing::kThunar, tree.path("shown")))
      << desktop->logOf("thunar");
  const pid_t dapplin = desktop->spawn("dapplin", {kProgram, "--print-labels"});
  // Parses the whole log at each call; the last table is the current state, the earlier ones are
  // history.
  const auto tables = [&] { return testing::parsePrintedLabels(desktop->logOf("dapplin")).tables; };
  const auto shows = [](const std::vector<testing::PrintedRow>& table) {
    return std::any_of(table.begin(), table.end(),
                       [](const testing::PrintedRow& row) { return row.box.has_value(); });
  };
  constexpr double kLabelsDeadline = 40;
  ASSERT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto now = tables();
        // The check for emptiness guards back(). The later waits can leave it out, because a table
        // has been printed by then and the log keeps it.
        return !now.empty() && shows(now.back());
      },
      kLabelsDeadline))
      << desktop->logOf("dapplin");

  const std::string item = registeredItem();
  ASSERT_FALSE(item.empty());
  choose(item, "/MenuBar", idOf(openMenu(item, "/MenuBar"), "Pause Folder Sizes"));
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto now = tables();
        // A table without rows is how hidden labels appear in the printed output.
        return now.back().empty();
      },
      kLabelsDeadline))
      << desktop->logOf("dapplin");
  // The menu is opened again because the entry's title changed with the pause; the earlier list
  // has no "Resume Folder Sizes" to look up.
  choose(item, "/MenuBar", idOf(openMenu(item, "/MenuBar"), "Resume Folder Sizes"));
  EXPECT_TRUE(VirtualDesktop::waitUntil([&] { return shows(tables().back()); }, kLabelsDeadline))
      << desktop->logOf("dapplin");

  desktop->terminate(dapplin);
  const auto ended = desktop->waitFor(dapplin, kLabelsDeadline);
  // EXPECT does not stop the test, so the result is tested before it is dereferenced in the same
  // expression.
  EXPECT_TRUE(ended && ended->status == 0);
}

}  // namespace
}  // namespace dapplin
