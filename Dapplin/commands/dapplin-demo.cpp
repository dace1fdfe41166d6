// dapplin-demo [FOLDER] [options]: the whole program without a desktop. The application
// shell and the Finder controller run with the real Linux services (the GLib main loop,
// the thread queues, Pango text, the cache file under XDG_CACHE_HOME, inotify change
// watching) against a simulated Finder window showing FOLDER (default: the home folder) in
// column view, with the user's folders in its sidebar. When every visible folder row with
// room for a label has been measured (or the time runs out) it writes a picture of the
// window with the labels and prints the rows:
//   WHERE<TAB>NAME<TAB>LABEL<TAB>PATH    WHERE is "sidebar" or "column N" (1 at the left)
// then lines starting with "# ": the times to the first labels and to all labels, and how
// many labels came from the cache. A reader of the output that goes away (`| head -1`)
// ends the run as the Quit item does, with the cache saved and nothing more printed.
#include <cairo.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Dapplin/FinderController.hpp"
#include "Dapplin/LabelTable.hpp"
#include "Dapplin/app/Dapplin.hpp"
#include "Dapplin/app/Main.hpp"
#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/overlay/ReportingOverlayWindow.hpp"
#include "Dapplin/platform/TabSeparated.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"
#include "Dapplin/platform/glib/ClosedOutput.hpp"
#include "Dapplin/platform/glib/LoopApplication.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/headless/HeadlessShell.hpp"
#include "Dapplin/platform/headless/HeadlessStatusBar.hpp"
#include "Dapplin/platform/headless/ImageOverlayWindow.hpp"
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "Dapplin/platform/headless/SimulatedScreens.hpp"
#include "Dapplin/platform/headless/SimulatedWorkspace.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "Dapplin/platform/posix/InotifyFileEvents.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/posix/ProjectBundleInfo.hpp"
#include "Dapplin/platform/posix/SystemClock.hpp"
#include "Dapplin/platform/posix/SystemLog.hpp"
#include "Dapplin/platform/posix/UserFolders.hpp"
#include "Dapplin/platform/simulated/SimulatedFinder.hpp"
#include "Dapplin/reader/FinderSource.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "Dapplin/sizing/FolderSize.hpp"

namespace {

using namespace dapplin;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: dapplin-demo [FOLDER] [--timeout SECONDS] [--out FILE] [--watch SECONDS]\n"
    "                    [--select NAME] [--scroll ROWS]\n";
// "1 label", "3 labels".
std::string counted(std::size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// How often the run looks at the controller between the overlay's own changes.
constexpr double kCheckInterval = 0.005;
constexpr double kWatchCheckInterval = 0.05;

struct Options {
  std::string folder;
  double timeout = 60;
  std::string out = "dapplin-demo.png";
  double watch = 0;
  std::optional<std::string> select;
  std::optional<long> scroll;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "dapplin-demo: %s\n", message.c_str());
  std::exit(2);
}

// The longest run or watch the program accepts, about 31 years: a steady-clock moment that
// far ahead can still be represented, and waited for, on any machine that has been up for
// less than two centuries.
constexpr double kLongestWait = 1e9;

std::optional<double> seconds(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value < 0) return std::nullopt;
  if (value > kLongestWait) return std::nullopt;
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  std::optional<std::string> folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--timeout" || arg == "--watch") {
      const auto number = seconds(value());
      if (!number) fail(arg + " needs a number of seconds from 0 to 1000000000");
      (arg == "--timeout" ? options.timeout : options.watch) = *number;
    } else if (arg == "--out") {
      options.out = value();
    } else if (arg == "--select") {
      options.select = value();
    } else if (arg == "--scroll") {
      const char* text = value();
      char* end = nullptr;
      const long rows = std::strtol(text, &end, 10);
      if (end == text || *end != '\0') fail("--scroll needs a number of rows");
      options.scroll = rows;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fputs(kUsage, stderr);
      std::exit(2);
    } else if (!folder) {
      folder = arg;
    } else {
      std::fputs(kUsage, stderr);
      std::exit(2);
    }
  }
  if (!folder) {
    const auto home = homeFolder(UserFoldersEnvironment::current());
    if (!home) fail("no home folder; name a folder");
    folder = *home;
  }
  char* real = ::realpath(folder->c_str(), nullptr);
  if (real == nullptr) fail(*folder + ": " + std::strerror(errno));
  options.folder = real;
  std::free(real);
  struct stat info;
  if (::stat(options.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fail(*folder + ": not a folder");
  }
  // Find out now, not after the run, whether the picture can be written.
  const bool existed = ::access(options.out.c_str(), F_OK) == 0;
  const int probe = ::open(options.out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (probe < 0) fail("cannot write " + options.out + ": " + std::strerror(errno));
  ::close(probe);
  if (!existed) ::unlink(options.out.c_str());
  return options;
}

bool sameRows(const std::vector<FinderRow>& a, const std::vector<FinderRow>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.path == y.path && x.name == y.name && x.frame == y.frame && x.column == y.column &&
           x.clip == y.clip && x.favoriteTitle == y.favoriteTitle;
  });
}

