// The Dolphin source against the real Dolphin on a private desktop, driven as a user would
// with xdotool: the reading matches the folder on disk, its Name column ends where the
// header draws the line, scrolling is reported and followed, navigating hides the labels at
// once and is followed, and a folder expanded in place leaves the view without rows.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/atspi/LibAtspiClient.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/x11/X11Desktop.hpp"
#include "Dapplin/sources/gtk3/LocalFileManagerFiles.hpp"
#include "Dapplin/sources/qt/DolphinSource.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::TempTree;
using testing::VirtualDesktop;

constexpr double kDeadline = 30;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool waitUntil(const std::function<bool()>& condition) {
  return VirtualDesktop::waitUntil(condition, kDeadline, pump);
}

// The rows of the view (the Places panel's left out).
std::vector<FinderRow> viewRows(const std::optional<FinderSnapshot>& snapshot) {
  std::vector<FinderRow> rows;
  if (!snapshot) return rows;
  for (const auto& row : snapshot->rows) {
    if (!row.favoriteTitle) rows.push_back(row);
  }
  return rows;
}

int luminance(const std::string& colour) {
  const auto value = static_cast<unsigned>(std::stoul(colour.substr(1), nullptr, 16));
  return static_cast<int>(
      (299 * (value >> 16) + 587 * ((value >> 8) & 0xff) + 114 * (value & 0xff)) / 1000);
}

TEST(LiveDolphinTest, ReadsTheDetailsViewAndFollowsScrollingAndNavigation) {
  if (!testing::installed("dolphin")) GTEST_SKIP() << "dolphin is not installed";
  VirtualDesktop::Options options;
  options.accessibilityBus = true;
  auto started = VirtualDesktop::start(options);
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_TRUE(started.desktop) << started.error.value_or("");
  VirtualDesktop& desktop = *started.desktop;
  ThreadDispatch dispatch;
  auto client = makeLibAtspiClient(dispatch.mainQueue());
  ASSERT_TRUE(client) << "no accessibility bus";
  auto files = makeLocalFileManagerFiles();
  auto x11 = X11Desktop::open(nullptr, nullptr, [] {});
  ASSERT_TRUE(x11);
  DolphinSource source(*client, x11->windowList(), *files, makeLocalDolphinFiles(),
                       &x11->screenPixels(), dispatch.mainQueue());

  TempTree tree;
  for (int i = 10; i < 70; ++i) {
    tree.folder("live/folder " + std::to_string(i));
    tree.file("live/file " + std::to_string(i) + ".txt", 10);
  }
  tree.folder("live/folder 10/inner");
  // Entries Dolphin hides while hidden files are off: a dotfile, and the names its ".hidden"
  // file lists. The rows come only if the reading counts the entries shown as Dolphin does.
  tree.folder("live/.dot folder");
  tree.folder("live/folder 69 hidden");
  const std::string folder = tree.path("live");
  std::ofstream(folder + "/.hidden") << "folder 69 hidden\nfile 69.txt\n";
  auto window = testing::openFileManager(desktop, testing::kDolphin, folder);
  ASSERT_TRUE(window) << desktop.logOf("dolphin");
  desktop.run({"xdotool", "windowsize", "--sync", window->id, "1000", "700"});
  const auto front = x11->workspace().frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_TRUE(source.serves(*front)) << front->bundleIdentifier.value_or("(none)");

  const auto read = [&] { return source.read(window->pid, Cancellation()); };
  const auto showing = [&](const std::string& path) {
    std::vector<FinderRow> rows;
    waitUntil([&] {
      rows = viewRows(read());
      return !rows.empty() && rows.front().path.rfind(path + "/", 0) == 0 && rows.size() >= 5;
    });
    return rows;
  };

  // The folders from the first on, one under the other, files left out.
  auto rows = showing(folder);
  ASSERT_GE(rows.size(), 5u) << desktop.logOf("dolphin");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(rows[i].name, "folder " + std::to_string(10 + i));
    EXPECT_EQ(rows[i].path, folder + "/" + rows[i].name);
    EXPECT_EQ(rows[i].column, rows[0].column);
    if (i > 0) {
      EXPECT_EQ(rows[i].frame.minY(), rows[i - 1].frame.maxY());
    }
  }
  // The Name column ends where the header, just above the first row, draws its line: the
  // column's last pixel stands out from both sides; the row's end is further right.
  const Rect column = rows[0].column;
  EXPECT_LT(column.maxX(), rows[0].frame.maxX() - 60);
  const auto header = desktop.screenColours(static_cast<int>(column.maxX()) - 2,
                                            static_cast<int>(rows[0].frame.minY()) - 8, 3, 1);
  ASSERT_EQ(header.size(), 3u);
  EXPECT_GE(std::abs(luminance(header[1]) - luminance(header[0])), 8) << header[0] << header[1];
  EXPECT_GE(std::abs(luminance(header[1]) - luminance(header[2])), 8) << header[2] << header[1];

  // A wheel turned over the list is reported, and the next reading shows later rows.
  std::vector<ReadingChange> changes;
  auto observation = source.observe(window->pid, [&](ReadingChange c) { changes.push_back(c); });
  observation->observe(read());
  const int x = static_cast<int>(rows[0].frame.midX());
  const int y = static_cast<int>(rows[2].frame.midY());
  desktop.run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
               "3", "--delay", "30", "5"});
  const auto invalidated = [&] {
    return std::find(changes.begin(), changes.end(), ReadingChange::invalid) != changes.end();
  };
  EXPECT_TRUE(waitUntil([&] { return !changes.empty(); }));
  EXPECT_TRUE(waitUntil([&] {
    const auto now = viewRows(read());
    return !now.empty() && now.front().name != "folder 10";
  }));
  // A scroll (and the hover it brings) keeps the labels until the next reading.
  EXPECT_FALSE(invalidated());

  // Up to the parent folder: the old folder's labels go at once, and the reading shows the
  // folder's own row there.
  observation->observe(read());
  changes.clear();
  desktop.run({"xdotool", "key", "--window", window->id, "alt+Up"});
  EXPECT_TRUE(waitUntil(invalidated));
  EXPECT_TRUE(waitUntil([&] {
    const auto now = viewRows(read());
    return !now.empty() && now.front().path == folder;
  })) << "no reading of "
      << tree.root();

  // The filter bar shown: a filter may hide entries, so no rows until it is closed.
  desktop.run({"xdotool", "key", "--window", window->id, "alt+Left"});
  ASSERT_FALSE(showing(folder).empty());
  desktop.run({"xdotool", "key", "--window", window->id, "ctrl+i"});
  EXPECT_TRUE(waitUntil([&] {
    const auto now = read();
    return now && viewRows(now).empty();
  }));
  desktop.run({"xdotool", "key", "--window", window->id, "Escape"});
  EXPECT_FALSE(showing(folder).empty());

  // The first folder expanded in place: its entry's row would pass for one of the
  // folder's own, so the view gives no rows until it is collapsed again.
  desktop.run({"xdotool", "key", "--window", window->id, "Home", "Right"});
  EXPECT_TRUE(waitUntil([&] {
    const auto now = read();
    return now && viewRows(now).empty();
  }));
  desktop.run({"xdotool", "key", "--window", window->id, "Left"});
  EXPECT_FALSE(showing(folder).empty());
  observation.reset();
}

}  // namespace
}  // namespace dapplin
