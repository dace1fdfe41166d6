#include "tests/support/VirtualDesktop.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/ChildProcess.hpp"

extern char** environ;

namespace dapplin::testing {

// What wakes a wait for the desktop's state: any X event about the root window and its
// children (windows made, mapped, moved, restacked or destroyed, root properties) and any
// write in the desktop's folder, which holds every child's log. A change that sends
// neither (a selection's new owner, a file manager's accessible tree, a reply on a bus) is
// still seen, kQuietRecheck later.
class ChangeSignal {
 public:
  // xcb_connect does not return null on failure but a connection in an error state, so it is
  // tested with xcb_connection_has_error and still has to be disconnected.
  ChangeSignal(const std::string& display, const std::string& folder)
      : x(xcb_connect(display.c_str(), nullptr)), files(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!xcb_connection_has_error(x)) {
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
      const std::uint32_t mask =
          XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
      // xcb buffers requests; without the flush the server might not learn of the event mask
      // before the first wait.
      xcb_flush(x);
    }
    if (files >= 0)
      ::inotify_add_watch(files, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
  }
  ~ChangeSignal() {
    xcb_disconnect(x);
    if (files >= 0) ::close(files);
  }

  // Blocks until something changed or `seconds` passed, and takes what woke it.
  void wait(double seconds) {
    // poll skips a negative descriptor, so when one source is unusable the other and the timeout
    // still work. The time is rounded up, so 0.0004 s becomes 1 ms rather than a wait of 0 that
    // would spin.
    pollfd entries[2] = {{xcb_connection_has_error(x) ? -1 : xcb_get_file_descriptor(x), POLLIN, 0},
                         {files, POLLIN, 0}};
    ::poll(entries, 2, static_cast<int>(std::ceil(seconds * 1000)));
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) std::free(event);
    // The events' content does not matter, since the caller looks at its condition again. They are
    // read until the non-blocking descriptor has no more, or they would wake the next wait at
    // once.
    char buffer[4096];
    while (files >= 0 && ::read(files, buffer, sizeof buffer) > 0) {
    }
  }