// One line of the table, and what the run counts of it.
struct TableRow {
  LabelTable::Line line;
  bool sized = false;  // the label shows a size (or "—")
  bool fromCache = false;
  bool measuring = false;  // not yet measured since it came into view
};

// The simulated window's source: reads it as the real reader would, while the model holds
// still, and tells the demo what each reading saw.
class RecordingSource final : public FileManagerSource {
 public:
  using Record = std::function<void(const std::optional<FinderSnapshot>& reading)>;
  using Hold = std::function<std::shared_lock<std::shared_mutex>()>;

  RecordingSource(ReaderServices services, Record record, Hold hold)
      : finder(services), record(std::move(record)), hold(std::move(hold)) {}

  bool serves(const RunningApplication& application) const override {
    return finder.serves(application);
  }
  std::optional<FinderSnapshot> read(std::int32_t pid, const Cancellation& request) override {
    const auto held = hold();
    auto reading = finder.read(pid, request);
    record(reading);
    return reading;
  }
  std::unique_ptr<FileManagerObservation> observe(std::int32_t pid,
                                                  ChangeHandler onChange) override {
    return finder.observe(pid, std::move(onChange));
  }

 private:
  FinderSource finder;
  Record record;
  Hold hold;
};

class Demo {
 public:
  explicit Demo(Options options) : options(std::move(options)) {}

  int run();

 private:
  void check();
  void scheduleCheck(double delay);
  std::vector<TableRow> table();
  bool allMeasured() const;
  void applyChange();
  void finish(bool timedOut);
  void endWatch();
  void interrupt();
  void outputClosed();
  void quit();
  bool writePicture();
  double elapsed() const {
    return std::chrono::duration<double>(SteadyClock::now() - started).count();
  }
  static void print(const TableRow& row) {
    std::printf("%s\n", LabelTable::format(row.line).c_str());
  }

  Options options;
  std::string cacheFile;

  ThreadDispatch dispatch;
  SystemClock clock;
  SystemLog log;
  PosixFolderWalk folderWalk;
  PangoTextEngine text;
  SimulatedScreens screens{Rect{0, 0, 1440, 900}};
  InMemoryDefaults defaults;
  PosixPrivateFolders cacheFolders;
  ImageOverlayWindow image;
  ReportingOverlayWindow overlay{image,
                                 [this] { dispatch.mainQueue().async([this] { check(); }); }};
  SimulatedAccessibility accessibility{dispatch.mainQueue()};
  SimulatedWindowList windowList;
  SimulatedFavorites favorites;
  SimulatedWorkspace workspace;
  SimulatedEventMonitor eventMonitor;
  std::unique_ptr<InotifyFileEvents> fileEvents;
  std::unique_ptr<SimulatedFinder> finder;
  LoopApplication application{[this] { dispatch.run(); }, [this] { dispatch.quit(); }};
  HeadlessStatusBar statusBar;
  HeadlessSymbols symbols;
  HeadlessAlerts alerts;
  PrintingUrlOpener urlOpener;
  InMemoryLoginItem loginItem;
  ProjectBundleInfo bundle;
  std::shared_ptr<FinderController> controller;

