// The GTK3 list-view source against the real Thunar, Caja and Nemo on a private desktop,
// driven as a user would with xdotool: the reading matches the folder on disk and tells the
// selected row, selecting, scrolling, resizing and navigating are reported, a closed window
// gives no reading, reading all day keeps no more memory than reading once, and a file
// manager that stops answering costs a request a quarter of a second.
#include <glib.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/atspi/LibAtspiClient.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "Dapplin/sources/gtk3/Gtk3ListViewSource.hpp"
#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"
#include "tests/support/CountingAtspiClient.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::TempTree;
using testing::VirtualDesktop;

// How long a wait for what the file manager shows may last: only a bound for a test that
// would otherwise hang (every wait ends as soon as its condition holds), long enough for a
// file manager starting on a loaded machine (Nemo took over 20 s to list its rows there).
constexpr double kDeadline = 60;

// The desktop keeps settings in memory; the file managers read theirs from dconf, where
// tools/file-manager-settings writes them.
const std::map<std::string, std::string> kSettings{{"GSETTINGS_BACKEND", "dconf"}};

using FileManager = testing::FileManagerProgram;

// The paths of the list's rows that a reading tells as selected (the sidebar's left out).
std::vector<std::string> selectedListRows(const FinderSnapshot& snapshot) {
  std::vector<std::string> paths;
  for (const auto& row : snapshot.rows) {
    if (!row.favoriteTitle && row.selected) paths.push_back(row.path);
  }
  return paths;
}

// The sockets among the descriptors the default main context waits on: what the program's
// main loop would dispatch. Runs one iteration of that context without blocking.
std::set<int> socketsOfTheDefaultContext() {
  GMainContext* context = g_main_context_default();
  std::set<int> sockets;
  if (!g_main_context_acquire(context)) return sockets;
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  std::vector<GPollFD> fds(16);
  gint timeout = 0;
  gint count = 0;
  // Every source's descriptors, not only those at the priority of what is ready already.
  while ((count = g_main_context_query(context, G_MAXINT, &timeout, fds.data(),
                                       static_cast<gint>(fds.size()))) >
         static_cast<gint>(fds.size())) {
    fds.resize(static_cast<std::size_t>(count));
  }
  for (gint i = 0; i < count; ++i) {
    struct stat info;
    if (::fstat(fds[i].fd, &info) == 0 && S_ISSOCK(info.st_mode)) sockets.insert(fds[i].fd);
    fds[i].revents = 0;
  }
  if (g_main_context_check(context, priority, fds.data(), count)) g_main_context_dispatch(context);
  g_main_context_release(context);
  return sockets;
}

class LiveFileManagersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    VirtualDesktop::Options options;
    options.accessibilityBus = true;
    auto started = VirtualDesktop::start(options);
    skipReason = started.skipReason.value_or("");
    failure = started.error.value_or("");
    desktop = std::move(started.desktop);
    if (!desktop) return;
    desktop->run({"env", "GSETTINGS_BACKEND=dconf", "gsettings", "set",
                  "org.gnome.desktop.interface", "toolkit-accessibility", "true"});
    // libatspi joins the accessibility bus of the first desktop once per process, so every
    // test of this program shares this one.
    dispatch = std::make_unique<ThreadDispatch>();
    client = makeLibAtspiClient(dispatch->mainQueue());
    if (client) counted = std::make_unique<testing::CountingAtspiClient>(*client);
    files = makeLocalFileManagerFiles();
  }
  static void TearDownTestSuite() {
    files.reset();
    desktop.reset();
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(client) << "no accessibility bus";
    x11 = X11Desktop::open(nullptr, nullptr, [] {});
    ASSERT_TRUE(x11);
    source = std::make_unique<Gtk3ListViewSource>(*counted, x11->windowList(), *files,
                                                  dispatch->mainQueue());
  }

  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  static bool waitUntil(const std::function<bool()>& condition) {
    return VirtualDesktop::waitUntil(condition, kDeadline, pump);
  }
  // The colours of a column of screen pixels, x from top (inclusive) to bottom (exclusive),
  // as a screenshot shows them ("#3584E4").
  static std::vector<std::string> screenColumn(int x, int top, int bottom);
  static void xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(desktop->run(argv).status, 0) << ::testing::PrintToString(argv);
  }

  std::optional<FinderSnapshot> read(pid_t pid) {
    Cancellation request;
    return source->read(pid, request);
  }

  // Waits for a reading of `pid` whose list shows `folder`, i.e. holds a row inside it;
  // absent when none came before the deadline, which fails the test with an account of the
  // readings made meanwhile and of the file manager's answers.
  std::optional<FinderSnapshot> readShowing(pid_t pid, const std::string& folder) {
    return pressUntilShowing(pid, "", folder);
  }
  // The same, pressing `key` (unless empty) until then: a key pressed on a busy machine may
  // be lost, and the keys pressed so (back and forward in a history of two folders) do
  // nothing more when pressed again.
  std::optional<FinderSnapshot> pressUntilShowing(pid_t pid, const std::string& key,
                                                  const std::string& folder) {
    constexpr std::chrono::seconds kPressAgainAfter{5};
    std::optional<FinderSnapshot> snapshot;
    std::optional<std::chrono::steady_clock::time_point> pressed;
    int readings = 0;
    int none = 0;
    counted->reset();
    const bool shown = waitUntil([&] {
      const auto now = std::chrono::steady_clock::now();
      if (!key.empty() && (!pressed || now - *pressed >= kPressAgainAfter)) {
        xdotool({"key", key});
        pressed = now;
      }
      snapshot = read(pid);
      ++readings;
      if (!snapshot) ++none;
      return snapshot && shows(*snapshot, folder);
    });
    if (shown) return snapshot;
    ADD_FAILURE() << "no reading showed " << folder << " in " << kDeadline << " s: " << readings
                  << " readings, " << none << " of them none; " << counted->requests()
                  << " requests, " << counted->requestsThatTookTheTimeout()
                  << " of them taking the whole " << kAtspiRequestTimeout
                  << " s request timeout, the longest "
                  << std::chrono::duration<double>(counted->longestRequest()).count() << " s";
    return std::nullopt;
  }
  static bool shows(const FinderSnapshot& snapshot, const std::string& folder) {
    return std::any_of(snapshot.rows.begin(), snapshot.rows.end(), [&](const FinderRow& row) {
      return !row.favoriteTitle && row.path.rfind(folder + "/", 0) == 0;
    });
  }

  // `fileManager` started on `folder`, with nothing waited for.
  static pid_t spawn(const FileManager& fileManager, const std::string& folder) {
    std::vector<std::string> argv{fileManager.program};
    argv.insert(argv.end(), fileManager.arguments.begin(), fileManager.arguments.end());
    argv.push_back(folder);
    return desktop->spawn(fileManager.program, argv, kSettings);
  }

  void runScenario(const FileManager& fileManager);
  void readBackAndForth(const FileManager& fileManager);

  static inline std::unique_ptr<VirtualDesktop> desktop;
  static inline std::string skipReason;
  static inline std::string failure;
  static inline std::unique_ptr<ThreadDispatch> dispatch;
  static inline std::unique_ptr<AtspiClient> client;
  // The source's requests go through it, to tell how the file manager answered a wait.
  static inline std::unique_ptr<testing::CountingAtspiClient> counted;
  static inline std::unique_ptr<FileManagerFiles> files;
  std::unique_ptr<X11Desktop> x11;
  std::unique_ptr<Gtk3ListViewSource> source;
};

std::vector<std::string> LiveFileManagersTest::screenColumn(int x, int top, int bottom) {
  return desktop->screenColours(x, top, 1, bottom - top);
}