 private:
  xcb_connection_t* x;
  int files;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Debian's own interpreter, which sees Debian's python3-dbusmock whatever PATH puts first.
constexpr const char* kPython = "/usr/bin/python3";
// How long one service may take to come up on a loaded machine.
constexpr double kStartDeadline = 15.0;
// How long an ended process gets between SIGTERM and SIGKILL.
constexpr double kEndGrace = 3.0;

// A name with a slash is checked as a path; any other is looked for in the folders of PATH.
bool installed(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // For "/bin:/usr/bin" the first colon is at 4, so the next folder starts at 5. No colon
    // follows, so the end becomes the length, 13, and start moves to 14, which ends the loop.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool pythonModule(const std::string& module) {
  const std::string command = std::string(kPython) + " -c 'import " + module + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Reads one line from `fd` (the service's readiness report), waiting up to `seconds`.
std::optional<std::string> readLine(int fd, double seconds) {
  // Read a byte at a time, so nothing after the newline is taken and the deadline is looked at
  // between bytes. A line cut off by the deadline, an error or the end of the file is dropped and
  // gives nullopt.
  std::string line;
  const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
  while (SteadyClock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // At least 1 ms: a remainder under a millisecond would truncate to 0, and a negative timeout
    // would make poll wait without end.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 1)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// Changes with no event of their own are looked at again this often.
constexpr double kQuietRecheck = 0.1;
ChangeSignal* liveDesktop = nullptr;  // the signal of the desktop that runs now, if any

// Runs `check` until it holds or the time is up. The check comes before the look at the clock, so
// it runs once even for 0 seconds and once more after the last wait. Without a live desktop, as
// while sway comes up, it sleeps between checks instead of waiting for events.
template <typename Check>
bool poll(double seconds, Check check) {
  const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (check()) return true;
    const double left = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
    if (left <= 0) return false;
    if (liveDesktop) {
      liveDesktop->wait(std::min(left, kQuietRecheck));
    } else {
      ::poll(nullptr, 0, static_cast<int>(std::ceil(std::min(left, kQuietRecheck) * 1000)));
    }
  }
}

// Waits up to `seconds` for `child` to end, without reaping it; false on timeout. The
// kernel says when through a descriptor for the process.
bool waitForExit(pid_t child, double seconds) {
  // The descriptor turns readable when the process ends, while the process itself stays a zombie,
  // so a later waitpid still gets its status. If it cannot be opened, as for a child already
  // reaped, the answer is false too.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (process < 0) return false;
  const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
  bool ended = false;
  for (;;) {
    const double left = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
    pollfd entry{process, POLLIN, 0};
    // Clamped at 0 because a negative timeout would block for good; 0 seconds makes this a single
    // look. An interrupted wait starts again with what is left of the deadline.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::ceil(std::max(left, 0.0) * 1000)));
    if (ready < 0 && errno == EINTR) continue;
    ended = ready > 0;
    break;
  }
  ::close(process);
  return ended;
}

// Whether some client owns the selection `name` on `display`.
bool selectionOwned(const std::string& display, const std::string& name) {
  // Uses a connection of its own for each call. A display that accepts none counts as having no
  // owner, so a wait for a selection to be given up also ends when the server is gone.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool owned = false;
  if (!xcb_connection_has_error(connection)) {
    auto* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (atom) {
      auto* owner = xcb_get_selection_owner_reply(
          connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      owned = owner && owner->owner != XCB_NONE;
      std::free(owner);
      std::free(atom);
    }
  }
  xcb_disconnect(connection);
  return owned;
}

// Changes a property of the root window, which wakes every client that follows them.
void touchRoot(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (!xcb_connection_has_error(connection)) {
    const char name[] = "_DAPPLIN_TEST_WAKE";
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (atom) {
      const std::uint32_t value = 1;
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
      // Storing the same value again still makes the server send PropertyNotify, so each call
      // wakes the listeners.
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom->atom,
                          XCB_ATOM_CARDINAL, 32, 1, &value);
      // A round trip: the server answers requests in order, so once this reply is here the
      // property change has been carried out and disconnecting cannot lose it.
      std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
      std::free(atom);
    }
  }
  xcb_disconnect(connection);
}

// A file that cannot be opened reads as empty, so a wait on a log may begin before the child has
// made it.
std::string readFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The test process's environment with `extra` laid over it. The map leaves one entry for each
// name, so an inherited DISPLAY gives way to the desktop's. A variable can be emptied this way but
// not removed.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals) all[std::string(static_cast<const char*>(*entry), equals)] = equals + 1;
  }
  for (const auto& [key, value] : extra) all[key] = value;
  std::vector<std::string> result;
  for (const auto& [key, value] : all) result.push_back(key + "=" + value);
  return result;
}

// The argument and environment vectors for execvpe, made before forking (the child must not
// allocate); they point into `argv` and into the environment held here.
struct ExecVectors {
  // `args` borrows the caller's strings, so `argv` must outlive this object, while `env` is owned
  // and must not change once `envp` points into it. The null at the end of each list is how
  // execvpe finds its end.
  ExecVectors(const std::vector<std::string>& argv, std::vector<std::string> environment)
      : env(std::move(environment)) {
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> env;
  std::vector<char*> args;
  std::vector<char*> envp;
};

}  // namespace

// Has three outcomes: a skip reason when programs are missing, an error when the desktop fails to
// come up, or the running desktop. Missing programs are gathered first, so one message names them
// all.
VirtualDesktop::Started VirtualDesktop::start(const Options& options) {
  const bool sway = options.server == Server::sway;
  std::vector<std::string> needed{"dbus-daemon"};
  if (sway) {
    for (const char* program : {"sway", "swaymsg", "Xwayland", "xhost", "setpriv", "grim"}) {
      needed.push_back(program);
    }
  } else {
    needed.push_back("Xvfb");
    if (options.windowManager) needed.push_back("openbox");
    if (options.compositor) needed.push_back("xcompmgr");
  }
  if (options.accessibilityBus) needed.push_back("/usr/libexec/at-spi-bus-launcher");
  std::string missing;
  for (const auto& program : needed) {
    if (!installed(program)) missing += (missing.empty() ? "" : ", ") + program;
  }
  if ((options.statusNotifierWatcher || options.logind || options.notifications) &&
      !pythonModule("dbusmock")) {
    missing += std::string(missing.empty() ? "" : ", ") + "python3-dbusmock";
  }
  Started started;
  if (!missing.empty()) {
    started.skipReason = "the virtual desktop needs " + missing + " (tools/install-deps)";
    return started;
  }
  std::unique_ptr<VirtualDesktop> desktop(new VirtualDesktop(options));
  // On failure the half-made desktop is destroyed on return, which ends the children already
  // started and restores the environment.
  if (auto failure = desktop->bringUp()) {
    started.error = *failure;
    return started;
  }
  started.desktop = std::move(desktop);
  return started;
}

VirtualDesktop::VirtualDesktop(const Options& options) : options(options) {}

// launch appends to this file, so children started under the same name share it and earlier output
// stays in front.
std::string VirtualDesktop::logOf(const std::string& name) const {
  return readFile(rootFolder + "/" + name + ".log");
}

// Returns what went wrong, or nullopt once everything is up. launch copies `variables` when it is
// called, so the display and each bus address must be stored there before the programs that need
// them are started.
std::optional<std::string> VirtualDesktop::bringUp() {
  char pattern[] = "/tmp/dapplin-desktop-XXXXXX";
  if (!::mkdtemp(pattern)) return std::string("cannot make the desktop's folder");
  // Set as soon as the folder exists, since the destructor removes whatever this names and leaves
  // an empty name alone.
  rootFolder = pattern;
  for (const char* folder : {"runtime", "home", "config", "cache", "data"}) {
    ::mkdir((rootFolder + "/" + folder).c_str(), 0700);
  }
  // Points home, settings, cache and data into the desktop's folder, away from the user's own.
  // NO_AT_BRIDGE keeps GTK from looking for an accessibility bus when none is started.
  variables = {{"XDG_RUNTIME_DIR", rootFolder + "/runtime"},
               {"HOME", rootFolder + "/home"},
               {"XDG_CONFIG_HOME", rootFolder + "/config"},
               {"XDG_CACHE_HOME", rootFolder + "/cache"},
               {"XDG_DATA_HOME", rootFolder + "/data"},
               {"NO_AT_BRIDGE", options.accessibilityBus ? "0" : "1"},
               {"GDK_BACKEND", "x11"},
               // Settings stay in each process's memory: nothing of the machine's own.
               {"GSETTINGS_BACKEND", "memory"}};

  if (options.server == Server::sway) {
    if (auto failure = startSway()) return failure;
  } else {
    // The X server picks a free display itself and reports it once it accepts clients.
    int displayFd = -1;
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    // `-displayfd 3` matches the descriptor on which launch hands the pipe to the child.
    // `-noreset` keeps the server from resetting when its last client leaves, which short
    // connections like those of selectionOwned could bring about.
    server = launch("Xvfb",
                    {"Xvfb", "-displayfd", "3", "-screen", "0", size + "x24", "-nolisten", "tcp",
                     "-noreset", "+extension", "Composite", "+extension", "RANDR"},
                    &displayFd);
    if (server <= 0) return std::string("cannot start Xvfb");
    const auto number = readLine(displayFd, kStartDeadline);
    ::close(displayFd);
    if (!number || number->empty()) return "Xvfb did not report a display: " + logOf("Xvfb");
    // Xvfb reports the bare number: "99" becomes ":99".
    displayName = ":" + *number;
    variables["DISPLAY"] = displayName;
  }
  // Needs the display's name, so it can only be made now; the waits inside startSway run without
  // it.
  changes = std::make_unique<ChangeSignal>(displayName, rootFolder);
  liveDesktop = changes.get();

  // Starts a bus daemon on a socket in the runtime folder and stores the address it prints, which
  // it does once it is listening. `--nofork` keeps the launched pid the daemon's own, so that end
  // reaches it.
  const auto startBus = [&](const std::string& name, std::string& address) -> bool {
    int addressFd = -1;
    const std::string socket = "unix:path=" + rootFolder + "/runtime/" + name;
    if (launch("dbus-daemon",
               {"dbus-daemon", "--session", "--nofork", "--nosyslog", "--address=" + socket,
                "--print-address=3"},
               &addressFd) <= 0) {
      return false;
    }
    const auto line = readLine(addressFd, kStartDeadline);
    ::close(addressFd);
    if (!line || line->empty()) return false;
    address = *line;
    return true;
  };
  if (!startBus("bus", sessionBus)) return std::string("the session bus did not start");
  variables["DBUS_SESSION_BUS_ADDRESS"] = sessionBus;
  // The system bus is played by a second daemon with the session configuration, so the machine's
  // own bus is not used and no privileges are needed.
  if (options.logind) {
    if (!startBus("system_bus", systemBus)) return std::string("the system bus did not start");
    variables["DBUS_SYSTEM_BUS_ADDRESS"] = systemBus;
    variables["XDG_SESSION_ID"] = kSessionId;
  }

  // From here on the test process sees the desktop as its own.
  for (const auto& [key, value] : variables) {
    const char* old = std::getenv(key.c_str());
    // nullopt marks a variable that was not set, so the destructor unsets it rather than leaving
    // it empty. When bringUp fails before this loop there is nothing to restore.
    savedVariables[key] = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(key.c_str(), value.c_str(), 1);
  }

  // Needed on Xvfb alone, as sway manages windows itself. A window manager owns the selection
  // WM_S0 for screen 0, so an owner shows that openbox has taken over.
  if (options.windowManager && options.server == Server::xvfb) {
    if (launch("openbox", {"openbox", "--sm-disable"}, nullptr) <= 0 ||
        !poll(kStartDeadline, [&] { return selectionOwned(displayName, "WM_S0"); })) {
      return std::string("openbox did not take the screen");
    }
    // Openbox can miss the events that arrive while it starts and sleep on them until the
    // next one comes: it manages the first window only once something else happens. A probe
    // window, and a root property touched until the probe is on screen, get it past that.
    const pid_t probe = spawn("probe", {std::string(DAPPLIN_BIN_DIR) + "/dapplin-test-window",
                                        "probe", "0", "0", "10", "10"});
    const bool managed = poll(kStartDeadline, [&] {
      touchRoot(displayName);
      return logOf("probe").find("mapped") != std::string::npos;
    });
    end(probe);
    // end has reaped the probe, so its pid may be given to another process; left in the list, it
    // would be signalled again by the destructor.
    std::erase(children, probe);
    if (!managed) return std::string("openbox does not manage windows");
  }
  if (options.compositor && options.server == Server::xvfb && !startCompositor())
    return std::string("xcompmgr did not start");
  // For this service and those below, a started process is not enough: each counts as ready once
  // it owns its well-known name on the bus.
  if (options.accessibilityBus) {
    if (launch("at-spi-bus-launcher", {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
               nullptr) <= 0 ||
        !waitForName(sessionBus, "org.a11y.Bus", kStartDeadline)) {
      return std::string("the accessibility bus did not start");
    }
  }
  if (options.statusNotifierWatcher) {
    // dbusmock takes either the path of a template file, as here, or the name of one it ships, as
    // for the two services below.
    const std::string templ =
        std::string(DAPPLIN_SOURCE_DIR) + "/tests/support/dbusmock/" + "status_notifier_watcher.py";
    if (launch("watcher", {kPython, "-m", "dbusmock", "--template", templ}, nullptr) <= 0 ||
        !waitForName(sessionBus, "org.kde.StatusNotifierWatcher", kStartDeadline)) {
      return std::string("the StatusNotifierWatcher stand-in did not start");
    }
  }
  if (options.notifications) {
    if (launch("notifications", {kPython, "-m", "dbusmock", "--template", "notification_daemon"},
               nullptr) <= 0 ||
        !waitForName(sessionBus, "org.freedesktop.Notifications", kStartDeadline)) {
      return std::string("the notification service stand-in did not start");
    }
  }
  if (options.logind) {
    // `--system` makes dbusmock connect to the system bus, which the variable stored above has
    // turned into the private one.
    if (launch("logind", {kPython, "-m", "dbusmock", "--system", "--template", "logind"},
               nullptr) <= 0 ||
        !waitForName(systemBus, "org.freedesktop.login1", kStartDeadline)) {
      return std::string("the logind stand-in did not start");
    }
    // The session the test process belongs to, active to begin with.
    const auto added = run({"gdbus", "call", "--address", systemBus, "--dest",
                            "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1",
                            "--method", "org.freedesktop.DBus.Mock.AddSession", kSessionId, "seat0",
                            std::to_string(::getuid()), "tester", "true"});
    if (added.status != 0) return std::string("the logind stand-in refused the session");
  }
  return std::nullopt;
}

// Brings up sway and XWayland and fills in the display variables, or returns what went wrong. It
// takes two waits, first for sway's sockets and then for the display's name, because XWayland's
// display cannot be read from outside sway.
std::optional<std::string> VirtualDesktop::startSway() {
  const std::string runtime = rootFolder + "/runtime";
  const bool root = ::geteuid() == 0;
  std::vector<std::string> argv;
  if (root) {
    // The unprivileged user must reach its runtime folder and the configuration below.
    if (::chmod(rootFolder.c_str(), 0711) != 0 ||
        ::chown(runtime.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) {
      return std::string("cannot give the runtime folder to the unprivileged user");
    }
    // setpriv replaces itself with the command that follows, so the pid kept in `server` becomes
    // sway's own.
    argv = {"setpriv", "--reuid=" + std::to_string(kUnprivilegedId),
            "--regid=" + std::to_string(kUnprivilegedId), "--clear-groups"};
  }
  const std::string config = rootFolder + "/sway.conf";
  {
    // The inner block closes the stream, so the file is fully written before sway reads it.
    // Windows float so that they keep the place and size a test asks for instead of being tiled;
    // `class` matches X11 windows and `app_id` Wayland ones.
    std::ofstream out(config);
    out << "output HEADLESS-1 resolution " << options.width << "x" << options.height
        << " position 0 0\n"
        << "xwayland force\n"
        << "default_border pixel 2\n"
        << "default_floating_border pixel 2\n"
        << "focus_on_window_activation focus\n"
        << "focus_follows_mouse no\n"
        << "for_window [class=\".*\"] floating enable\n"
        << "for_window [app_id=\".*\"] floating enable\n";
  }
  ::chmod(config.c_str(), 0644);
  argv.insert(argv.end(), {"sway", "-c", config});
  // The variables added here are for sway alone. launch has copied them by the time it returns, so
  // the saved set can go straight back. The empty WAYLAND_DISPLAY hides any compositor the test
  // itself runs under.
  const auto saved = variables;
  variables.insert({{"WLR_BACKENDS", "headless"},
                    {"WLR_LIBINPUT_NO_DEVICES", "1"},
                    {"WLR_RENDERER", "pixman"},
                    {"WLR_HEADLESS_OUTPUTS", "1"},
                    {"WAYLAND_DISPLAY", ""}});
  server = launch("sway", argv, nullptr);
  variables = saved;
  if (server <= 0) return std::string("cannot start sway");
  // Its sockets appear in the runtime folder once it takes clients.
  std::string wayland, ipc;
  const bool up = poll(kStartDeadline, [&] {
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator(runtime, none)) {
      const std::string name = entry.path().filename();
      // "wayland-1" is the socket; "wayland-1.lock" beside it has a dot and is passed over. The
      // bare name is kept because clients look it up in XDG_RUNTIME_DIR, whereas SWAYSOCK needs
      // the full path.
      if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) wayland = name;
      if (name.rfind("sway-ipc.", 0) == 0) ipc = entry.path();
    }
    return !wayland.empty() && !ipc.empty();
  });
  if (!up) return "sway did not come up: " + logOf("sway");
  variables["WAYLAND_DISPLAY"] = wayland;
  variables["SWAYSOCK"] = ipc;
  variables["XDG_SESSION_TYPE"] = "wayland";
  variables["XDG_CURRENT_DESKTOP"] = "sway";
  // XWayland's display is known only to sway's own children, and only the user it runs as
  // may use it: a command sway runs reports the display once it has one and lets this
  // process's user on.
  const passwd* user = ::getpwuid(::geteuid());
  if (!user) return std::string("the test's user has no name");
  const std::string report = runtime + "/display";
  // Does nothing while DISPLAY is still empty. The name is written to a second file and then moved
  // into place, so the report never exists half written, and printf adds no newline, so it can be
  // used as read.
  const std::string command =
      "[ -n \"$DISPLAY\" ] && xhost +si:localuser:" + std::string(user->pw_name) +
      " && printf %s \"$DISPLAY\" > " + report + ".new && mv " + report + ".new " + report;
  // Set a second back so that the first check asks at once. It then asks again every 500 ms,
  // because a command that ran too early leaves no report.
  auto asked = SteadyClock::now() - std::chrono::seconds(1);
  const bool reported = poll(kStartDeadline, [&] {
    if (std::filesystem::exists(report)) return true;
    if (SteadyClock::now() - asked >= std::chrono::milliseconds(500)) {
      asked = SteadyClock::now();
      run({"swaymsg", "exec", command});
    }
    return false;
  });
  if (!reported) return "XWayland did not start: " + logOf("sway");
  displayName = readFile(report);
  variables["DISPLAY"] = displayName;
  return std::nullopt;
}

VirtualDesktop::~VirtualDesktop() {
  // Cleared only if it is this desktop's signal, as one started later may have put its own there.
  // It must not outlive the object it points to, because poll would use it.
  if (liveDesktop == changes.get()) liveDesktop = nullptr;
  changes.reset();  // before the X server goes
  // Newest first, so that services go before the buses and the display they are connected to.
  for (auto child = children.rbegin(); child != children.rend(); ++child) end(*child);
  children.clear();
  for (const auto& [key, value] : savedVariables) {
    if (value) {
      ::setenv(key.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(key.c_str());
    }
  }
  if (!rootFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(rootFolder, ignored);
  }
}

// Starts `argv` with its output appended to the log of `name`, and returns its pid, or -1 when the
// pipe or the fork fails. A program that cannot be executed still gives a pid and ends with status
// 127. With `outputFd` the child gets a pipe as descriptor 3, and the caller owns the read end and
// must close it. Parent and child both call setpgid, so the group exists whichever of them runs
// first.
pid_t VirtualDesktop::launch(const std::string& name, const std::vector<std::string>& argv,
                             int* outputFd) {
  int ends[2] = {-1, -1};
  if (outputFd && ::pipe(ends) != 0) return -1;
  const std::string log = rootFolder + "/" + name + ".log";
  ExecVectors exec(argv, environmentWith(variables));
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Its own process group, so ending it ends what it started too, and a terminal's
    // signals meant for the test do not reach it.
    ::setpgid(0, 0);
    // A test that dies without its destructors (a crash, a sanitizer's halt) takes the
    // desktop with it rather than leaving it running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Close-on-exec applies to this descriptor but not to the copies dup2 makes, so 1 and 2 stay
    // open in the new program and the spare one does not.
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input >= 0) ::dup2(input, 0);
    if (output >= 0) {
      ::dup2(output, 1);
      ::dup2(output, 2);
    }
    // F_DUPFD with 10 picks a number of 10 or more, so neither closing the two ends nor taking
    // over 3 can hit the copy.
    if (outputFd) {
      // The pipe's ends may themselves be fd 3; move the write end out of the way first.
      const int report = ::fcntl(ends[1], F_DUPFD, 10);
      ::close(ends[0]);
      ::close(ends[1]);
      ::dup2(report, 3);
      ::close(report);
    }
    ::execvpe(exec.args[0], exec.args.data(), exec.envp.data());
    ::_exit(127);
  }
  ::setpgid(child, child);
  // With the parent's write end closed, a child that exits without reporting shows up in readLine
  // as the end of the file, not as a wait for the whole deadline.
  if (outputFd) {
    ::close(ends[1]);
    *outputFd = ends[0];
  }
  // From here the destructor ends the child, unless it is reaped and taken off the list earlier.
  children.push_back(child);
  return child;
}

// Ends a child and its process group, politely first, and reaps it. The caller takes the pid off
// `children`, since the destructor calls this while walking that list.
void VirtualDesktop::end(pid_t child) {
  // kill gives 0 and -1 meanings of their own, the caller's whole group and every process it may
  // signal, so a failed launch must not get further.
  if (child <= 0) return;
  ::kill(-child, SIGTERM);
  ::kill(child, SIGTERM);
  int status = 0;
  // This wait does not reap, so the pid still belongs to the child when SIGKILL is sent.
  if (!waitForExit(child, kEndGrace)) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
  }
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever the group still holds (a bus launcher's daemon) goes with it.
  ::kill(-child, SIGKILL);
}

bool VirtualDesktop::waitForName(const std::string& busAddress, const std::string& name,
                                 double seconds) const {
  GError* error = nullptr;
  // A connection of its own, closed at the end, rather than GLib's shared one, which would outlast
  // this call. The message bus flag makes GDBus introduce itself to the bus, which must happen
  // before other calls.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    g_clear_error(&error);
    return false;
  }
  const bool owned = poll(seconds, [&] {
    // A call that fails or gets no answer within 2000 ms counts as "not owned" and is tried again
    // while time remains. One slow call can therefore carry the wait past `seconds`.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has == TRUE;
  });
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return owned;
}

