/*
 * Connects the program to the Linux desktop: modal GTK alerts, the application's run and quit
 * sequence, opening URLs, the accessibility switch and the login session's active state. The first
 * alert shown starts GTK, and that start also installs the handler for a broken X connection. The
 * state in which NO_AT_BRIDGE was found is kept in a static, written by keepAccessibilityBridgeOut
 * and read when another program is launched. D-Bus calls block for a bounded time, while session
 * changes arrive later through the main loop.
 */
#include "Dapplin/platform/desktop/DesktopShell.hpp"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/desktop/DBusConnection.hpp"

namespace dapplin {
namespace {

constexpr const char* kA11yBusName = "org.a11y.Bus";
constexpr const char* kA11yBusPath = "/org/a11y/bus";
constexpr const char* kA11yStatus = "org.a11y.Status";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
// A bus call the program waits for gives up after this long (milliseconds).
constexpr int kCallTimeout = 2000;

// What runs when GTK's own connection to the X server breaks.
std::function<void()>& displayLost() {
  static std::function<void()> handler;
  return handler;
}

int lostDisplay(Display*) {
  // Xlib ends the process if an I/O error handler returns, so the callback has its last chance
  // here. _Exit then skips atexit handlers and static destructors.
  if (displayLost()) displayLost()();
  std::_Exit(1);
}

constexpr const char* kNoBridge = "NO_AT_BRIDGE";

// NO_AT_BRIDGE as the program found it, once it has set its own.
std::optional<std::optional<std::string>>& foundNoBridge() {
  // Outer empty: nothing recorded yet. Inner empty: recorded, and the variable was unset.
  static std::optional<std::optional<std::string>> found;
  return found;
}

// The environment for a program started from here: the one this program was given.
gchar** environmentForChildren() {
  gchar** environment = g_get_environ();
  const auto& found = foundNoBridge();
  if (!found) return environment;
  // Both GLib calls consume the list and may move it, so only the returned pointer is valid
  // afterwards.
  return *found ? g_environ_setenv(environment, kNoBridge, (*found)->c_str(), TRUE)
                : g_environ_unsetenv(environment, kNoBridge);
}

bool gtkReady() {
  // The static keeps the result of a single attempt: after a failed start GTK is not tried again,
  // and later alerts return nullopt too.
  static const bool ready = [] {
    const bool started = gtk_init_check(nullptr, nullptr);
    // Installed after GTK opened its display, so it replaces GTK's own handler.
    if (started) XSetIOErrorHandler(lostDisplay);
    return started;
  }();
  return ready;
}

}  // namespace

// Xlib takes a plain function pointer, so the lambda can capture nothing and reads message and
// status from statics. Only the pointer to the message is stored, so the text must stay valid
// until the process ends. Xlib has one such handler per process: a first successful gtkReady after
// this call replaces it.
void exitOnLostDisplay(const char* message, int status) {
  static const char* said = nullptr;
  static int ended = 1;
  said = message;
  ended = status;
  XSetIOErrorHandler([](Display*) -> int {
    std::fputs(said, stderr);
    std::_Exit(ended);
  });
}

void keepAccessibilityBridgeOut() {
  // A second call must not record the "1" set below as the value found.
  if (foundNoBridge()) return;
  const char* value = std::getenv(kNoBridge);
  // The conditional has the type of the inner optional, so an unset variable still fills the outer
  // one; assigning a bare nullopt would leave it empty.
  foundNoBridge() = value ? std::optional<std::string>(value) : std::nullopt;
  ::setenv(kNoBridge, "1", 1);
}

// The dialogs showing now.
struct GtkAlerts::Showing {
  std::vector<GtkWidget*> dialogs;
};

namespace {

// Implements Alert with a GtkMessageDialog.
class GtkAlert final : public Alert {
 public:
  // Sharing the list keeps it alive for an alert that outlasts the GtkAlerts it came from.
  explicit GtkAlert(std::shared_ptr<GtkAlerts::Showing> showing) : showing(std::move(showing)) {}

  void setMessageText(const std::string& text) override { message = text; }
  void setInformativeText(const std::string& text) override { information = text; }
  void addButtonWithTitle(const std::string& title) override { buttons.push_back(title); }

