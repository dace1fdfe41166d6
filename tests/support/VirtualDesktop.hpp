#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dapplin::testing {

// A private desktop for tests that need a real one: an X server (Xvfb) on a free display,
// a private session bus, a window manager (openbox) and, on request, a compositor
// (xcompmgr), the accessibility bus, and stand-ins for the services a real session has but
// a test machine lacks (a StatusNotifierWatcher on the session bus; logind on a private
// "system" bus), all from python3-dbusmock. Every process is a child of the test, in its
// own process group, with the desktop's own runtime, home, config and cache folders; the
// destructor ends exactly those processes (by their pids) and removes the folders.
//
// While it lives, the desktop's variables (DISPLAY, DBUS_SESSION_BUS_ADDRESS,
// DBUS_SYSTEM_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME, XDG_*_HOME, NO_AT_BRIDGE) are set in the
// test process too, so code under test connects to it; the destructor restores them. One
// desktop at a time per process.
class ChangeSignal;

class VirtualDesktop {
 public:
  // The display server. Sway runs headless (its own renderer in memory, no input devices)
  // with XWayland; it refuses to run as root, so a test run as root starts it as the
  // unprivileged user, with the runtime folder that user's, and lets the test's own user
  // onto its X display. Sway manages the windows itself: windowManager and compositor do
  // not apply, and every window floats, so it stays where it is put. WAYLAND_DISPLAY,
  // SWAYSOCK, XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP are set besides the others.
  enum class Server { xvfb, sway };

  struct Options {
    Server server = Server::xvfb;
    int width = 1280;
    int height = 800;
    bool windowManager = true;
    bool compositor = false;
    bool statusNotifierWatcher = false;
    // A notification service (dbusmock's), whose calls appear in logOf("notifications").
    bool notifications = false;
    bool logind = false;
    bool accessibilityBus = false;
  };

  // What `start` gives: a running desktop, or why there is none.
  struct Started {
    std::unique_ptr<VirtualDesktop> desktop;
    // Set when a program the options need is not installed: the test should skip with it.
    std::optional<std::string> skipReason;
    // Set when the programs exist but the desktop did not come up: the test should fail.
    std::optional<std::string> error;
  };

  static Started start(const Options& options);
  ~VirtualDesktop();
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  const std::string& display() const { return displayName; }  // ":N"
  bool wayland() const { return options.server == Server::sway; }
  int width() const { return options.width; }
  int height() const { return options.height; }
  // The desktop's own folder; everything the desktop writes lies below it.
  const std::string& root() const { return rootFolder; }
  // Every variable the desktop sets, for programs started with `spawn`.
  const std::map<std::string, std::string>& environment() const { return variables; }

  // Starts or stops the compositor; true once it owns (or no longer owns) _NET_WM_CM_S0.
  bool startCompositor();
  bool stopCompositor();
  bool compositorRunning() const;

  // Ends the X server now, as a crash would (SIGKILL).
  void killServer();

  // A program started in the desktop's environment, plus `extra`, its output going to
  // logOf(name). The desktop ends it at destruction unless the test waited for it.
  pid_t spawn(const std::string& name, const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& extra = {});
  // Runs a program to its end in the desktop's environment; its exit status (-1 when it
  // could not run or was killed) and standard output.
  struct Ran {
    int status = -1;
    std::string output;
  };
  Ran run(const std::vector<std::string>& argv) const;
  // The colours of the screen's pixels in a rectangle, row by row, from one screenshot
  // (ImageMagick's import): "#3584E4" each; empty when the screenshot failed.
  std::vector<std::string> screenColours(int x, int y, int width, int height) const;
  // Waits up to `seconds` for a spawned child to end; its exit status, absent on timeout
  // (the child then keeps running) or when it died of a signal (then `signal` tells which).
  struct Ended {
    std::optional<int> status;
    std::optional<int> signal;
  };
  std::optional<Ended> waitFor(pid_t child, double seconds);
  // The same without reaping it: true once it ended, while what the kernel keeps of it
  // (/proc/PID) can still be read; waitFor then reaps it.
  static bool waitForEndUnreaped(pid_t child, double seconds);
  // Sends SIGTERM to a spawned child (and its process group).
  void terminate(pid_t child);

  // What the program started under `name` ("Xvfb", "openbox", a spawned name) wrote.
  std::string logOf(const std::string& name) const;

  // A plain client window (tests/support/programs/dapplin-test-window) of WM_CLASS `name`,
  // placed at x, y with the given size, white or of `background` (0xRRGGBB); with `grab`
  // it holds the pointer grabbed. Absent when it did not come on screen. Its button presses
  // appear in logOf(name) as "press BUTTON X Y" lines. `name` is the window's alone: the
  // log of a name used twice tells the first window's id.
  struct Window {
    pid_t pid = 0;
    std::uint32_t id = 0;
  };
  std::optional<Window> openWindow(const std::string& name, int x, int y, int width, int height,
                                   bool grab = false,
                                   std::optional<std::uint32_t> background = std::nullopt);

  // Calls `pump` (say, one pass of the main loop) until `condition` holds or `seconds`
  // pass; whether it held. For waiting on real events from other processes only.
  static bool waitUntil(const std::function<bool()>& condition, double seconds,
                        const std::function<void()>& pump = {});

  // The XDG_SESSION_ID of the session the logind stand-in reports, and its object path.
  static constexpr const char* kSessionId = "c1";
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";

 private:
  explicit VirtualDesktop(const Options& options);
  std::optional<std::string> bringUp();
  std::optional<std::string> startSway();
  pid_t launch(const std::string& name, const std::vector<std::string>& argv, int* outputFd);
  void end(pid_t child);
  bool waitForName(const std::string& busAddress, const std::string& name, double seconds) const;

  Options options;
  std::string rootFolder;
  std::string displayName;
  std::string sessionBus;
  std::string systemBus;
  std::map<std::string, std::string> variables;
  std::map<std::string, std::optional<std::string>> savedVariables;
  // Started processes in order; ended in reverse.
  std::vector<pid_t> children;
  pid_t server = 0;
  pid_t compositor = 0;
  std::unique_ptr<ChangeSignal> changes;  // wakes waits when the desktop changes
};

}  // namespace dapplin::testing