// A `compositor` of 0 means none was launched, so a second call starts no other and just waits for
// the first to own its selection.
bool VirtualDesktop::startCompositor() {
  if (compositor == 0) compositor = launch("xcompmgr", {"xcompmgr"}, nullptr);
  return compositor > 0 && poll(kStartDeadline, [&] { return compositorRunning(); });
}

bool VirtualDesktop::stopCompositor() {
  if (compositor == 0) return true;
  end(compositor);
  std::erase(children, compositor);
  // Back to 0, so that startCompositor can launch a new one. The wait after it lets the caller
  // rely on the selection having been given up.
  compositor = 0;
  return poll(kStartDeadline, [&] { return !compositorRunning(); });
}

// A compositing manager owns this selection for screen 0, so any running one counts, not just the
// one launched here.
bool VirtualDesktop::compositorRunning() const {
  return selectionOwned(displayName, "_NET_WM_CM_S0");
}

// Ends the display server abruptly, with no chance to tidy up. The other children and the
// variables stay as they are, so clients see their display vanish.
void VirtualDesktop::killServer() {
  if (server <= 0) return;
  ::kill(server, SIGKILL);
  int status = 0;
  ::waitpid(server, &status, 0);
  // The pid is reaped, so neither the destructor nor a second call may signal it again.
  std::erase(children, server);
  server = 0;
}

