// dapplin: folder sizes in the file manager, on an X11 desktop. Started in the user's
// session (or at login), it shows a status item with its menu and, while a file manager it
// can read is in front, the sizes of the folders on screen in a click-through overlay above
// the file manager's window.
//   dapplin [--print-labels]   run; with --print-labels also write the shown labels to
//                              standard output at every change: a line "# labels", then
//                              WHERE<TAB>NAME<TAB>LABEL<TAB>PATH<TAB>BOX per row
//   dapplin --version | --help
// One dapplin runs per session; another one reopens it (which asks for accessibility again
// when it is off) and exits at once. SIGTERM, SIGINT and SIGHUP end it as its
// Quit item does, saving the size cache; a lost X server ends it the same way, with status 1.
#include "Dapplin/app/Dapplin.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "Dapplin/FinderController.hpp"
#include "Dapplin/LabelTable.hpp"
#include "Dapplin/app/Main.hpp"
#include "Dapplin/app/TrayHostNotice.hpp"
#include "Dapplin/app/WaylandNotice.hpp"
#include "Dapplin/overlay/ReportingOverlayWindow.hpp"
#include "Dapplin/platform/atspi/LibAtspiClient.hpp"
#include "Dapplin/platform/desktop/AccessibilityBridge.hpp"
#include "Dapplin/platform/desktop/AtspiTrust.hpp"
#include "Dapplin/platform/desktop/DesktopNotifier.hpp"
#include "Dapplin/platform/desktop/GioUrlOpener.hpp"
#include "Dapplin/platform/desktop/GtkAlerts.hpp"
#include "Dapplin/platform/desktop/LogindSession.hpp"
#include "Dapplin/platform/desktop/ReopenRequests.hpp"
#include "Dapplin/platform/desktop/TrayStatusBar.hpp"
#include "Dapplin/platform/glib/ClosedOutput.hpp"
#include "Dapplin/platform/glib/KeyFileDefaults.hpp"
#include "Dapplin/platform/glib/LoopApplication.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "Dapplin/platform/posix/InotifyFileEvents.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/posix/ProjectBundleInfo.hpp"
#include "Dapplin/platform/posix/SystemClock.hpp"
#include "Dapplin/platform/posix/SystemLog.hpp"
#include "Dapplin/platform/posix/UserAutostart.hpp"
#include "Dapplin/platform/posix/UserFolders.hpp"
#include "Dapplin/platform/wayland/ClippedOverlayWindow.hpp"
#include "Dapplin/platform/wayland/LayerOverlayWindow.hpp"
#include "Dapplin/platform/wayland/SwayDesktop.hpp"
#include "Dapplin/platform/wayland/SwayIpc.hpp"
#include "Dapplin/platform/wayland/SwayTree.hpp"
#include "Dapplin/platform/wayland/WaylandConnection.hpp"
#include "Dapplin/platform/wayland/WindowOriginAtspiClient.hpp"
#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "Dapplin/sizing/FolderSize.hpp"
#include "Dapplin/sources/AtspiSources.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"
#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"
#include "Dapplin/sources/qt/DolphinSource.hpp"

namespace {

using namespace dapplin;

constexpr const char* kUsage =
    "usage: dapplin [--print-labels] [--native-wayland]\n"
    "       dapplin --version | --help\n"
    "Shows folder sizes in the file manager, from a status item in the panel.\n"
    "  --print-labels    write the shown labels to standard output at every change\n"
    "  --native-wayland  on sway, serve file managers running as native Wayland windows\n"
    "                    too, with an overlay in the compositor's top layer (experimental)\n"
    "Reads Thunar, Caja, Nemo, Nautilus and Dolphin over the accessibility bus; Dolphin joins\n"
    "it only if the bus runs when Dolphin starts, or with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.\n";

// The exit status of a run the X server left.
constexpr int kLostDisplayStatus = 1;
constexpr const char* kLostDisplayMessage = "dapplin: the connection to the X server was lost\n";
constexpr int kAlreadyRunningStatus = 1;
constexpr int kUsageStatus = 2;
// Sway's event types, without the event bit.
constexpr std::uint32_t kSwayWorkspaceEvent = 0;
constexpr std::uint32_t kSwayWindowEvent = 3;
// How long a tree read for the origins of native windows' extents stays good.
constexpr std::chrono::milliseconds kOriginFreshness{100};

struct Options {
  bool printLabels = false;
  bool nativeWayland = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--print-labels") {
      options.printLabels = true;
    } else if (arg == "--native-wayland") {
      options.nativeWayland = true;
    } else if (arg == "--version") {
      std::printf("dapplin %s\n", ProjectBundleInfo().shortVersionString().value_or("").c_str());
      std::exit(0);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      std::fputs(kUsage, stderr);
      std::exit(kUsageStatus);
    }
  }
  return options;
}

