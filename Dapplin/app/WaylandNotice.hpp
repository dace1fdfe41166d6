#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/Log.hpp"
#include "Dapplin/platform/Notifier.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"

namespace dapplin {

// The kind of login session the program runs in, as its environment tells it.
struct SessionKind {
  enum class Compositor { unknown, sway, kwin, gnome };

  bool wayland = false;
  Compositor compositor = Compositor::unknown;

  // From the variables the session gives its programs: WAYLAND_DISPLAY or
  // XDG_SESSION_TYPE=wayland make a Wayland session; SWAYSOCK or XDG_CURRENT_DESKTOP name
  // the compositor. `variable` gives a variable's value, null when it is not set.
  static SessionKind fromEnvironment(const std::function<const char*(const char*)>& variable);
};

// A file manager the program can read, and how to start it so that it can.
struct SupportedFileManager {
  std::string applicationName;  // the accessible application's name on the bus ("thunar")
  std::string title;            // as the user knows it ("Thunar")
  std::string command;          // the program ("thunar")
  // What ends a running instance ("thunar -q"); empty when each start is a process of its
  // own. One that keeps running would take the new start's window into its own process,
  // still a Wayland one.
  std::string quit;
  bool qt = false;  // Qt chooses its window system by QT_QPA_PLATFORM, GTK by GDK_BACKEND

  // The file manager of the accessible application `applicationName`, from what is known
  // of the file managers of Debian 12; another GTK program is named by its own name.
  static SupportedFileManager named(std::string_view applicationName);
};

// In a Wayland session a file manager may run as a native Wayland window, which an X11
// overlay can neither find nor cover: nothing would show, and nothing would say why. This
// looks for such a window (a supported file manager whose frame shows on the accessibility
// bus while its process owns no window on the X display) once at `start`, each time a
// window is activated afterwards, and when a window is made (then again kRecheckDelay
// later: a frame announced as it is made may show only a moment later), and tells the
// user, once per file manager,
// how to get labels: the exact command that starts it under XWayland, or an X11 session.
// The words go to a desktop notification, as a panel's status area shows them (a dialog
// popping up over the file manager uninvited would be worse), and always to the log, so a
// program started from a terminal says it there. Main thread only.
class WaylandNotice {
 public:
  // How long after a window is made its application is looked at again.
  static constexpr double kRecheckDelay = 1.0;

  struct Services {
    MainQueue& mainQueue;
    AtspiClient& client;
    // The X display's windows: a process that owns one is under XWayland.
    WindowList& windowList;
    Notifier& notifier;
    Log& log;
    SessionKind session;
    std::vector<SupportedFileManager> fileManagers;
  };

  explicit WaylandNotice(Services services);
  WaylandNotice(const WaylandNotice&) = delete;
  WaylandNotice& operator=(const WaylandNotice&) = delete;

  // Looks at the file managers running now, then follows window activations until the
  // notice is destroyed.
  void start();

  // The summary and body said for `fileManager` in `session`.
  static std::string summary(const SupportedFileManager& fileManager);
  static std::string body(const SupportedFileManager& fileManager, const SessionKind& session);
  // The command that starts `fileManager` under XWayland, ending a running instance first
  // ("thunar -q; GDK_BACKEND=x11 thunar").
  static std::string xwaylandCommand(const SupportedFileManager& fileManager);

 private:
  // The supported file manager `application` is, when its window is native: absent for
  // another application, one under XWayland, one already told about, or one without a
  // frame on screen (unless `shown` says the event came from one).
  const SupportedFileManager* nativeFileManager(const ElementHandle& application, bool shown);
  bool hasShownFrame(const ElementHandle& application);
  void look(const ElementHandle& application, bool shown);
  bool ownsX11Window(std::int32_t pid);
  void tell(const SupportedFileManager& fileManager);

  Services services;
  std::set<std::string> told;
  std::unique_ptr<AtspiSubscription> windowEvents;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace dapplin