  // The last reading of the window, and the state of the window it was made in.
  mutable Mutex readingLock;
  std::uint64_t readingGeneration GUARDED_BY(readingLock) = 0;
  std::optional<std::vector<FinderRow>> readRows GUARDED_BY(readingLock);

  SteadyClock::time_point started;
  Date startDate = 0;
  enum class Phase { running, watching, ending } phase = Phase::running;
  std::optional<double> firstLabels;
  std::size_t firstCount = 0;
  std::size_t firstFromCache = 0;
  std::optional<double> allLabels;
  bool changed = false;
  bool interrupted = false;  // a signal came before there was a controller to end
  std::string changeNote;
  SteadyClock::time_point watchStart;
  SteadyClock::time_point watchEnd;
  std::map<std::string, std::string> watchedLabels;  // by where, name and path
  std::vector<std::string> menuTitles;
  bool pictureFailed = false;
};

int Demo::run() {
  // Interrupted (a signal to end, the terminal gone), the run ends as if its time were up:
  // the rows, the picture, and the cache saved on the way out. Caught from the start, so a
  // signal during the set-up ends the run the same way once the loop runs.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<Demo*>(data)->interrupt();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  const auto cacheHome = cacheFolder(UserFoldersEnvironment::current());
  if (!cacheHome) fail("no home folder to keep the cache in");
  cacheFile = cachefile::cacheFilePath(*cacheHome);
  InotifyFileEvents::Options watchOptions;
  // Writing the cache file must not count as a change of a folder on screen.
  watchOptions.ownFile = cacheFile;
  fileEvents = std::make_unique<InotifyFileEvents>(dispatch.mainQueue(), watchOptions);

  SimulatedFinder::Settings settings;
  settings.folder = options.folder;
  for (const auto& folder : userFolders(UserFoldersEnvironment::current())) {
    settings.favorites.push_back({folder.title, folder.path});
  }
  settings.locations.push_back({"File System", "/"});
  settings.isPackage = isPackage;
  finder = std::make_unique<SimulatedFinder>(accessibility, windowList, favorites, settings);
  if (options.select) {
    const auto& items = finder->columns()[finder->folderColumn()].items;
    if (std::none_of(items.begin(), items.end(),
                     [&](const auto& item) { return item.name == *options.select; })) {
      fail(options.folder + " has no item named " + *options.select);
    }
  }
  // Finder is in front, and this program holds the permission, before it starts.
  workspace.activate(RunningApplication{SimulatedFinder::kFinderBundleIdentifier, finder->pid()});

  RecordingSource source(
      ReaderServices{accessibility, windowList, favorites},
      [this](const std::optional<FinderSnapshot>& reading) {
        MutexLock guard(readingLock);
        readingGeneration = finder->generation();
        readRows = reading ? std::optional(reading->rows) : std::nullopt;
      },
      [this] { return finder->holdForReading(); });
  const auto makeController = [&]() -> std::shared_ptr<FinderControl> {
    FinderController::Services services{dispatch,
                                        clock,
                                        workspace,
                                        accessibility,
                                        {source},
                                        eventMonitor,
                                        *fileEvents,
                                        defaults,
                                        overlay,
                                        screens,
                                        text,
                                        log,
                                        measurerUsing(folderWalk),
                                        cacheFile,
                                        cacheFolders};
    controller = FinderController::create(std::move(services));
    return controller;
  };
  const ShellServices shell{
      application,          statusBar, symbols, alerts, urlOpener, accessibility, bundle, defaults,
      dispatch.mainQueue(), loginItem};

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Times count from the start of the program proper, with the window already showing as
  // Finder's would.
  started = SteadyClock::now();
  startDate = clock.now();
  scheduleCheck(kCheckInterval);
  endWhenOutputCloses([this] { outputClosed(); });
  runDapplin(shell, makeController);
  controller.reset();

  std::printf("# status item: %s, \"%s\"\n", statusBar.imageName().c_str(),
              statusBar.toolTip().c_str());
  std::string menu;
  for (const auto& title : menuTitles) menu += (menu.empty() ? "" : " | ") + title;
  std::printf("# status menu: %s\n", menu.c_str());
  if (pictureFailed) fail("cannot write " + options.out);
  return 0;
}

