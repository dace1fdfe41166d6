// dapplin end to end on a private desktop with the real file managers in their list views:
// every visible folder row gets the label of its size as the test reckons it by itself (not
// with the product's walker, which dapplin-measure shares) and files get none, a bookmarked
// folder gets its label in the sidebar, the labels are the only change on screen, they read
// on light, dark and selected rows, they grow with a window scaled by GDK_SCALE or Xft.dpi,
// they follow scrolling, moving, resizing and navigating, clicks pass through them, a file
// written changes one, and quit saves the sizes so that a second run shows every label from
// the cache at its first showing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Dapplin/platform/ByteCountFormatter.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::Box;
using testing::FileManagerProgram;
using testing::OpenWindow;
using testing::PrintedLabels;
using testing::PrintedRow;
using testing::TempTree;
using testing::VirtualDesktop;

const std::string kBin = DAPPLIN_BIN_DIR;
constexpr double kDeadline = 40;
using Table = std::vector<PrintedRow>;

// How the desktop and the file manager are set up beyond the usual.
struct DesktopSetup {
  int screenWidth = 1280;
  int screenHeight = 800;
  // For the file manager: GDK_SCALE, say.
  std::map<std::string, std::string> environment;
  // X resources merged before it starts ("Xft.dpi: 192").
  std::string resources;
  // Folders (below the tree) in its GTK bookmarks, so in its sidebar.
  std::vector<std::string> bookmarks;
};

class DapplinInFileManagersTest : public ::testing::Test {
 protected:
  // The desktop with `fileManager` open on `folder` (below the tree); false when the test
  // was skipped or failed.
  bool open(const FileManagerProgram& fileManager, const std::string& folder,
            const DesktopSetup& setup = {}) {
    if (!testing::installed(fileManager.program)) {
      skip = std::string(fileManager.program) + " is not installed";
      return false;
    }
    VirtualDesktop::Options options;
    options.accessibilityBus = true;
    options.compositor = true;  // the labels as users see them, anti-aliased
    options.width = setup.screenWidth;
    options.height = setup.screenHeight;
    auto started = VirtualDesktop::start(options);
    if (started.skipReason) {
      skip = *started.skipReason;
      return false;
    }
    EXPECT_FALSE(started.error) << *started.error;
    desktop = std::move(started.desktop);
    if (!desktop) return false;
    const auto on = testing::turnAccessibilityOn(*desktop);
    EXPECT_TRUE(on) << on.error();
    if (!prepare(setup)) return false;
    auto opened =
        testing::openFileManager(*desktop, fileManager, tree.path(folder), setup.environment);
    EXPECT_TRUE(opened) << desktop->logOf(fileManager.program);
    if (!opened || !on) return false;
    window = *opened;
    return true;
  }

  // The bookmarks and X resources of `setup`, in place before the file manager starts;
  // false when they could not be.
  bool prepare(const DesktopSetup& setup) {
    if (!setup.bookmarks.empty()) {
      const std::string config = desktop->environment().at("XDG_CONFIG_HOME") + "/gtk-3.0";
      std::filesystem::create_directories(config);
      std::ofstream file(config + "/bookmarks");
      for (const auto& folder : setup.bookmarks) file << "file://" << tree.path(folder) << "\n";
      EXPECT_TRUE(file.flush()) << config;
    }
    if (!setup.resources.empty()) {
      const std::string path = desktop->root() + "/resources";
      std::ofstream(path) << setup.resources << "\n";
      const auto merged = desktop->run({"xrdb", "-merge", path});
      EXPECT_EQ(merged.status, 0) << "xrdb -merge " << setup.resources;
      if (merged.status != 0) return false;
    }
    return true;
  }

  void startDapplin(const std::string& name) {
    dapplinPid = desktop->spawn(name, {kBin + "/dapplin", "--print-labels"});
    log = name;
  }
  PrintedLabels printed() const { return testing::parsePrintedLabels(desktop->logOf(log)); }

  // How many times dapplin has said every row shown has its label.
  std::size_t allLabelsSaid() const {
    const auto notes = printed().notes;
    return static_cast<std::size_t>(
        std::count_if(notes.begin(), notes.end(),
                      [](const std::string& note) { return note.rfind("# all labels", 0) == 0; }));
  }
  // Waits for the `count`-th "# all labels" line.
  bool waitForAllLabels(std::size_t count = 1) {
    return VirtualDesktop::waitUntil([&] { return allLabelsSaid() >= count; }, kDeadline);
  }