void LiveFileManagersTest::runScenario(const FileManager& fileManager) {
  if (!testing::installed(fileManager.program))
    GTEST_SKIP() << fileManager.program << " is not installed";
  for (const auto& command : fileManager.settings) ASSERT_EQ(desktop->run(command).status, 0);
  TempTree tree;
  tree.folder("live");
  std::set<std::string> folders;
  for (int i = 10; i < 70; ++i) {
    const std::string name = "folder " + std::to_string(i);
    tree.folder("live/" + name);
    folders.insert(name);
    tree.file("live/file " + std::to_string(i) + ".txt", 10);
  }
  const std::string folder = tree.path("live");

  const pid_t pid = spawn(fileManager, folder);
  // Observed from before it joins the accessibility bus, with nothing read: its coming is
  // reported, so that a reading made too early is followed by another.
  std::vector<ReadingChange> coming;
  auto early = source->observe(pid, [&](ReadingChange change) { coming.push_back(change); });
  ASSERT_TRUE(waitUntil([&] {
    const auto front = x11->workspace().frontmostApplication();
    return front && front->processIdentifier == pid && front->bundleIdentifier;
  })) << desktop->logOf(fileManager.program);
  EXPECT_TRUE(waitUntil([&] { return !coming.empty(); }));
  EXPECT_EQ(coming.front(), ReadingChange::stale);
  early.reset();
  const auto front = x11->workspace().frontmostApplication();
  EXPECT_TRUE(source->serves(*front)) << front->bundleIdentifier.value_or("(none)");

  // The rows on screen are folders of the folder, in the window, one under the other.
  const auto socketsBefore = socketsOfTheDefaultContext();
  auto snapshot = readShowing(pid, folder);
  ASSERT_TRUE(snapshot) << desktop->logOf(fileManager.program);
  // The connection libatspi opened to the file manager is served by the client's own
  // thread: the main loop never dispatches on it.
  pump();
  EXPECT_EQ(socketsOfTheDefaultContext(), socketsBefore);
  std::vector<const FinderRow*> rows;
  for (const auto& row : snapshot->rows) {
    if (!row.favoriteTitle) rows.push_back(&row);
  }
  ASSERT_GE(rows.size(), 5u);
  const auto windows = x11->windowList().onScreenWindows();
  ASSERT_TRUE(windows);
  std::optional<Rect> window;
  for (const auto& entry : *windows) {
    const auto* number = entry.number ? std::get_if<std::int64_t>(&*entry.number) : nullptr;
    if (number && *number == snapshot->windowNumber) window = std::get<Rect>(*entry.bounds);
  }
  ASSERT_TRUE(window);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]->name);
    EXPECT_EQ(rows[i]->path, folder + "/" + rows[i]->name);
    EXPECT_TRUE(folders.count(rows[i]->name));
    EXPECT_TRUE(std::filesystem::is_directory(rows[i]->path));
    EXPECT_TRUE(rows[i]->frame.intersects(*window));
    if (i > 0) {
      EXPECT_GE(rows[i]->frame.minY(), rows[i - 1]->frame.maxY());
    }
  }

  // Nothing is selected yet.
  EXPECT_TRUE(selectedListRows(*snapshot).empty());

  // The rectangles are where the rows are on screen: a row clicked is drawn selected, and
  // the band of the selection's colour is the row's rectangle. The reading tells that row,
  // and only that one, as selected.
  for (const FinderRow* row : {rows.front(), rows[rows.size() / 2]}) {
    SCOPED_TRACE("selected " + row->name);
    xdotool({"mousemove", std::to_string(static_cast<int>(row->frame.midX())),
             std::to_string(static_cast<int>(row->frame.midY())), "click", "1"});
    const int x = static_cast<int>(row->frame.maxX()) - 3;  // past the short name
    const int top = static_cast<int>(row->frame.minY()) - 10;
    const int bottom = static_cast<int>(row->frame.maxY()) + 10;
    const auto mid = static_cast<std::size_t>(row->frame.midY()) - static_cast<std::size_t>(top);
    // A screenshot may catch the row half repainted (a busy machine draws slowly): the
    // band is read again until it is as long as the row, or the wait ends; the checks below
    // then tell the band last seen.
    std::size_t first = mid;
    std::size_t last = mid;
    bool drawn = false;
    waitUntil([&] {
      const auto strip = screenColumn(x, top, bottom);
      if (strip.size() != static_cast<std::size_t>(bottom - top) || strip[mid] == strip[0]) {
        return false;
      }
      drawn = true;
      first = mid;
      last = mid;
      while (first > 0 && strip[first - 1] == strip[mid]) --first;
      while (last + 1 < strip.size() && strip[last + 1] == strip[mid]) ++last;
      return std::abs(top + static_cast<double>(first) - row->frame.minY()) <= 2 &&
             std::abs(top + static_cast<double>(last) + 1 - row->frame.maxY()) <= 2;
    });
    ASSERT_TRUE(drawn) << "no selection drawn at " << x << "," << row->frame.midY();
    EXPECT_NEAR(top + static_cast<double>(first), row->frame.minY(), 2);
    EXPECT_NEAR(top + static_cast<double>(last) + 1, row->frame.maxY(), 2);
    std::vector<std::string> selected;
    EXPECT_TRUE(waitUntil([&] {
      const auto reading = read(pid);
      selected = reading ? selectedListRows(*reading) : std::vector<std::string>{};
      return selected == std::vector<std::string>{row->path};
    })) << ::testing::PrintToString(selected);
  }

  // Scrolling, resizing and navigating are reported.
  std::vector<ReadingChange> changes;
  auto observation = source->observe(pid, [&](ReadingChange change) { changes.push_back(change); });
  const auto watch = [&](const std::function<void()>& act, const char* what,
                         std::optional<ReadingChange> awaited = std::nullopt) {
    // Right after the previous step the window may still be laying itself out, and a
    // reading then finds no list: read until one does.
    ASSERT_TRUE(waitUntil([&] {
      snapshot = read(pid);
      return snapshot.has_value();
    })) << what;
    // Applied as readings follow each other until the window is quiet (an application
    // reports what the previous step set off for a while), so only this step's changes
    // count: the observation holds back what follows a report until the next reading.
    // Quiet is two readings in a row with no report between them: each is a round trip
    // through the application, which answers only after sending what it had to report,
    // so on a busy machine the wait grows with the application instead of a fixed
    // stretch of time that a slowed application may never leave free of events.
    ASSERT_TRUE(waitUntil([&] {
      const std::size_t before = changes.size();
      observation->observe(snapshot);
      for (int round = 0; round < 2 && changes.size() == before; ++round) {
        read(pid);
        pump();
      }
      return changes.size() == before;
    })) << what;
    changes.clear();
    act();
    EXPECT_TRUE(waitUntil([&] {
      return awaited ? std::find(changes.begin(), changes.end(), *awaited) != changes.end()
                     : !changes.empty();
    })) << what;
  };
  // The points are taken before the first step: each step reads anew, which replaces the
  // rows.
  const Rect& first = rows.front()->frame;
  const std::string x = std::to_string(static_cast<int>(first.midX()));
  const std::string y = std::to_string(static_cast<int>(first.midY()) + 60);
  const std::string second = std::to_string(static_cast<int>(rows[1]->frame.midY()));
  // Another row selected: its label must change colour.
  watch([&] { xdotool({"mousemove", x, second, "click", "1"}); }, "selecting");
  watch([&] { xdotool({"mousemove", x, y, "click", "--repeat", "5", "5"}); }, "scrolling");
  const std::string id = std::to_string(snapshot->windowNumber);
  watch([&] { xdotool({"windowsize", id, "900", "650"}); }, "resizing");
  // A new folder: the labels are wrong at once.
  watch([&] { xdotool({"key", "alt+Up"}); }, "navigating", ReadingChange::invalid);
  // The parent folder now, with the folder as one of its rows.
  snapshot = readShowing(pid, tree.root().string());
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(std::any_of(snapshot->rows.begin(), snapshot->rows.end(),
                          [&](const FinderRow& row) { return row.path == folder; }));

  // Closed: no reading.
  desktop->terminate(pid);
  EXPECT_TRUE(waitUntil([&] { return !read(pid); }));
  observation.reset();
}