// Holds the session's one lock for the life of the process: a file in the user's runtime
// folder, locked with flock, which the kernel releases however the process ends.
bool holdSessionLock() {
  const std::string path = std::string(g_get_user_runtime_dir()) + "/dapplin.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;  // no place for a lock: run rather than refuse
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open until the process ends
}

class Program {
 public:
  explicit Program(Options options) : options(options) {}
  int run();

 private:
  void labelsMayHaveChanged();
  [[noreturn]] void displayLost();
  void printLabels();
  void sayTimings();
  void watchSettling();
  std::optional<std::string> startNativeWayland();
  // The workspace the controller hears: sway's when it serves native windows.
  Workspace& workspace();
  std::optional<Point> nativeOrigin(std::int32_t pid);
  std::vector<std::string> table();
  std::string labelBox(const std::optional<Label>& label);
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

  Options options;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  Date startDate = 0;
  bool firstLabelsSaid = false;
  bool settledSaid = false;
  ThreadDispatch dispatch;
  SystemClock clock;
  SystemLog log;
  PangoTextEngine text;
  ProjectBundleInfo bundle;
  std::unique_ptr<X11Desktop> desktop;
  // Native Wayland windows on sway: the compositor's tree, its events and the Wayland
  // connection for the overlay, which must outlive the overlay.
  std::unique_ptr<sway::Ipc> nativeIpc;
  std::unique_ptr<sway::SwayDesktop> swayDesktop;
  std::unique_ptr<sway::EventStream> swayEvents;
  guint swayEventsWatch = 0;
  std::unique_ptr<wayland::WaylandConnection> waylandConnection;
  std::unique_ptr<OverlayWindow> window;
  std::unique_ptr<sway::Ipc> swayIpc;
  std::unique_ptr<wayland::ClippedOverlayWindow> clipped;
  std::unique_ptr<ReportingOverlayWindow> reporting;
  std::unique_ptr<InotifyFileEvents> fileEvents;
  PosixPrivateFolders privateFolders;
  std::unique_ptr<KeyFileDefaults> defaults;
  std::unique_ptr<UserAutostart> loginItem;
  // The AT-SPI client the origin-adding one wraps, and the tree the origins come from.
  std::mutex originLock;  // the readings ask for origins on their own queue
  std::optional<std::vector<sway::Window>> originTree;
  std::chrono::steady_clock::time_point originAsked;
  std::unique_ptr<AtspiClient> nativeAtspi;
  AtspiSources atspi;
  // A dialog's own connection to the X server may be the first to see the server go.
  GtkAlerts alerts{[this] { displayLost(); }};
  // Ending the loop also ends an alert that waits for the user in a loop of its own.
  LoopApplication application{[this] { dispatch.run(); },
                              [this] {
                                alerts.dismissAll();
                                dispatch.quit();
                              }};
  // A panel looks for icons in its own theme's folders, which a prefix of the user's own is
  // not among: the item names the folder its icons were installed in.
  TrayStatusBar statusBar{nullptr, installedIconFolder()};
  ThemedSymbols symbols;
  GioUrlOpener urlOpener;
  AtspiTrust trust{alerts};
  DesktopNotifier notifier;
  std::unique_ptr<ReopenRequests> reopenRequests;
  std::unique_ptr<TrayHostNotice> trayNotice;
  std::unique_ptr<WaylandNotice> waylandNotice;
  std::unique_ptr<LogindSession> session;
  std::shared_ptr<FinderController> controller;
  bool lostDisplay = false;
  bool checkPosted = false;
  std::optional<std::vector<std::string>> printed;
};