  // The labels on screen once the list's show (a late move or resize of a window that has
  // just opened hides them for a moment, and a sidebar label may show before the list's):
  // the last table printed, when a row of the list has its label in it.
  Table shownTable() const {
    Table table;
    VirtualDesktop::waitUntil(
        [&] {
          const auto tables = printed().tables;
          if (tables.empty()) return false;
          const auto& last = tables.back();
          if (std::none_of(last.begin(), last.end(), [](const PrintedRow& row) {
                return row.where != "sidebar" && row.box;
              })) {
            return false;
          }
          table = tables.back();
          return true;
        },
        kDeadline);
    return table;
  }
  // The list's labels by name, sorted, once they are `expected` (or at the deadline).
  std::vector<std::pair<std::string, std::string>> listLabelsOnceThey(
      const std::vector<std::pair<std::string, std::string>>& expected) const {
    std::vector<std::pair<std::string, std::string>> labels;
    VirtualDesktop::waitUntil(
        [&] {
          labels = printed().listLabels();
          std::sort(labels.begin(), labels.end());
          return labels == expected;
        },
        kDeadline);
    return labels;
  }

  // The first table printed after the first `after` tables that `wanted` accepts.
  std::optional<Table> waitForTable(std::size_t after,
                                    const std::function<bool(const Table&)>& wanted) {
    std::optional<Table> found;
    VirtualDesktop::waitUntil(
        [&] {
          const auto tables = printed().tables;
          for (std::size_t i = after; i < tables.size(); ++i) {
            if (wanted(tables[i])) {
              found = tables[i];
              return true;
            }
          }
          return false;
        },
        kDeadline);
    return found;
  }
  std::size_t tablesSoFar() const { return printed().tables.size(); }

  // The label of `folder` (below the tree): its allocated bytes, reckoned apart from the
  // product's walker.
  std::string measured(const std::string& folder) const {
    return ByteCountFormatter().stringFromByteCount(
        testing::reckonAllocatedBytes(tree.path(folder)));
  }

  void quitDapplin() {
    desktop->terminate(dapplinPid);  // as the Quit item does: the cache is saved
    const auto ended = desktop->waitFor(dapplinPid, kDeadline);
    EXPECT_TRUE(ended && ended->status == 0) << desktop->logOf(log);
  }

  void xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(desktop->run(argv).status, 0) << ::testing::PrintToString(argv);
  }
  Box windowBox() const { return Box{window.x, window.y, window.width, window.height}; }
  // The window once it has drawn itself as the active one (GTK draws an inactive window's
  // header in other colours), and stays so.
  std::optional<testing::Screenshot> steadyWindow() const {
    std::optional<testing::Screenshot> shot;
    const bool steady = VirtualDesktop::waitUntil(
        [&] {
          const auto earlier = testing::screenshot(*desktop, windowBox());
          VirtualDesktop::waitUntil([] { return false; }, 0.3);
          shot = testing::screenshot(*desktop, windowBox());
          return earlier && shot && earlier->rgb == shot->rgb;
        },
        kDeadline);
    return steady ? shot : std::nullopt;
  }

  std::string skip;
  TempTree tree;
  std::unique_ptr<VirtualDesktop> desktop;
  OpenWindow window;
  pid_t dapplinPid = 0;
  std::string log;
};

std::vector<Box> boxesOf(const Table& table) {
  std::vector<Box> boxes;
  for (const auto& row : table) {
    if (row.box) boxes.push_back(*row.box);
  }
  return boxes;
}

std::map<std::string, Box> boxesByName(const Table& table) {
  std::map<std::string, Box> boxes;
  for (const auto& row : table) {
    if (row.box && row.where != "sidebar") boxes[row.name] = *row.box;
  }
  return boxes;
}

// How a screenshot of the window differs from one taken before dapplin drew, on the band of
// rows the boxes lie in (20 pixels around them: the status bar's free space may change
// meanwhile): the pixels changed inside each box (2 pixels around it, for anti-aliasing),
// the rows of the screen they span, and a few changed outside every box.
struct Ink {
  std::vector<Box> boxes;
  std::vector<int> pixels;       // per box
  std::vector<int> top, bottom;  // per box, the first and last screen row inked
  std::vector<std::string> strays;
  // Every box is inked, and nothing else changed.
  bool alone() const {
    return !boxes.empty() && strays.empty() &&
           std::all_of(pixels.begin(), pixels.end(), [](int count) { return count > 0; });
  }
  int height(std::size_t box) const { return pixels[box] ? bottom[box] - top[box] + 1 : 0; }
  double middle(std::size_t box) const { return (top[box] + bottom[box] + 1) / 2.0; }
  friend std::ostream& operator<<(std::ostream& out, const Ink& ink) {
    return out << "ink per box " << ::testing::PrintToString(ink.pixels)
               << ", changed outside the boxes at " << ::testing::PrintToString(ink.strays);
  }
};