void Demo::scheduleCheck(double delay) {
  dispatch.mainQueue().asyncAfter(
      delay, WorkItem([this] {
        check();
        if (phase != Phase::ending) {
          scheduleCheck(phase == Phase::watching ? kWatchCheckInterval : kCheckInterval);
        }
      }));
}

bool Demo::allMeasured() const {
  if (!controller || !controller->currentSnapshot()) return false;
  {
    MutexLock guard(readingLock);
    if (readingGeneration != finder->generation() || !readRows) return false;
    if (!sameRows(*readRows, controller->currentSnapshot()->rows)) return false;
  }
  return controller->settled();
}

void Demo::check() {
  if (phase == Phase::ending || !controller) return;
  if (interrupted) {
    interrupt();
    return;
  }
  const double now = elapsed();
  if (phase == Phase::watching) {
    for (const auto& row : table()) {
      const std::string key = row.line.where + '\t' + row.line.name + '\t' + row.line.path;
      auto& last = watchedLabels[key];
      if (last != row.line.label) {
        last = row.line.label;
        print(row);
      }
    }
    if (SteadyClock::now() >= watchEnd) endWatch();
    return;
  }
  if (!firstLabels && image.isVisible() && !controller->sizeOverlay().canvasView().labels.empty()) {
    firstLabels = now;
    for (const auto& row : table()) {
      if (!row.sized) continue;
      ++firstCount;
      if (row.fromCache) ++firstFromCache;
    }
  }
  const bool settled = allMeasured();
  // The change waits for the first labels, or for a window that settled without any.
  if ((options.select || options.scroll) && !changed && (firstLabels || settled)) {
    applyChange();
    return;
  }
  if (settled) {
    allLabels = now;
    finish(false);
    return;
  }
  if (now >= options.timeout) finish(true);
}

void Demo::applyChange() {
  changed = true;
  const std::size_t column = finder->folderColumn();
  if (options.select) {
    finder->select(column, *options.select);
    changeNote = "selected " + *options.select;
  }
  if (options.scroll) {
    // The user turns the wheel over the window, and the column moves.
    eventMonitor.post(kScrollWheel);
    const auto before = static_cast<long>(finder->columns()[column].scrolledRows);
    finder->scroll(column, *options.scroll);
    const auto moved = static_cast<long>(finder->columns()[column].scrolledRows) - before;
    changeNote +=
        std::string(changeNote.empty() ? "" : ", ") + "scrolled " + std::to_string(moved) + " rows";
  }
  char line[160];
  std::snprintf(line, sizeof line, " at %.3f s", elapsed());
  changeNote += line;
}

std::vector<TableRow> Demo::table() {
  std::vector<TableRow> rows;
  const auto& snapshot = controller->currentSnapshot();
  if (!snapshot) return rows;
  // Columns are numbered as the window shows them: 1 is the first one in view.
  const Rect browser = finder->browserFrame();
  std::vector<double> columnLefts;
  for (std::size_t index = 0; index < finder->columns().size(); ++index) {
    const Rect column = finder->columnFrame(index);
    if (!columnLefts.empty() || column.maxX() > browser.x) columnLefts.push_back(column.x);
  }
  using Kind = FinderController::RowOutcome::Kind;
  for (auto& line : LabelTable::lines(*snapshot, controller->rowOutcomes(), columnLefts)) {
    const auto& outcome = line.outcome;
    TableRow row;
    row.sized = outcome.kind == Kind::label || outcome.kind == Kind::unreadable;
    row.fromCache = row.sized && outcome.measured && *outcome.measured < startDate;
    row.measuring = outcome.kind != Kind::noRoom && !outcome.confirmed;
    row.line = std::move(line);
    rows.push_back(std::move(row));
  }
  return rows;
}