int Program::run() {
  startDate = clock.now();
  // From the start, so that a signal that comes early still ends the run as Quit does. A
  // hang-up (the terminal or the session that started it gone) ends it the same way,
  // saving what was measured.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<Program*>(data)->application.terminate();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  desktop = X11Desktop::open(nullptr, nullptr, [this] {
    // The server is gone: end as the Quit item does, saving the cache.
    lostDisplay = true;
    std::fputs(kLostDisplayMessage, stderr);
    application.terminate();
  });
  const SessionKind sessionKind = SessionKind::fromEnvironment(std::getenv);
  if (!desktop) {
    std::fputs(sessionKind.wayland
                   ? "dapplin: this Wayland session offers no X display (XWayland), which "
                     "Dapplin needs to show sizes; start one or log in to an X11 session\n"
                   : "dapplin: cannot use the X display (is DISPLAY set to an X11 session?)\n",
               stderr);
    return kLostDisplayStatus;
  }
  if (!holdSessionLock()) {
    // Started again from the menu: the running one reopens (and asks for accessibility
    // again when it is off), and this one leaves.
    ReopenRequests::askRunning();
    std::fputs("dapplin: already running in this session\n", stderr);
    return kAlreadyRunningStatus;
  }
  reopenRequests = std::make_unique<ReopenRequests>([this] { application.reopen(); });
  const auto environment = UserFoldersEnvironment::current();
  const auto cacheHome = cacheFolder(environment);
  if (!cacheHome) {
    std::fputs("dapplin: no home folder to keep the cache in\n", stderr);
    return kUsageStatus;
  }
  const std::string cachePath = cachefile::cacheFilePath(*cacheHome);
  const auto configHome = configFolder(environment);
  if (!configHome) {
    std::fputs("dapplin: no home folder to keep the settings in\n", stderr);
    return kUsageStatus;
  }
  defaults = std::make_unique<KeyFileDefaults>(
      privateFolders, std::filesystem::path(*configHome) / KeyFileDefaults::kFolderName);
  // The autostart entry starts this very program, by its absolute path.
  std::error_code noPath;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", noPath);
  loginItem = std::make_unique<UserAutostart>(*configHome,
                                              noPath ? std::string("dapplin") : program.string());
  InotifyFileEvents::Options watchOptions;
  // Writing the cache file must not count as a change of a folder on screen.
  watchOptions.ownFile = cachePath;
  fileEvents = std::make_unique<InotifyFileEvents>(dispatch.mainQueue(), watchOptions);
  // The file managers read over the accessibility bus; none when the bus cannot be reached.
  if (options.nativeWayland) {
    if (const auto failure = startNativeWayland()) {
      std::fprintf(stderr, "dapplin: --native-wayland: %s\n", failure->c_str());
      return kUsageStatus;
    }
  } else {
    atspi = makeAtspiSources(desktop->windowList(), dispatch.mainQueue());
    if (atspi.client) {
      // Dolphin's Name column ends where its header, on screen, draws the line.
      atspi.sources.push_back(std::make_unique<DolphinSource>(
          *atspi.client, desktop->windowList(), *atspi.files, makeLocalDolphinFiles(),
          &desktop->screenPixels(), dispatch.mainQueue()));
    }
  }
  std::vector<std::reference_wrapper<FileManagerSource>> sources;
  for (const auto& source : atspi.sources) sources.emplace_back(*source);
  if (options.nativeWayland) {
    window = std::make_unique<wayland::LayerOverlayWindow>(
        *waylandConnection, desktop->screens(), swayDesktop->windowList(), dispatch.mainQueue());
  } else {
    window = desktop->makeOverlayWindow();
  }
  OverlayWindow* overlay = window.get();
  // On sway a native window in front of the file manager is no X window, so the X overlay
  // would be drawn over it: sway's tree tells what to leave out.
  if (const char* socket = std::getenv("SWAYSOCK");
      sessionKind.wayland && socket && !options.nativeWayland) {
    swayIpc = sway::makeSocketIpc(socket);
  }
  if (swayIpc) {
    clipped = std::make_unique<wayland::ClippedOverlayWindow>(
        *window, desktop->screens(), dispatch.mainQueue(),
        [ipc = swayIpc.get()](std::int64_t number) -> std::optional<std::vector<Rect>> {
          const auto reply = ipc->request(sway::Message::getTree, "");
          if (!reply) return std::nullopt;
          const auto windows = sway::parseTree(*reply);
          if (!windows) return std::nullopt;
          return sway::contentInFrontOf(*windows, number);
        });
    overlay = clipped.get();
  }
  if (options.printLabels) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A script that stops reading (`| head`) ends the run as Quit does, saving the cache.
    endWhenOutputCloses([this] { application.terminate(); });
    reporting =
        std::make_unique<ReportingOverlayWindow>(*overlay, [this] { labelsMayHaveChanged(); });
    overlay = reporting.get();
    watchSettling();
  }
  // The login session's activity reaches the controller with the other notifications.
  session = std::make_unique<LogindSession>([this](bool active) {
    if (swayDesktop) {
      swayDesktop->workspace().sessionActivityChanged(active);
    } else {
      desktop->workspace().sessionActivityChanged(active);
    }
  });

  // The walk primitives every measurement uses; they hold no state of their own.
  static PosixFolderWalk folderWalk;
  const auto makeController = [&]() -> std::shared_ptr<FinderControl> {
    FinderController::Services services{dispatch,
                                        clock,
                                        workspace(),
                                        trust,
                                        sources,
                                        desktop->eventMonitor(),
                                        *fileEvents,
                                        *defaults,
                                        *overlay,
                                        desktop->screens(),
                                        text,
                                        log,
                                        measurerUsing(folderWalk),
                                        cachePath,
                                        privateFolders};
    controller = FinderController::create(std::move(services));
    return controller;
  };
  const ShellServices shell{
      application,          statusBar, symbols, alerts, urlOpener, trust, bundle, *defaults,
      dispatch.mainQueue(), *loginItem};
  // A desktop that shows no tray items leaves no way to the menu: say so once, and how to
  // quit.
  trayNotice = std::make_unique<TrayHostNotice>(TrayHostNotice::Services{
      dispatch.mainQueue(), notifier, log, [this] { return statusBar.hasHost(); }});
  trayNotice->start();
  // In a Wayland session a file manager may run as a Wayland window, out of the X overlay's
  // reach: the user hears how to start it so that labels show.
  if (sessionKind.wayland && atspi.client && !options.nativeWayland) {
    std::vector<SupportedFileManager> fileManagers;
    for (const auto& profile : gtk3ListViewProfiles()) {
      fileManagers.push_back(SupportedFileManager::named(profile.applicationName));
    }
    waylandNotice = std::make_unique<WaylandNotice>(
        WaylandNotice::Services{dispatch.mainQueue(), *atspi.client, desktop->windowList(),
                                notifier, log, sessionKind, fileManagers});
    waylandNotice->start();
  }
  runDapplin(shell, makeController);
  waylandNotice.reset();
  controller.reset();
  if (swayEventsWatch) g_source_remove(swayEventsWatch);
  return lostDisplay ? kLostDisplayStatus : 0;
}