Ink inkOf(const testing::Screenshot& before, const testing::Screenshot& after,
          const std::vector<Box>& boxes) {
  Ink ink;
  ink.boxes = boxes;
  ink.pixels.assign(boxes.size(), 0);
  ink.top.assign(boxes.size(), std::numeric_limits<int>::max());
  ink.bottom.assign(boxes.size(), std::numeric_limits<int>::min());
  const Box& area = after.area;
  int top = area.y + area.height;
  int bottom = area.y;
  for (const auto& box : boxes) {
    top = std::min(top, box.y - 20);
    bottom = std::max(bottom, box.y + box.height + 20);
  }
  for (int y = std::max(top, area.y); y < std::min(bottom, area.y + area.height); ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      if (before.at(x, y) == after.at(x, y)) continue;
      bool inside = false;
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!boxes[i].contains(x, y, 2)) continue;
        inside = true;
        ++ink.pixels[i];
        ink.top[i] = std::min(ink.top[i], y);
        ink.bottom[i] = std::max(ink.bottom[i], y);
      }
      if (!inside && ink.strays.size() < 5) {
        ink.strays.push_back(std::to_string(x) + "," + std::to_string(y));
      }
    }
  }
  return ink;
}

const PrintedRow* firstListRow(const Table& table) {
  for (const auto& row : table) {
    if (row.where != "sidebar" && row.box) return &row;
  }
  return nullptr;
}

class CoreTest : public DapplinInFileManagersTest,
                 public ::testing::WithParamInterface<const FileManagerProgram*> {
 protected:
  // The file manager on "shown", with the folders alpha and beta, and dapplin showing their
  // labels (`expected`, by name); the mouse out of the way. False when skipped or failed.
  bool showTwoFolders(std::vector<std::pair<std::string, std::string>>& expected) {
    tree.file("shown/alpha/a.bin", 300000);
    tree.file("shown/beta/b.bin", 120000);
    if (!open(*GetParam(), "shown")) return false;
    startDapplin("dapplin");
    if (!waitForAllLabels()) {
      ADD_FAILURE() << desktop->logOf(log);
      return false;
    }
    expected = {{"alpha", measured("shown/alpha")}, {"beta", measured("shown/beta")}};
    const auto shown = listLabelsOnceThey(expected);
    EXPECT_EQ(shown, expected) << desktop->logOf(log);
    xdotool({"mousemove", "0", "0"});
    return shown == expected;
  }
};

TEST_P(CoreTest, LabelsAreMeasuredSizesAreTheOnlyChangeOnScreenAndComeBackFromTheCache) {
  tree.file("shown/alpha/a.bin", 3000000);
  tree.file("shown/beta/deep/b.bin", 120000);
  tree.folder("shown/gamma");
  tree.file("shown/notes.txt", 5000);
  if (!open(*GetParam(), "shown")) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  const auto before = steadyWindow();
  ASSERT_TRUE(before);

  startDapplin("dapplin");
  ASSERT_TRUE(waitForAllLabels()) << desktop->logOf(log);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"alpha", measured("shown/alpha")},
      {"beta", measured("shown/beta")},
      {"gamma", measured("shown/gamma")}};  // notes.txt is a file: no row, no label
  EXPECT_EQ(listLabelsOnceThey(expected), expected) << desktop->logOf(log);

  // Only pixels inside the label boxes differ from the screen without dapplin, and every
  // box has ink. Compared until the screen agrees, as labels may be laid out again meanwhile.
  ASSERT_FALSE(boxesOf(shownTable()).empty());
  Ink ink;
  const bool agreed = VirtualDesktop::waitUntil(
      [&] {
        const auto after = testing::screenshot(*desktop, windowBox());
        const auto tables = printed().tables;
        if (!after || tables.back().empty()) return false;
        ink = inkOf(*before, *after, boxesOf(tables.back()));  // as the labels stand now
        return ink.alone();
      },
      kDeadline);
  EXPECT_TRUE(agreed) << ink;

  // Quit saves every size shown; the next run's first showing already has every label.
  // (How many of those the first line counts "from the cache" depends on whether the
  // quick re-measurement of such small folders ends before the overlay first shows.)
  quitDapplin();
  const std::string cached = desktop->run({kBin + "/dapplin-cache", "dump"}).output;
  for (const char* folder : {"shown/alpha", "shown/beta", "shown/gamma"}) {
    std::string key = desktop->run({kBin + "/dapplin-cache", "key", tree.path(folder)}).output;
    key = key.substr(0, key.find('\n'));
    EXPECT_NE(cached.find(key + "\t"), std::string::npos) << folder << "\n" << cached;
  }
  startDapplin("again");
  ASSERT_TRUE(waitForAllLabels()) << desktop->logOf(log);
  EXPECT_EQ(listLabelsOnceThey(expected), expected) << desktop->logOf(log);
  const auto tables = printed().tables;
  const auto shownFirst =
      std::find_if(tables.begin(), tables.end(), [](const Table& table) { return !table.empty(); });
  ASSERT_NE(shownFirst, tables.end());
  std::size_t withLabels = 0;
  for (const auto& row : *shownFirst) {
    if (row.where != "sidebar" && row.box) ++withLabels;
  }
  EXPECT_EQ(withLabels, expected.size()) << desktop->logOf(log);
  quitDapplin();
}