TEST_F(LiveFileManagersTest, Thunar) { runScenario(testing::kThunar); }
TEST_F(LiveFileManagersTest, Caja) { runScenario(testing::kCaja); }
TEST_F(LiveFileManagersTest, Nemo) { runScenario(testing::kNemo); }

// Back and forth between two folders many times, a reading each time, as a user browsing
// all day would: the objects libatspi keeps, the cells of every folder shown among them,
// come back to what they were after the first rounds (give or take the 256 new proxies it
// may hold before they are gone over), and the heap stays flat with them: it grew by
// 13 KB per folder shown while the cells were kept, and grows by under 2 KB with Caja
// (about 1.9 KB, 2.1 KB on a loaded machine), under 0.5 KB with Thunar and Nemo.
void LiveFileManagersTest::readBackAndForth(const FileManager& fileManager) {
  if (!testing::installed(fileManager.program))
    GTEST_SKIP() << fileManager.program << " is not installed";
  for (const auto& command : fileManager.settings) ASSERT_EQ(desktop->run(command).status, 0);
  TempTree tree;
  for (const char* side : {"a", "b"}) {
    for (int i = 10; i < 40; ++i) tree.folder(std::string(side) + "/" + side + std::to_string(i));
  }
  const pid_t pid = spawn(fileManager, tree.path("a"));
  ASSERT_TRUE(readShowing(pid, tree.path("a"))) << desktop->logOf(fileManager.program);
  xdotool({"key", "ctrl+l"});
  xdotool({"type", "--delay", "5", tree.path("b")});
  xdotool({"key", "Return"});
  ASSERT_TRUE(readShowing(pid, tree.path("b")));
  const auto rounds = [&](int count) {
    for (int i = 0; i < count && !HasFatalFailure(); ++i) {
      ASSERT_TRUE(pressUntilShowing(pid, "alt+Left", tree.path("a"))) << "round " << i;
      ASSERT_TRUE(pressUntilShowing(pid, "alt+Right", tree.path("b"))) << "round " << i;
    }
    pump();
  };
  rounds(5);
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t objectsBefore = libatspiObjectCount();
  const std::size_t heapBefore = mallinfo2().uordblks;
  constexpr int kRounds = 25;
  rounds(kRounds);
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t objectsAfter = libatspiObjectCount();
  const std::size_t heapAfter = mallinfo2().uordblks;
  EXPECT_LE(objectsAfter, objectsBefore + 256 + 64);
  const double perFolder =
      (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / (2 * kRounds);
  constexpr double kMostBytesPerFolder = 4096;
  EXPECT_LT(perFolder, kMostBytesPerFolder) << heapBefore << " -> " << heapAfter << " bytes";
  desktop->terminate(pid);
}

TEST_F(LiveFileManagersTest, ThunarReadingAllDayKeepsNoMoreObjects) {
  readBackAndForth(testing::kThunar);
}
TEST_F(LiveFileManagersTest, CajaReadingAllDayKeepsNoMoreObjects) {
  readBackAndForth(testing::kCaja);
}
TEST_F(LiveFileManagersTest, NemoReadingAllDayKeepsNoMoreObjects) {
  readBackAndForth(testing::kNemo);
}

// A file manager that stops answering (here stopped outright, as one stuck in a long job on
// its main thread is) holds each request a quarter of a second, not the seconds a reading
// would then hang for; and it is read again once it answers.
TEST_F(LiveFileManagersTest, ARequestToAFileManagerThatStopsAnsweringGivesUpAfterAQuarterSecond) {
  const FileManager& fileManager = testing::kThunar;
  if (!testing::installed(fileManager.program))
    GTEST_SKIP() << fileManager.program << " is not installed";
  for (const auto& command : fileManager.settings) ASSERT_EQ(desktop->run(command).status, 0);
  TempTree tree;
  tree.folder("stopping/inside");
  const pid_t pid = spawn(fileManager, tree.path("stopping"));
  ASSERT_TRUE(readShowing(pid, tree.path("stopping"))) << desktop->logOf(fileManager.program);
  // Its window, found while it answers.
  std::optional<ElementHandle> frame;
  for (const auto& application : client->applications()) {
    if (client->processId(application) == pid) frame = client->childAt(application, 0);
  }
  ASSERT_TRUE(frame);
  ASSERT_TRUE(client->extents(*frame));

  constexpr double kGivesUpAfter = 0.25;
  // Well below the 2.5 s a request would wait with one digit wrong, and above what a busy
  // machine adds to a quarter of a second.
  constexpr double kAtMost = 1.5;
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  for (int request = 0; request < 3; ++request) {
    SCOPED_TRACE("request " + std::to_string(request));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->extents(*frame));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, kGivesUpAfter - 0.01);
    EXPECT_LT(waited, kAtMost);
  }
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(waitUntil([&] { return client->extents(*frame).has_value(); }));
  EXPECT_TRUE(readShowing(pid, tree.path("stopping")));
  desktop->terminate(pid);
}

}  // namespace
}  // namespace dapplin