void Program::displayLost() {
  // Called from inside a dialog's loop, which cannot be left: save, then end here.
  std::fputs(kLostDisplayMessage, stderr);
  application.terminate();
  controller.reset();
  std::exit(kLostDisplayStatus);
}

void Program::labelsMayHaveChanged() {
  // Several changes of one update come together; the table is looked at once after them.
  if (checkPosted) return;
  checkPosted = true;
  dispatch.mainQueue().async([this] {
    checkPosted = false;
    printLabels();
  });
}

Workspace& Program::workspace() {
  if (swayDesktop) return swayDesktop->workspace();
  return desktop->workspace();
}

std::optional<std::string> Program::startNativeWayland() {
  const char* socket = std::getenv("SWAYSOCK");
  if (!socket || !*socket) return std::string("no sway session (SWAYSOCK is not set)");
  nativeIpc = sway::makeSocketIpc(socket);
  swayEvents = sway::EventStream::open(socket, {"window", "workspace"});
  if (!nativeIpc || !swayEvents) return "cannot reach sway at " + std::string(socket);
  auto connection = wayland::WaylandConnection::open("", nullptr);
  if (!connection) return connection.error();
  waylandConnection = std::move(*connection);
  swayDesktop = std::make_unique<sway::SwayDesktop>(dispatch.mainQueue(), *nativeIpc);
  // Sway's focus and workspace events reach the workspace, which looks at the tree again.
  swayEventsWatch = g_unix_fd_add(
      swayEvents->descriptor(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<Program*>(data);
        const auto events = self->swayEvents->take();
        if (!events) {
          self->swayEventsWatch = 0;
          return G_SOURCE_REMOVE;
        }
        for (const auto& [type, payload] : *events) {
          if (type == kSwayWorkspaceEvent) self->swayDesktop->workspace().workspaceShown();
          if (type == kSwayWindowEvent) self->swayDesktop->workspace().treeMayHaveChanged();
        }
        return G_SOURCE_CONTINUE;
      },
      this);
  nativeAtspi = makeLibAtspiClient(dispatch.mainQueue());
  if (!nativeAtspi) return std::nullopt;  // no accessibility bus: no sources, as on X11
  atspi.client = std::make_unique<wayland::WindowOriginAtspiClient>(
      *nativeAtspi, [this](std::int32_t pid) { return nativeOrigin(pid); });
  atspi.files = makeLocalFileManagerFiles();
  // Native windows' extents are placed by the GTK 3 rule alone (nativeOrigin), so only the
  // GTK 3 file managers are read: another toolkit's rows would land where they are not.
  atspi.sources.push_back(std::make_unique<Gtk3ListViewSource>(
      *atspi.client, swayDesktop->windowList(), *atspi.files, dispatch.mainQueue()));
  return std::nullopt;
}