// A bookmarked folder gets its label in the sidebar, beside its name: drawn on screen inside
// the box dapplin reports, as the list's are, and nothing else on the rows changes.
TEST_P(CoreTest, ABookmarkedFolderGetsItsSidebarLabelDrawnInsideItsBox) {
  tree.file("shown/alpha/a.bin", 3000000);
  // A short size: Caja's narrow sidebar leaves "700 KB" no room beside "kept".
  tree.file("kept/k.bin", 3000);
  DesktopSetup setup;
  setup.bookmarks = {"kept"};
  if (!open(*GetParam(), "shown", setup)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  const auto before = steadyWindow();
  ASSERT_TRUE(before);
  startDapplin("dapplin");
  ASSERT_TRUE(waitForAllLabels()) << desktop->logOf(log);
  const std::string kept = tree.path("kept");
  const std::string expected = measured("kept");
  const auto sidebarRow = [&](const Table& table) -> const PrintedRow* {
    for (const auto& row : table) {
      if (row.where == "sidebar" && row.path == kept) return &row;
    }
    return nullptr;
  };
  const auto labelled = waitForTable(0, [&](const Table& table) {
    const PrintedRow* row = sidebarRow(table);
    return row && row->box && row->label == expected;
  });
  ASSERT_TRUE(labelled) << expected << "\n" << desktop->logOf(log);

  Ink ink;
  const bool drawn = VirtualDesktop::waitUntil(
      [&] {
        const auto after = testing::screenshot(*desktop, windowBox());
        const auto tables = printed().tables;
        if (!after || tables.empty()) return false;
        const PrintedRow* row = sidebarRow(tables.back());
        if (!row || !row->box) return false;
        ink = inkOf(*before, *after, boxesOf(tables.back()));
        return ink.alone();
      },
      kDeadline);
  EXPECT_TRUE(drawn) << ink << "\n" << desktop->logOf(log);
  quitDapplin();
}

INSTANTIATE_TEST_SUITE_P(FileManagers, CoreTest,
                         ::testing::Values(&testing::kThunar, &testing::kCaja, &testing::kNemo),
                         [](const auto& info) { return std::string(info.param->windowClass); });

// The list's labels of one table, by name, sorted (files and rows without room left out).
std::vector<std::pair<std::string, std::string>> listLabelsOf(const Table& table) {
  std::vector<std::pair<std::string, std::string>> labels;
  for (const auto& row : table) {
    if (row.where != "sidebar" && row.box) labels.emplace_back(row.name, row.label);
  }
  std::sort(labels.begin(), labels.end());
  return labels;
}

// Places, views and tabs that show other rows or none (Trash, the icon view, another tab on
// the home folder) take the labels away; coming back to the list brings them back with no
// click and no wheel turn, only the keys that went there and back.
TEST_P(CoreTest, LabelsComeBackWithNoInputAfterTrashAnIconViewAndAnotherTab) {
  std::vector<std::pair<std::string, std::string>> expected;
  if (!showTwoFolders(expected)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }

  // The window's title names the folder shown (in any case: Nemo says "Home" for the home
  // folder). A place reached is waited for, so that a key typed before the location entry
  // took it does not pass for a fault of dapplin's.
  const auto titled = [&](const std::string& part, double deadline = kDeadline,
                          bool required = true) {
    std::string title;
    const bool reached = VirtualDesktop::waitUntil(
        [&] {
          title = desktop->run({"xdotool", "getwindowname", window.id}).output;
          std::string lower = title;
          std::transform(lower.begin(), lower.end(), lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
          return lower.find(part) != std::string::npos;
        },
        deadline);
    if (required) {
      EXPECT_TRUE(reached) << "the window is titled " << title << ", not " << part;
    }
    return reached;
  };
  const auto go = [&](const std::string& location, const std::string& title) {
    xdotool({"key", "ctrl+l"});
    VirtualDesktop::waitUntil([] { return false; }, 0.3);  // the entry takes the keys
    xdotool({"type", "--delay", "20", location});
    xdotool({"key", "Return"});
    titled(title);
  };
  struct Step {
    const char* name;
    std::function<void()> away;
    std::function<void()> back;
  };
  const std::vector<Step> steps = {
      {"Trash", [&] { go("trash:///", "trash"); }, [&] { go(tree.path("shown"), "shown"); }},
      {"icon view",
       [&] {
         xdotool({"key", "ctrl+1"});
       },
       [&] {
         // Caja now and then leaves the first key after a view switch unanswered (its
         // readings find the icon view for seconds after): a second press is harmless.
         xdotool({"key", "ctrl+2"});
         VirtualDesktop::waitUntil([] { return false; }, 1.5);
         xdotool({"key", "ctrl+2"});
       }},
      {"another tab",
       [&] {
         xdotool({"key", "ctrl+t"});
         // A new tab on a busy machine may not take keys for a while: the key is pressed
         // again until the tab shows the home folder.
         bool home = false;
         for (int press = 0; press < 5 && !home; ++press) {
           xdotool({"key", "alt+Home"});
           home = titled("home", 3, false);
         }
         EXPECT_TRUE(home) << "the new tab never showed the home folder";
       },
       [&] {
         xdotool({"key", "ctrl+Page_Up"});
         titled("shown");
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::size_t after = tablesSoFar();
    step.away();
    const auto gone =
        waitForTable(after, [](const Table& table) { return listLabelsOf(table).empty(); });
    ASSERT_TRUE(gone) << desktop->logOf(log);
    after = tablesSoFar();
    step.back();
    EXPECT_TRUE(waitForTable(after, [&](const Table& table) {
      return listLabelsOf(table) == expected;
    })) << desktop->logOf(log);
  }
  quitDapplin();
}

// The CPU time a process has used so far, in seconds (user and system, from /proc).
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A file growing in the folder shown (a download: written to five times a second) changes
// the window's status bar, and file managers lay the window out again each time; the labels
// of the folders beside it stay on screen all along.
TEST_P(CoreTest, LabelsStayWhileAFileInTheFolderShownGrows) {
  tree.file("shown/download.bin", 1000);
  std::vector<std::pair<std::string, std::string>> expected;
  if (!showTwoFolders(expected)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }

  constexpr int kSamples = 100;
  const double cpuBefore = cpuSeconds(dapplinPid);
  int visible = 0;
  int changes = 0;
  bool wasVisible = true;
  const std::string chunk(100000, 'x');
  for (int i = 0; i < kSamples; ++i) {
    std::ofstream(tree.path("shown/download.bin"), std::ios::app) << chunk;
    VirtualDesktop::waitUntil([] { return false; }, 0.2);
    const auto tables = printed().tables;
    const bool shown = !tables.empty() && listLabelsOf(tables.back()) == expected;
    visible += shown ? 1 : 0;
    changes += shown != wasVisible ? 1 : 0;
    wasVisible = shown;
  }
  const double cpu = cpuSeconds(dapplinPid) - cpuBefore;
  RecordProperty("visibleSamples", visible);
  RecordProperty("onOffChanges", changes);
  RecordProperty("cpuMilliseconds", static_cast<int>(cpu * 1000));
  std::printf("%s: labels visible in %d of %d samples, %d on/off changes, %.2f s of CPU\n",
              GetParam()->windowClass, visible, kSamples, changes, cpu);
  EXPECT_GE(visible, 98) << changes << " changes\n" << desktop->logOf(log);
  quitDapplin();
}

// A window scaled by its toolkit (GDK_SCALE=2) or with text at 192 dpi shows its rows twice
// as large: the labels grow with them, on screen. At GDK_SCALE=2 every box is where the
// unscaled window has it, twice as far from the window's corner and twice as large; at 192
// dpi, where rows grow by less than their text, the text of the label still grows twice.
// Each label's ink lies inside its box, centred on it, and nothing else changes.
TEST_F(DapplinInFileManagersTest, LabelsGrowWithTheWindowsScaleAndItsText) {
  tree.file("shown/alpha/a.bin", 3000000);
  tree.file("shown/beta/b.bin", 120000);
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string resources;
    int scale;
    bool sameLayout;  // the unscaled window's boxes, scaled
  };
  const Case cases[] = {
      {"scale 1 at 96 dpi", {}, "", 1, true},
      {"GDK_SCALE=2", {{"GDK_SCALE", "2"}}, "", 2, true},
      {"Xft.dpi 192", {}, "Xft.dpi: 192", 2, false},
  };
  // At scale 1: each box by name, from the window's corner, and the height of its ink.
  std::map<std::string, Box> unscaledBoxes;
  std::map<std::string, int> unscaledInk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.reset();  // one desktop at a time
    DesktopSetup setup;
    setup.screenWidth = 2200;  // the 1000x640 window at twice its size
    setup.screenHeight = 1440;
    setup.environment = c.environment;
    setup.resources = c.resources;
    if (!open(testing::kThunar, "shown", setup)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
    const auto before = steadyWindow();
    ASSERT_TRUE(before);
    startDapplin("dapplin");
    ASSERT_TRUE(waitForAllLabels()) << desktop->logOf(log);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"alpha", measured("shown/alpha")}, {"beta", measured("shown/beta")}};
    ASSERT_EQ(listLabelsOnceThey(expected), expected) << desktop->logOf(log);

    Ink ink;
    std::map<std::string, Box> boxes;
    const bool drawn = VirtualDesktop::waitUntil(
        [&] {
          const auto after = testing::screenshot(*desktop, windowBox());
          const auto tables = printed().tables;
          if (!after || tables.empty()) return false;
          boxes = boxesByName(tables.back());
          if (boxes.size() != expected.size()) return false;
          ink = inkOf(*before, *after, boxesOf(tables.back()));  // the sidebar's too
          return ink.alone();
        },
        kDeadline);
    ASSERT_TRUE(drawn) << ink << "\n" << desktop->logOf(log);
    for (const auto& [name, box] : boxes) {
      SCOPED_TRACE(name);
      const auto i = static_cast<std::size_t>(std::find(ink.boxes.begin(), ink.boxes.end(), box) -
                                              ink.boxes.begin());
      const Box relative{box.x - window.x, box.y - window.y, box.width, box.height};
      const int inkHeight = ink.height(i);
      std::printf("%s, %s: box %d,%d %dx%d, ink %d pixels high\n", c.what, name.c_str(), relative.x,
                  relative.y, relative.width, relative.height, inkHeight);
      EXPECT_NEAR(ink.middle(i), box.y + box.height / 2.0, 1.5 * c.scale);
      if (c.scale == 1) {
        unscaledBoxes[name] = relative;
        unscaledInk[name] = inkHeight;
      } else {
        // The box printed is the text's, its height the font's.
        EXPECT_NEAR(box.height, 2 * unscaledBoxes[name].height, 1);
        EXPECT_GE(inkHeight, 1.75 * unscaledInk[name]);
        EXPECT_LE(inkHeight, 2.25 * unscaledInk[name]);
      }
      if (c.scale != 1 && c.sameLayout) {
        const Box& unscaled = unscaledBoxes[name];
        EXPECT_NEAR(relative.x + relative.width, 2 * (unscaled.x + unscaled.width), 2);
        EXPECT_NEAR(relative.y, 2 * unscaled.y, 2);
        EXPECT_NEAR(relative.width, 2 * unscaled.width, 3);
      }
    }
    quitDapplin();
  }
}

// The contrast ratio of two colours (0xRRGGBB) as it is usually defined for text: the
// lighter's relative luminance over the darker's, each plus 0.05.
double contrastOf(std::uint32_t a, std::uint32_t b) {
  const auto luminance = [](std::uint32_t colour) {
    const auto linear = [](std::uint32_t level) {
      const double c = level / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear((colour >> 16) & 0xFF) + 0.7152 * linear((colour >> 8) & 0xFF) +
           0.0722 * linear(colour & 0xFF);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A label in Thunar reads on its light theme's rows, on Adwaita-dark's and on a selected row:
// on a screenshot, the ink that stands out most from the row (the colour most pixels of the
// label's box have) does so at least nine tenths as much as on the light theme's row.
TEST_F(DapplinInFileManagersTest, LabelsReadOnLightDarkAndSelectedRows) {
  tree.file("shown/alpha/a.bin", 3000000);
  tree.file("shown/beta/b.bin", 120000);
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    bool selected;
  };
  const Case cases[] = {
      {"Adwaita", {}, false},
      {"Adwaita-dark", {{"GTK_THEME", "Adwaita:dark"}}, false},
      {"a selected row", {}, true},
  };
  double light = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.reset();  // one desktop at a time
    DesktopSetup setup;
    setup.environment = c.environment;
    if (!open(testing::kThunar, "shown", setup)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
    startDapplin("dapplin");
    ASSERT_TRUE(waitForAllLabels()) << desktop->logOf(log);
    const auto boxes = boxesByName(shownTable());
    ASSERT_TRUE(boxes.count("alpha")) << desktop->logOf(log);
    const Box label = boxes.at("alpha");
    if (c.selected) {
      // A click beside the label selects its row.
      xdotool({"mousemove", std::to_string(label.x - 20),
               std::to_string(label.y + label.height / 2), "click", "1"});
      xdotool({"mousemove", "0", "0"});
    }
    const Box area{label.x - 2, label.y - 2, label.width + 4, label.height + 4};
    std::uint32_t row = 0;
    double contrast = 1;
    const bool reads = VirtualDesktop::waitUntil(
        [&] {
          const auto shot = testing::screenshot(*desktop, area);
          if (!shot) return false;
          std::map<std::uint32_t, int> counts;
          for (int y = area.y; y < area.y + area.height; ++y) {
            for (int x = area.x; x < area.x + area.width; ++x) ++counts[shot->at(x, y)];
          }
          row = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                  return a.second < b.second;
                })->first;
          contrast = 1;
          for (const auto& [colour, count] : counts) {
            contrast = std::max(contrast, contrastOf(colour, row));
          }
          // The selection drawn, for the selected row: its colour is no light theme's white.
          if (c.selected && contrastOf(row, 0xFFFFFF) < 1.5) return false;
          return contrast >= (light > 0 ? 0.9 * light : 2.5);
        },
        kDeadline);
    std::printf("%s: row #%06X, label %.2f:1\n", c.what, row, contrast);
    RecordProperty(c.what, std::to_string(contrast));
    EXPECT_TRUE(reads) << "row #" << std::hex << row << std::dec << ", " << contrast << ":1";
    if (light == 0) light = contrast;
    quitDapplin();
  }
}

TEST_F(DapplinInFileManagersTest, LabelsFollowScrollingMovingResizingAndNavigating) {
  for (int i = 10; i < 70; ++i) {
    const std::string folder = "list/folder " + std::to_string(i);
    tree.file(folder + "/inner/data.bin", static_cast<std::size_t>(i) * 10000);
  }
  if (!open(testing::kThunar, "list")) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  startDapplin("dapplin");
  ASSERT_TRUE(waitForAllLabels()) << desktop->logOf(log);
  Table shown = shownTable();
  ASSERT_TRUE(firstListRow(shown));

  // The wheel: hidden while it turns, then labels for the rows scrolled to.
  std::size_t after = tablesSoFar();
  const std::size_t settledBefore = allLabelsSaid();
  xdotool({"mousemove", std::to_string(window.x + window.width / 2),
           std::to_string(window.y + window.height / 2), "click", "--repeat", "3", "--delay", "30",
           "5"});
  EXPECT_TRUE(waitForTable(after, [](const Table& table) { return table.empty(); }))
      << "not hidden while the wheel turned";
  const std::string firstBefore = firstListRow(shown)->name;
  auto next = waitForTable(after, [&](const Table& table) {
    const PrintedRow* first = firstListRow(table);
    return first && first->name != firstBefore;
  });
  ASSERT_TRUE(next) << desktop->logOf(log);
  // Until the list has stopped and every row shown has its label (not said while hidden).
  ASSERT_TRUE(waitForAllLabels(settledBefore + 1)) << desktop->logOf(log);
  shown = shownTable();

  // Moved: the same labels, moved as far as the window.
  after = tablesSoFar();
  const OpenWindow old = window;
  xdotool({"mousemove", "0", "0"});
  xdotool({"windowmove", "--sync", window.id, "140", "90"});
  ASSERT_TRUE(testing::updateGeometry(*desktop, window));
  const int dx = window.x - old.x;
  const int dy = window.y - old.y;
  ASSERT_TRUE(dx != 0 || dy != 0);
  const auto oldBoxes = boxesByName(shown);
  next = waitForTable(after, [&](const Table& table) {
    // Every label shown before, moved; a row measured meanwhile may have one more.
    const auto boxes = boxesByName(table);
    return !oldBoxes.empty() && std::all_of(oldBoxes.begin(), oldBoxes.end(), [&](const auto& was) {
      const auto now = boxes.find(was.first);
      return now != boxes.end() && now->second.x == was.second.x + dx &&
             now->second.y == was.second.y + dy;
    });
  });
  EXPECT_TRUE(next) << "moved by " << dx << "," << dy << "\n" << desktop->logOf(log);
  if (next) shown = *next;

  // Resized: hidden, then labels again, all inside the new window.
  after = tablesSoFar();
  xdotool({"windowsize", "--sync", window.id, "900", "560"});
  ASSERT_TRUE(testing::updateGeometry(*desktop, window));
  EXPECT_TRUE(waitForTable(after, [&](const Table& table) {
    const auto boxes = boxesOf(table);
    return !boxes.empty() && std::all_of(boxes.begin(), boxes.end(), [&](const Box& box) {
      return windowBox().contains(box.x, box.y, 0) &&
             windowBox().contains(box.x + box.width - 1, box.y + box.height - 1, 0);
    });
  })) << desktop->logOf(log);

  // Into a folder by a double click on its row: the labels of its own folders.
  const auto current = shownTable();
  const PrintedRow* target = firstListRow(current);
  ASSERT_TRUE(target);
  const std::string into = target->path;
  after = tablesSoFar();
  xdotool({"mousemove", std::to_string(target->box->x - 5),
           std::to_string(target->box->y + target->box->height / 2), "click", "--repeat", "2",
           "--delay", "80", "1"});
  EXPECT_TRUE(waitForTable(after,
                           [&](const Table& table) {
                             const PrintedRow* first = firstListRow(table);
                             return first && first->path == into + "/inner";
                           }))
      << into << "\n"
      << desktop->logOf(log);
  quitDapplin();
}

// At the size the file managers open at, long names leave no row of the list room for a
// label and, with the side pane hidden, nothing is drawn at all: the table still tells each
// row, "(no room)".
TEST_F(DapplinInFileManagersTest, RowsWithoutRoomAreStillPrinted) {
  for (int i = 10; i < 15; ++i) {
    tree.folder("narrow/a folder whose name takes the whole of the column " + std::to_string(i));
  }
  if (!open(testing::kThunar, "narrow")) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  xdotool({"windowsize", "--sync", window.id, "640", "480"});
  ASSERT_TRUE(testing::updateGeometry(*desktop, window));
  xdotool({"key", "F9"});  // the side pane
  startDapplin("dapplin");
  EXPECT_TRUE(waitForTable(0, [](const Table& table) {
    std::size_t rows = 0;
    for (const auto& row : table) {
      if (row.where == "sidebar") continue;
      if (row.label != "(no room)" || row.box) return false;
      ++rows;
    }
    return rows == 5 && std::none_of(table.begin(), table.end(),
                                     [](const PrintedRow& row) { return row.box.has_value(); });
  })) << desktop->logOf(log);
  quitDapplin();
}

TEST_F(DapplinInFileManagersTest, AClickOnALabelReachesTheRowAndAFileWrittenChangesIt) {
  tree.file("shown/alpha/a.bin", 3000000);
  tree.file("shown/beta/b.bin", 20000);
  if (!open(testing::kThunar, "shown")) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  startDapplin("dapplin");
  ASSERT_TRUE(waitForAllLabels()) << desktop->logOf(log);
  const auto boxes = boxesByName(shownTable());
  ASSERT_TRUE(boxes.count("beta")) << desktop->logOf(log);

  // The overlay lets the click through: the row under the label is selected.
  const Box label = boxes.at("beta");
  const int beside = label.x - 20;
  const int middle = label.y + label.height / 2;
  const Box spot{beside, middle, 1, 1};
  const auto unselected = testing::screenshot(*desktop, spot);
  ASSERT_TRUE(unselected);
  xdotool({"mousemove", std::to_string(label.x + label.width / 2), std::to_string(middle), "click",
           "1"});
  xdotool({"mousemove", "0", "0"});
  EXPECT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        const auto now = testing::screenshot(*desktop, spot);
        return now && now->at(beside, middle) != unselected->at(beside, middle);
      },
      kDeadline))
      << "the row under the label was not selected";

  // A file written into a folder on screen: its label follows.
  const std::size_t after = tablesSoFar();
  tree.file("shown/alpha/more.bin", 5000000);
  const std::string grown = measured("shown/alpha");
  EXPECT_TRUE(waitForTable(after,
                           [&](const Table& table) {
                             return std::any_of(table.begin(), table.end(),
                                                [&](const PrintedRow& row) {
                                                  return row.name == "alpha" && row.label == grown;
                                                });
                           }))
      << grown << "\n"
      << desktop->logOf(log);
  quitDapplin();
}

}  // namespace
}  // namespace dapplin