  ModalResponse runModal() override {
    if (!gtkReady()) return std::nullopt;
    // The text goes in through %s, so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!information.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               information.c_str());
    }
    gtk_window_set_title(GTK_WINDOW(dialog), "Dapplin");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // GTK lays buttons out from the right, the last added rightmost; the first one added
    // is the default, as on macOS, where these alerts come from.
    for (std::size_t i = buttons.size(); i-- > 0;) {
      // The response is the index plus one. With "Turn On" and "Not Now" added in that order, the
      // loop adds "Not Now" as 2 and then "Turn On" as 1.
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i + 1));
    }
    if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    gtk_window_present(GTK_WINDOW(dialog));
    // gtk_dialog_run spins a nested main loop, from which dismissAll can reach the dialog through
    // this list. The entry goes before the widget is destroyed, so the list holds no dead pointer.
    showing->dialogs.push_back(dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(showing->dialogs, dialog);
    // Handling the pending events after this lets the window disappear even if the caller does not
    // return to the main loop soon.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    // GTK's own responses are negative, such as the one for a closed window or the
    // GTK_RESPONSE_NONE from dismissAll, and end as nullopt. A response of 2 gives index 1.
    if (response >= 1 && response <= static_cast<gint>(buttons.size())) {
      return static_cast<std::size_t>(response - 1);
    }
    return std::nullopt;
  }

 private:
  std::string message;
  std::string information;
  std::vector<std::string> buttons;
  std::shared_ptr<GtkAlerts::Showing> showing;
};

// The first accessibility settings program of the running desktop that is installed.
std::optional<std::vector<std::string>> accessibilitySettings() {
  struct Candidate {
    const char* desktop;  // a word of XDG_CURRENT_DESKTOP, or null for any
    std::vector<std::string> command;
  };
  // Order matters: entries for a named desktop come before those for any, so a desktop whose own
  // program is not installed still falls back to the last three.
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
  // Colons around both sides make the search match whole words: "ubuntu:GNOME" becomes
  // ":ubuntu:GNOME:" and contains ":GNOME:", while "GNOME-Classic" alone does not match. When the
  // variable is unset, only the entries for any desktop remain.
  const std::string desktops = current ? std::string(":") + current + ":" : "";
  for (const auto& candidate : candidates) {
    if (candidate.desktop &&
        desktops.find(std::string(":") + candidate.desktop + ":") == std::string::npos) {
      continue;
    }
    gchar* found = g_find_program_in_path(candidate.command[0].c_str());
    if (!found) continue;
    std::vector<std::string> command = candidate.command;
    // The path is copied into the command before GLib's string is freed.
    command[0] = found;
    g_free(found);
    return command;
  }
  return std::nullopt;
}

}  // namespace

DesktopApplication::DesktopApplication(std::function<void()> runLoop,
                                       std::function<void()> quitLoop)
    : runLoop(std::move(runLoop)), quitLoop(std::move(quitLoop)) {}

// The delegate is held weakly: its owner must keep it alive, and once it is gone the callbacks are
// skipped.
void DesktopApplication::setDelegate(std::weak_ptr<ApplicationDelegate> value) {
  delegate = std::move(value);
}

// Every policy is accepted and none has an effect here.
bool DesktopApplication::setActivationPolicy(ActivationPolicy) { return true; }

void DesktopApplication::run() {
  // Set before the launch callback, so terminate called from there also calls quitLoop, although
  // the loop has not begun; the test of ended then keeps it from starting.
  running = true;
  if (const auto listener = delegate.lock()) listener->applicationDidFinishLaunching();
  // Launching may already have ended the application.
  if (!ended) runLoop();
  running = false;
}

void DesktopApplication::reopen() {
  // Requests before run, or once termination has begun, are dropped.
  if (!running || ended) return;
  if (const auto listener = delegate.lock()) listener->applicationShouldHandleReopen(false);
}

void DesktopApplication::terminate() {
  if (ended) return;
  // Set before the delegate is told, so a call to terminate from within applicationWillTerminate
  // returns at once. The delegate hears of the end before the loop is asked to quit.
  ended = true;
  if (const auto listener = delegate.lock()) listener->applicationWillTerminate();
  if (running) quitLoop();
}

GtkAlerts::GtkAlerts(std::function<void()> onDisplayLost) : showing(std::make_shared<Showing>()) {
  // The handler is process-wide: a GtkAlerts made later replaces the one set here.
  displayLost() = std::move(onDisplayLost);
}

GtkAlerts::~GtkAlerts() = default;

std::unique_ptr<Alert> GtkAlerts::makeAlert() { return std::make_unique<GtkAlert>(showing); }

void GtkAlerts::dismissAll() {
  // The response only makes each nested loop quit; runModal removes its dialog after
  // gtk_dialog_run returns, so the list does not change during this walk.
  for (GtkWidget* dialog : showing->dialogs) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
  }
}