std::optional<Point> Program::nativeOrigin(std::int32_t pid) {
  // A reading asks for many extents in a row: the tree is asked at most once per
  // kOriginFreshness.
  std::lock_guard hold(originLock);
  const auto now = std::chrono::steady_clock::now();
  if (!originTree || now - originAsked > kOriginFreshness) {
    originAsked = now;
    originTree.reset();
    if (const auto reply = nativeIpc->request(sway::Message::getTree, "")) {
      if (auto windows = sway::parseTree(*reply)) originTree = std::move(*windows);
    }
  }
  if (!originTree) return std::nullopt;
  // The process's frontmost window; the GTK file managers serve all their windows from
  // one process, and only the frontmost is read.
  for (const sway::Window& window : *originTree) {
    if (window.pid != pid) continue;
    if (window.x11Window) return std::nullopt;
    return sway::accessibleOrigin(sway::Toolkit::gtk3, window);
  }
  return std::nullopt;
}

void Program::printLabels() {
  if (!controller) return;
  auto now = table();
  if (printed && *printed == now) return;
  if (!printed && now.empty()) {
    printed = now;
    return;
  }
  std::printf("# labels\n");
  for (const auto& line : now) std::printf("%s\n", line.c_str());
  printed = std::move(now);
  sayTimings();
}

// The moments scripts wait for, counted from the program's start: the first labels shown,
// and each time every row with room has been measured since it came into view.
void Program::sayTimings() {
  if (!controller || !window->isVisible()) return;
  using Kind = FinderController::RowOutcome::Kind;
  std::size_t labels = 0;
  std::size_t fromCache = 0;
  for (const auto& outcome : controller->rowOutcomes()) {
    if (outcome.kind != Kind::label && outcome.kind != Kind::unreadable) continue;
    ++labels;
    if (outcome.measured && *outcome.measured < startDate) ++fromCache;
  }
  if (!firstLabelsSaid && labels > 0) {
    firstLabelsSaid = true;
    std::printf("# first labels: %.3f s (%zu label%s, %zu from the cache)\n", elapsed(), labels,
                labels == 1 ? "" : "s", fromCache);
  }
  const bool settled = controller->settled();
  if (settled && !settledSaid) {
    std::printf("# all labels: %.3f s (%zu label%s)\n", elapsed(), labels, labels == 1 ? "" : "s");
  }
  settledSaid = settled;
}

// Confirming a size already shown changes nothing on screen, so with --print-labels the
// moment every row is measured is also looked for ten times a second. The table goes first:
// a size measured may be in the controller before its label is drawn, and "# all labels"
// must not come before the table that shows it.
void Program::watchSettling() {
  dispatch.mainQueue().asyncAfter(0.1, WorkItem([this] {
                                    printLabels();
                                    sayTimings();
                                    watchSettling();
                                  }));
}

// Where a label's text is drawn, in screen pixels ("X,Y WxH", widened to whole pixels);
// empty for a row without one.
std::string Program::labelBox(const std::optional<Label>& label) {
  if (!label) return {};
  const Size size = text.measure(label->text, labelAttributes(label->fontSize));
  const double left = std::floor(label->right - size.width);
  const double top = std::floor(label->centerY - size.height / 2);
  const double right = std::ceil(label->right);
  const double bottom = std::ceil(label->centerY + size.height / 2);
  char box[96];
  std::snprintf(box, sizeof box, "%.0f,%.0f %.0fx%.0f", left, top, right - left, bottom - top);
  return box;
}

std::vector<std::string> Program::table() {
  std::vector<std::string> lines;
  const auto& snapshot = controller->currentSnapshot();
  if (!snapshot) return lines;
  const auto outcomes = controller->rowOutcomes();
  // Labels held back for a moment (a click, a scroll) are not what is shown; rows none of
  // which has room are, though nothing is drawn beside them.
  const bool drawn = std::any_of(outcomes.begin(), outcomes.end(),
                                 [](const auto& outcome) { return outcome.label.has_value(); });
  if (drawn && !window->isVisible()) return lines;
  // Columns are numbered from the left, 1 first.
  for (const auto& line :
       LabelTable::lines(*snapshot, outcomes, LabelTable::columnLefts(*snapshot))) {
    lines.push_back(LabelTable::format(line) + "\t" + labelBox(line.outcome.label));
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard error (the log's copy) or output must not end the run unsaved.
  std::signal(SIGPIPE, SIG_IGN);
  dapplin::keepAccessibilityBridgeOut();
  dapplin::exitOnLostDisplay(kLostDisplayMessage, kLostDisplayStatus);
  const Options options = parse(argc, argv);
  Program program(options);
  return program.run();
}