void Demo::finish(bool timedOut) {
  const auto rows = table();
  std::size_t labels = 0;
  std::size_t measuring = 0;
  for (const auto& row : rows) {
    print(row);
    labels += row.sized ? 1 : 0;
    measuring += row.measuring ? 1 : 0;
  }
  if (firstLabels) {
    std::printf("# first labels: %.3f s (%s, %zu from the cache)\n", *firstLabels,
                counted(firstCount, "label").c_str(), firstFromCache);
  } else {
    std::printf("# first labels: none\n");
  }
  if (!changeNote.empty()) std::printf("# change: %s\n", changeNote.c_str());
  if (timedOut) {
    std::printf("# all labels: not within %.3f s (%s, %s still measuring)\n",
                std::min(elapsed(), options.timeout), counted(labels, "label").c_str(),
                counted(measuring, "row").c_str());
  } else {
    std::printf("# all labels: %.3f s (%s)\n", *allLabels, counted(labels, "label").c_str());
  }
  std::printf("# folder: %s\n", tabSeparatedField(options.folder).c_str());
  std::printf("# cache file: %s\n", tabSeparatedField(cacheFile).c_str());
  if (writePicture()) {
    std::printf("# picture: %s\n", tabSeparatedField(options.out).c_str());
  } else {
    pictureFailed = true;
  }
  if (options.watch > 0 && !pictureFailed) {
    phase = Phase::watching;
    for (const auto& row : rows) {
      watchedLabels[row.line.where + '\t' + row.line.name + '\t' + row.line.path] = row.line.label;
    }
    watchStart = SteadyClock::now();
    watchEnd = watchStart + std::chrono::duration_cast<SteadyClock::duration>(
                                std::chrono::duration<double>(options.watch));
    std::printf("# watching for %.3f s\n", options.watch);
    return;
  }
  quit();
}

void Demo::endWatch() {
  // An interrupted watch says how long it really watched.
  const double watched = std::chrono::duration<double>(SteadyClock::now() - watchStart).count();
  std::printf("# watched %.3f s\n", std::min(watched, options.watch));
  if (writePicture()) {
    std::printf("# picture: %s\n", tabSeparatedField(options.out).c_str());
  } else {
    pictureFailed = true;
  }
  quit();
}

void Demo::interrupt() {
  interrupted = true;
  // Ends the run now: the rows and the picture of what is there, no watching after them.
  if (phase == Phase::running && controller) finish(true);
  if (phase == Phase::watching) endWatch();
}

void Demo::outputClosed() {
  // Nobody reads the table any more: end as the Quit item does, with the cache saved.
  if (phase != Phase::ending) quit();
}

void Demo::quit() {
  phase = Phase::ending;
  menuTitles = statusBar.openMenu();
  // As a user would: the menu's Quit, which saves the cache before the loop ends.
  if (!statusBar.choose(StatusMenu::kQuit)) application.terminate();
}

bool Demo::writePicture() {
  const Rect window = finder->windowFrame();
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(window.width), static_cast<int>(window.height));
  cairo_t* cairo = cairo_create(surface);
  cairo_translate(cairo, -window.x, -window.y);
  finder->draw(cairo);
  // The panel's frame has its origin at the bottom-left of the screen.
  const Rect panel = image.frame();
  image.compositeOnto(cairo, panel.x, screens.primaryScreenFrame()->maxY() - panel.maxY());
  cairo_destroy(cairo);
  const bool written =
      cairo_surface_write_to_png(surface, options.out.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  Demo demo(parse(argc, argv));
  return demo.run();
}