bool GioUrlOpener::openURL(const std::string& url) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  if (url.rfind(std::string(kAccessibilitySettingsScheme) + ":", 0) == 0) {
    const auto command = accessibilitySettings();
    if (!command) return false;
    std::vector<char*> argv;
    // argv borrows the strings of command, which must therefore live until the spawn has returned.
    // The null added below marks the end of the list.
    for (const auto& arg : *command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    gchar** environment = environmentForChildren();
    const bool spawned = g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_SEARCH_PATH,
                                       nullptr, nullptr, nullptr, nullptr) == TRUE;
    g_strfreev(environment);
    return spawned;
  }
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  // Text without a scheme, such as a plain path, is refused here.
  if (!scheme) return false;
  g_free(scheme);
  GAppLaunchContext* context = g_app_launch_context_new();
  // The launch context gets the same correction as environmentForChildren: the old value is put
  // back, or the variable is removed if it was unset. With nothing recorded the context stays as
  // it is.
  const auto& found = foundNoBridge();
  if (found && *found) g_app_launch_context_setenv(context, kNoBridge, (*found)->c_str());
  if (found && !*found) g_app_launch_context_unsetenv(context, kNoBridge);
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, nullptr) == TRUE;
  g_object_unref(context);
  return launched;
}

AtspiTrust::AtspiTrust(Alerts& alerts, GDBusConnection* connection) : alerts(alerts) {
  // A connection passed in gets an extra reference, so the destructor's release is right for both
  // cases.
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
  // With the switch already on there is nothing to ask, and without a bus the answer could not be
  // carried out.
  if (isProcessTrusted() || !bus) return isProcessTrusted();
  auto alert = alerts.makeAlert();
  alert->setMessageText(kPromptMessage);
  alert->setInformativeText(kPromptInformation);
  alert->addButtonWithTitle(kTurnOnTitle);
  alert->addButtonWithTitle(kNotNowTitle);
  if (alert->runModal() == kAlertFirstButton) {
    // The arguments are interface, property and the new value boxed as a variant. The reply serves
    // only to be released, since success does not change the result.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kA11yBusName, kA11yBusPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", kA11yStatus, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  // The same answer as before the question: file managers read only after their restart.
  return false;
}

LogindSession::LogindSession(std::function<void(bool)> onChange, GDBusConnection* system)
    : onChange(std::move(onChange)) {
  bus = system ? G_DBUS_CONNECTION(g_object_ref(system)) : desktop::openBus(G_BUS_TYPE_SYSTEM);
  if (!bus) return;
  // The session is looked up by its id when the environment names one, otherwise by the id of this
  // process.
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
  g_variant_get(reply, "(&o)", &object);
  // The &o format lends a pointer into the reply, so the path is copied before the reply is
  // released.
  path = object;
  g_variant_unref(reply);
  // Subscribing before the first read leaves no gap in which a change could be missed. The
  // callback holds a bare this, so the object must stay at its address until the destructor
  // unsubscribes.
  subscription = g_dbus_connection_signal_subscribe(
      bus, kLogindName, "org.freedesktop.DBus.Properties", "PropertiesChanged", path.c_str(),
      kLogindSession, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        GVariant* changed = nullptr;
        // The nulls skip the interface name and the list of invalidated properties; the @ format
        // hands out a reference that is released below.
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
      // The starting value is stored without calling onChange. If the read fails or gives another
      // type, isActive keeps its initial value.
      isActive = g_variant_get_boolean(value);
    }
    g_variant_unref(value);
    g_variant_unref(current);
  }
}

LogindSession::~LogindSession() {
  if (!bus) return;
  // Unsubscribing needs the connection, so it comes before the release. There is no subscription
  // when the constructor found no session.
  if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_object_unref(bus);
}

void LogindSession::update(GVariant* changed) {
  // g_variant_lookup writes a gboolean, which is an int, so a bool would be too small to receive
  // it.
  gboolean value = FALSE;
  // The signal carries just the properties that changed, so one without Active says nothing about
  // this state.
  if (!g_variant_lookup(changed, "Active", "b", &value)) return;
  const bool now = value;
  // A signal repeating the known state, such as one already covered by the constructor's read,
  // does not reach onChange.
  if (now == isActive) return;
  // Stored before the call, so a callback that looks at the session sees the new state.
  isActive = now;
  if (onChange) onChange(now);
}

}  // namespace dapplin