// `extra` holds for this child alone: launch has copied the variables by the time it returns, and
// the saved set goes back for later children.
pid_t VirtualDesktop::spawn(const std::string& name, const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& extra) {
  const auto saved = variables;
  for (const auto& [key, value] : extra) variables[key] = value;
  const pid_t child = launch(name, argv, nullptr);
  variables = saved;
  return child;
}

// The colours of a piece of the screen as "#RRGGBB", row by row from the top left. The crop is
// written as size and offset, so 10 by 5 pixels at (3, 4) is "10x5+3+4". The result is empty when
// the capture gives no output.
std::vector<std::string> VirtualDesktop::screenColours(int x, int y, int width, int height) const {
  const Ran shot = run({"import", "-window", "root", "-crop",
                        std::to_string(width) + "x" + std::to_string(height) + "+" +
                            std::to_string(x) + "+" + std::to_string(y),
                        "-depth", "8", "txt:-"});
  std::vector<std::string> colours;
  std::istringstream lines(shot.output);
  std::string line;
  // ImageMagick's header starts with '#' itself and would otherwise be taken for a colour.
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    const auto at = line.find('#');
    // A pixel's line looks like "0,0: (255,0,0)  #FF0000  red"; seven characters from the '#' are
    // "#FF0000".
    if (at != std::string::npos) colours.push_back(line.substr(at, 7));
  }
  return colours;
}

