#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dapplin/platform/AccessibilityTrust.hpp"
#include "Dapplin/platform/Alert.hpp"
#include "Dapplin/platform/Application.hpp"
#include "Dapplin/platform/UrlOpener.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace dapplin {

// The application object of the desktop program over the GLib main loop: `run` tells the
// delegate that launching finished and runs the loop; `terminate` tells the delegate that
// the application will terminate and ends the loop. A tray program has no Dock and no main
// menu, so every activation policy is accepted as it is. Main thread only.
class DesktopApplication final : public Application {
 public:
  DesktopApplication(std::function<void()> runLoop, std::function<void()> quitLoop);

  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) override;
  bool setActivationPolicy(ActivationPolicy policy) override;
  void run() override;
  void terminate() override;
  // Dialogs present themselves when they open; there is no window of the application's
  // own to bring forward.
  void activate() override {}

  // The user started the program again while it runs: tells the delegate, which has no
  // window to show (so "no visible windows"), once launching has finished.
  void reopen();

 private:
  std::function<void()> runLoop;
  std::function<void()> quitLoop;
  std::weak_ptr<ApplicationDelegate> delegate;
  bool running = false;
  bool ended = false;
};

// Alerts as GTK3 message dialogs: the headline as the primary text, the explanation as the
// secondary text, the buttons in the order added with the first one the default. `runModal`
// runs the dialog's own loop, nested in the main loop, until a button is chosen or the
// dialog is closed. GTK is started on first use; without a display every alert ends as
// dismissed.
class GtkAlerts final : public Alerts {
 public:
  // GTK keeps a connection to the X server of its own, and would end the process the moment
  // that connection breaks; `onDisplayLost` runs instead (and must not return: it ends the
  // process its own way, after what must be saved is saved).
  explicit GtkAlerts(std::function<void()> onDisplayLost = {});
  ~GtkAlerts() override;
  std::unique_ptr<Alert> makeAlert() override;
  // Ends every alert that is showing as dismissed, so that a program told to end while an
  // alert waits for the user does end.
  void dismissAll();

  struct Showing;

 private:
  std::shared_ptr<Showing> showing;
};

// Keeps GTK's accessibility bridge out of this process. The bridge would serve the
// program's own dialogs over libatspi's connection to the accessibility bus, from the main
// thread, while the program's accessibility client uses that same connection from a thread
// of its own; libatspi is not thread-safe. Programs started from here get the environment
// as it was. Call first thing in main, before any thread starts.
void keepAccessibilityBridgeOut();

// Libraries may open a display of their own for a moment (libatspi reads the accessibility
// bus's address from the root window when it starts); should the server go away meanwhile,
// Xlib would end the program with its own message. This writes `message` to standard error
// and ends the program with `status` instead. GTK's display gets the handler the alerts
// install. Call first thing in main.
void exitOnLostDisplay(const char* message, int status);

// Opens locations with the desktop's default handler for their scheme (GIO). The
// macOS location of the accessibility settings, which the shell asks for, stands for the desktop's
// accessibility settings: the settings program of the running desktop (GNOME, Cinnamon, MATE, Xfce,
// KDE) when one is installed; otherwise nothing opens and false says so.
class GioUrlOpener final : public UrlOpener {
 public:
  static constexpr const char* kAccessibilitySettingsScheme = "x-apple.systempreferences";
  bool openURL(const std::string& url) override;
};

// Accessibility trust on Linux: no program needs a permission to read others, but toolkits
// expose their windows only while the accessibility bus runs and toolkit accessibility is
// on (org.a11y.Status.IsEnabled). "Trusted" means exactly that. The prompt is a question of
// our own (a GTK dialog) offering to turn it on, since the desktop has no prompt for it;
// file managers started before must be restarted to be read, and the question says so.
class AtspiTrust final : public AccessibilityTrust {
 public:
  static constexpr const char* kPromptMessage = "Turn on accessibility for applications?";
  static constexpr const char* kPromptInformation =
      "Dapplin reads file managers through the desktop's accessibility interface, which is "
      "off. It is one setting for the whole desktop. File managers that are already running "
      "must be restarted before Dapplin can read them; Dolphin also needs the accessibility "
      "bus to be running when it starts.";
  static constexpr const char* kTurnOnTitle = "Turn On";
  static constexpr const char* kNotNowTitle = "Not Now";

  // On `connection` (the session bus when null); `alerts` asks the question.
  explicit AtspiTrust(Alerts& alerts, GDBusConnection* connection = nullptr);
  ~AtspiTrust() override;

  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;

 private:
  Alerts& alerts;
  GDBusConnection* bus = nullptr;
};

// Whether the user's login session is the active one, from logind (org.freedesktop.login1,
// the session's Active property, PropertiesChanged). The session is the one XDG_SESSION_ID
// names, else the one of this process. Without logind the session counts as active and no
// change is ever reported. Main thread only.
class LogindSession final {
 public:
  // `onChange` hears every change of Active afterwards, on the main thread.
  LogindSession(std::function<void(bool active)> onChange, GDBusConnection* system = nullptr);
  ~LogindSession();
  LogindSession(const LogindSession&) = delete;
  LogindSession& operator=(const LogindSession&) = delete;

  bool active() const { return isActive; }

 private:
  void update(GVariant* changed);
  std::function<void(bool)> onChange;
  GDBusConnection* bus = nullptr;
  std::string path;
  unsigned subscription = 0;
  bool isActive = true;
};

}  // namespace dapplin