// Runs a command to its end in the desktop's environment and collects its standard output. It is
// reaped here, so it never joins `children`, and its error output goes where the test's own does.
// There is no time limit.
VirtualDesktop::Ran VirtualDesktop::run(const std::vector<std::string>& argv) const {
  Ran ran;
  int ends[2];
  if (::pipe(ends) != 0) return ran;
  ExecVectors exec(argv, environmentWith(variables));
  const pid_t child = ::fork();
  if (child < 0) return ran;
  if (child == 0) {
    ::dup2(ends[1], 1);
    ::close(ends[0]);
    ::close(ends[1]);
    ::execvpe(exec.args[0], exec.args.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  char buffer[4096];
  // The output is read to its end before waitpid: a child that fills the pipe blocks until someone
  // reads, so waiting first could hang both sides.
  for (;;) {
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n > 0) {
      ran.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A command killed by a signal leaves `status` at the value Ran starts with.
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

// The child stays a zombie after this, so waitFor can still collect how it ended.
bool VirtualDesktop::waitForEndUnreaped(pid_t child, double seconds) {
  return waitForExit(child, seconds);
}

// Reaps the child and tells how it ended: by exit status or by signal. On a timeout it returns
// nullopt and the child stays in `children`, to be waited for again or ended by the destructor.
std::optional<VirtualDesktop::Ended> VirtualDesktop::waitFor(pid_t child, double seconds) {
  int status = 0;
  if (!waitForExit(child, seconds)) return std::nullopt;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped the pid may be used again by the system, so the destructor must not signal it.
  std::erase(children, child);
  Ended result;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Only asks: reaping is left to waitFor or the destructor.
void VirtualDesktop::terminate(pid_t child) { ::kill(child, SIGTERM); }

// Starts the test window program and waits until it reports its window id in the log. On a timeout
// the process is not ended here but stays in `children` until the destructor.
std::optional<VirtualDesktop::Window> VirtualDesktop::openWindow(
    const std::string& name, int x, int y, int width, int height, bool grab,
    std::optional<std::uint32_t> background) {
  std::vector<std::string> argv{std::string(DAPPLIN_BIN_DIR) + "/dapplin-test-window",
                                name,
                                std::to_string(x),
                                std::to_string(y),
                                std::to_string(width),
                                std::to_string(height)};
  if (grab) argv.push_back("--grab");
  if (background) {
    char colour[32];
    // The mask drops the top byte, so 0xFF336699 gives "--background=336699", and small values are
    // filled up with zeros to six digits.
    std::snprintf(colour, sizeof colour, "--background=%06X", *background & 0xFFFFFFu);
    argv.push_back(colour);
  }
  Window window;
  // The log goes on from an earlier window of the same name (now gone): only what this one
  // writes counts.
  const std::size_t earlier = logOf(name).size();
  window.pid = spawn(name, argv);
  if (window.pid <= 0) return std::nullopt;
  const bool mapped = waitUntil(
      [&] {
        const std::string log = logOf(name);
        const auto at = log.find("mapped ", earlier);
        // Waits for the end of the line as well, since a log read in the middle of a write could
        // show only the first digits of the id.
        if (at == std::string::npos || log.find('\n', at) == std::string::npos) return false;
        // Skips the 7 characters of "mapped "; stoul then stops at the newline, so "mapped
        // 4194305" gives 4194305.
        window.id = static_cast<std::uint32_t>(std::stoul(log.substr(at + 7)));
        return true;
      },
      kStartDeadline);
  if (!mapped) return std::nullopt;
  return window;
}

// `pump`, when given, runs before each check, so a test can let its own event loop deliver what
// the condition looks at. With nothing to wake the wait, rounds are about 0.1 s apart.
bool VirtualDesktop::waitUntil(const std::function<bool()>& condition, double seconds,
                               const std::function<void()>& pump) {
  return poll(seconds, [&] {
    if (pump) pump();
    return condition();
  });
}

}  // namespace dapplin::testing
