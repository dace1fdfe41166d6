// dapplin-demo run as a user runs it, on small generated trees, with its own home, cache
// and configuration folders so that nothing of the machine's user takes part.
#include <cairo.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Dapplin/overlay/Label.hpp"
#include "Dapplin/platform/ByteCountFormatter.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/posix/UserFolders.hpp"
#include "Dapplin/platform/simulated/SimulatedFinder.hpp"
#include "Dapplin/reader/FinderReader.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "Dapplin/sizing/FolderSize.hpp"
#include "Dapplin/sizing/FolderSizeCache.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct Row {
  std::string where;
  std::string name;
  std::string label;
  std::string path;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.where << " | " << row.name << " | " << row.label << " | " << row.path;
}

struct Output {
  int status = -1;
  std::vector<Row> rows;
  std::vector<std::string> notes;  // the lines starting with "# ", without it
  std::string text;                // everything, standard error included

  // The note starting with `start`, without it; fails the test when there is none.
  std::string note(const std::string& start) const {
    for (const auto& line : notes) {
      if (line.rfind(start, 0) == 0) return line.substr(start.size());
    }
    ADD_FAILURE() << "no note \"" << start << "\" in\n" << text;
    return {};
  }
  const Row* row(const std::string& where, const std::string& path) const {
    for (const auto& r : rows) {
      if (r.where == where && r.path == path) return &r;
    }
    return nullptr;
  }
};

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

void takeLine(Output& output, const std::string& line) {
  if (line.rfind("pid:", 0) == 0) return;
  output.text += line + "\n";
  if (line.rfind("# ", 0) == 0) {
    output.notes.push_back(line.substr(2));
    return;
  }
  const auto fields = split(line, '\t');
  if (fields.size() == 4) output.rows.push_back(Row{fields[0], fields[1], fields[2], fields[3]});
}

// A user's world in a temporary folder: a home with some XDG folders, a cache folder and a
// configuration folder, and the folder the window shows.
class DemoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("home/Documents/report.pdf", 120000);
    tree.folder("home/Downloads");
    tree.folder("cache");
    tree.folder("config");
    tree.file("home/Projects/alpha/one.bin", 50000);
    tree.file("home/Projects/alpha/inner/two.bin", 70000);
    tree.file("home/Projects/beta/three.bin", 9000);
    tree.folder("home/Projects/gamma");
    tree.file("home/Projects/Tool.app/Contents/binary", 40000);
    tree.file("home/Projects/.hidden/secret", 1000);
    tree.file("home/Projects/notes.txt", 100);
    tree.folder("home/Projects/very long folder name that leaves no room for a label");
  }

  std::string environment() const {
    return "env HOME='" + tree.path("home") + "' XDG_CACHE_HOME='" + tree.path("cache") +
           "' XDG_CONFIG_HOME='" + tree.path("config") + "' ";
  }

  // Runs `program` with `arguments`; `whileRunning` sees each line of its output as it
  // comes.
  Output run(const std::string& program, const std::string& arguments,
             const std::function<void(const std::string&)>& whileRunning = {}) const {
    // The first line is the program's process id, "pid:N", for tests that signal it.
    const std::string command = environment() + "sh -c 'echo pid:$$; exec \"$0\" \"$@\"' " +
                                DAPPLIN_BIN_DIR + "/" + program + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    Output output;
    std::array<char, 8192> buffer{};
    std::string partial;
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) {
      partial += buffer.data();
      if (partial.empty() || partial.back() != '\n') continue;
      partial.pop_back();
      takeLine(output, partial);
      if (whileRunning) whileRunning(partial);
      partial.clear();
    }
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
  }

  Output demo(const std::string& arguments) const {
    return run("dapplin-demo", folder() + " --timeout 20 --out '" + picture() + "' " + arguments);
  }

  std::string folder() const { return tree.path("home/Projects"); }
  std::string picture() const { return tree.path("demo.png"); }
  std::string cacheFile() const {
    return tree.path("cache/local.dapplin.RedudaZevur/sizes-v1.plist");
  }

  // The label of `path`: its allocated bytes, reckoned apart from the product's walker
  // (every folder of these trees is readable, so every size is whole).
  static std::string measuredLabel(const std::string& path) {
    return ByteCountFormatter().stringFromByteCount(testing::reckonAllocatedBytes(path));
  }

  static bool sized(const Row& row) { return row.label.empty() || row.label[0] != '('; }

  testing::TempTree tree;
};

TEST_F(DemoProgram, LabelsAreTheReckonedSizesAndTheCacheKeepsThem) {
  const Output output = demo("");
  ASSERT_EQ(output.status, 0) << output.text;

  // What is shown: the favourites that exist, the three columns, folders only, no hidden
  // item, nothing of the Locations section.
  const std::string home = tree.path("home");
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& row : output.rows) shown.emplace_back(row.where, row.path);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"sidebar", home},
      {"sidebar", home + "/Documents"},
      {"sidebar", home + "/Downloads"},
      {"column 1", home + "/Documents"},
      {"column 1", home + "/Downloads"},
      {"column 1", home + "/Projects"},
      {"column 2", folder() + "/alpha"},
      {"column 2", folder() + "/beta"},
      {"column 2", folder() + "/gamma"},
      {"column 2", folder() + "/Tool.app"},
      {"column 2", folder() + "/very long folder name that leaves no room for a label"},
      {"column 3", folder() + "/alpha/inner"},
  };
  EXPECT_EQ(shown, expected) << output.text;

  const std::string dump = run("dapplin-cache", "dump").text;
  for (const auto& row : output.rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    if (row.path == folder() + "/Tool.app") {
      EXPECT_EQ(row.label, "(no size)");
    } else if (row.name.starts_with("very long")) {
      EXPECT_EQ(row.label, "(no room)");
    } else {
      EXPECT_EQ(row.label, measuredLabel(row.path));
      EXPECT_THAT(dump, HasSubstr(hex(FolderSizeCache::key(row.path)) + "\t"));
    }
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(cacheFile()));
  EXPECT_THAT(output.note("all labels: "), Not(HasSubstr("not within")));
  EXPECT_EQ(output.note("status menu: "),
            "Pause Folder Sizes | Refresh Folder Sizes | Start at Login | - | Quit Dapplin");
  EXPECT_EQ(output.note("status item: "),
            "folder, \"Dapplin \u00b7 Folder sizes in the file manager\"");
}

TEST_F(DemoProgram, ASecondRunShowsEveryLabelFromTheCacheAtTheFirstReading) {
  const Output first = demo("");
  ASSERT_EQ(first.status, 0) << first.text;
  EXPECT_THAT(first.note("first labels: "), HasSubstr(", 0 from the cache)"));

  const Output second = demo("");
  ASSERT_EQ(second.status, 0) << second.text;
  EXPECT_EQ(second.rows, first.rows);
  std::size_t labels = 0;
  for (const auto& row : second.rows) labels += sized(row) ? 1 : 0;
  const std::string counts = "(" + std::to_string(labels) +
                             (labels == 1 ? " label, " : " labels, ") + std::to_string(labels) +
                             " from the cache)";
  EXPECT_THAT(second.note("first labels: "), HasSubstr(counts)) << second.text;
}

// The demo watches until the change shows (then it is told to end, as an interrupt ends it),
// not for a fixed time in which a busy machine may not get to it.
TEST_F(DemoProgram, WatchingSeesAFileWrittenIntoAVisibleFolder) {
  const std::string beta = folder() + "/beta";
  pid_t pid = 0;
  std::string changed;  // the row beta shows once the file is in, known after it is written
  bool seen = false;
  const Output watched =
      run("dapplin-demo", folder() + " --timeout 20 --watch 120 --out '" + picture() + "'",
          [&](const std::string& line) {
            if (line.rfind("pid:", 0) == 0) pid = std::stoi(line.substr(4));
            if (line.rfind("# watching", 0) == 0) {
              std::ofstream(beta + "/new.bin") << std::string(3000000, 'x');
              changed = "column 2\tbeta\t" + measuredLabel(beta) + "\t" + beta;
            }
            if (!seen && !changed.empty() && line.find(changed) != std::string::npos) {
              seen = true;
              ::kill(pid, SIGTERM);
            }
          });
  ASSERT_EQ(watched.status, 0) << watched.text;
  ASSERT_FALSE(changed.empty()) << "it never said it was watching\n" << watched.text;
  // The table, then the changed rows between "# watching" and "# watched".
  const auto start = watched.text.find("# watching");
  const auto end = watched.text.find("# watched");
  ASSERT_NE(end, std::string::npos) << watched.text;
  const std::string changes = watched.text.substr(start, end - start);
  EXPECT_THAT(changes, HasSubstr(changed + "\n")) << watched.text;
}

// A signal to end, or a hang-up (the terminal gone), ends the run as if its time were up:
// the table, the picture, and the cache with everything measured, the last sizes too.
TEST_F(DemoProgram, AnInterruptedRunEndsAtOnceAndKeepsWhatItMeasured) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    std::filesystem::remove(cacheFile());
    std::filesystem::remove(picture());
    pid_t pid = 0;
    // From the signal on: the start and the first reading before it take what the
    // machine's load makes them take.
    std::chrono::steady_clock::time_point signalled;
    const Output output =
        run("dapplin-demo", folder() + " --timeout 20 --watch 30 --out '" + picture() + "'",
            [&](const std::string& line) {
              if (line.rfind("pid:", 0) == 0) pid = std::stoi(line.substr(4));
              if (line.rfind("# watching", 0) == 0) {
                signalled = std::chrono::steady_clock::now();
                ::kill(pid, signal);
              }
            });
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
    EXPECT_EQ(output.status, 0) << output.text;
    EXPECT_THAT(output.text, HasSubstr("# watched"));
    // The time it did watch, not the time it was asked to.
    EXPECT_LT(std::stod(output.note("watched ")), 10) << output.text;
    EXPECT_TRUE(std::filesystem::is_regular_file(picture()));
    PosixPrivateFolders folders;
    const auto saved = cachefile::read(folders, cacheFile()).value_or(cachefile::Entries{});
    for (const auto& row : output.rows) {
      if (row.where != "column 2" || !sized(row)) continue;
      SCOPED_TRACE(row.path);
      EXPECT_TRUE(saved.contains(FolderSizeCache::key(row.path)));
    }
  }
}

// A signal while the run is still setting up (here held up opening the user's folder list,
// a FIFO that no one writes yet) ends it the same way once the set-up is over, without the
// watching the run was asked for.
TEST_F(DemoProgram, ASignalDuringTheSetUpEndsTheRunWithItsOutput) {
  const std::string list = tree.path("config/user-dirs.dirs");
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  bool signalled = false;
  const auto started = std::chrono::steady_clock::now();
  const Output output =
      run("dapplin-demo", folder() + " --timeout 20 --watch 30 --out '" + picture() + "'",
          [&](const std::string& line) {
            if (line.rfind("pid:", 0) != 0) return;
            const std::string wchan = "/proc/" + line.substr(4) + "/wchan";
            // The deadline only ends a hang; the wait is for the open of the FIFO.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::string waiting;
            while (waiting != "wait_for_partner" && std::chrono::steady_clock::now() < deadline) {
              std::ifstream(wchan) >> waiting;
            }
            if (waiting != "wait_for_partner") return;
            ::kill(std::stoi(line.substr(4)), SIGTERM);
            signalled = true;
            ::close(::open(list.c_str(), O_WRONLY | O_CLOEXEC));  // an empty list: set-up goes on
          });
  ASSERT_TRUE(signalled) << output.text;
  // Not watching for the 30 seconds asked: the signal ended the run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(output.status, 0) << output.text;
  EXPECT_THAT(output.text, HasSubstr("# all labels: "));
  EXPECT_TRUE(std::filesystem::is_regular_file(picture()));
}

// A reader that stops early (`| head -1`) ends the run as Quit does: at once, with status
// 0 and the cache saved, instead of a death by SIGPIPE that saves nothing.
TEST_F(DemoProgram, AClosedOutputEndsTheRunAsQuitDoes) {
  const auto started = std::chrono::steady_clock::now();
  const std::string command = environment() + "bash -c '\"$0\" \"$@\" | head -1; echo " +
                              "status:${PIPESTATUS[0]}' " + DAPPLIN_BIN_DIR + "/dapplin-demo " +
                              folder() + " --timeout 20 --watch 60 --out '" + picture() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string text;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) text += buffer.data();
  pclose(pipe);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(split(text, '\n').size(), 2u) << text;
  EXPECT_THAT(text, HasSubstr("status:0\n"));
  EXPECT_TRUE(std::filesystem::is_regular_file(cacheFile()));
}

// The picture is the window as drawn without labels, with label pixels inside the boxes
// the layout gives the labels and nothing of the overlay anywhere else.
TEST_F(DemoProgram, ThePictureHasTheLabelsWhereTheLayoutPutThem) {
  const Output output = demo("");
  ASSERT_EQ(output.status, 0) << output.text;

  // The same window, read and drawn here.
  testing::ManualDispatch dispatch;
  SimulatedAccessibility ax(dispatch.mainQueue());
  SimulatedWindowList windows;
  SimulatedFavorites favorites;
  SimulatedFinder::Settings settings;
  settings.folder = folder();
  for (const auto& f : userFolders({tree.path("home"), tree.path("config"), std::nullopt, {}})) {
    settings.favorites.push_back({f.title, f.path});
  }
  settings.locations.push_back({"File System", "/"});
  settings.isPackage = isPackage;
  SimulatedFinder finder(ax, windows, favorites, settings);
  const Cancellation never;
  const auto reading = readSnapshot(ReaderServices{ax, windows, favorites}, finder.pid(), never);
  ASSERT_TRUE(reading);

  const Rect window = finder.windowFrame();
  const std::string plain = tree.path("plain.png");
  {
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(window.width), static_cast<int>(window.height));
    cairo_t* cairo = cairo_create(surface);
    cairo_translate(cairo, -window.x, -window.y);
    finder.draw(cairo);
    cairo_destroy(cairo);
    ASSERT_EQ(cairo_surface_write_to_png(surface, plain.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }

  // The boxes of the labels, in window pixels: the panel's box of each label.
  PangoTextEngine engine;
  std::vector<Rect> boxes;
  for (const auto& row : reading->rows) {
    const Row* shown = nullptr;
    for (const auto& r : output.rows) {
      if (r.path == row.path && (r.where == "sidebar") == row.favoriteTitle.has_value()) {
        shown = &r;
      }
    }
    ASSERT_NE(shown, nullptr) << row.path;
    if (!sized(*shown)) continue;
    const auto label =
        layoutLabel(engine, LabelRow{row.name, row.frame, row.column, row.clip, row.favoriteTitle},
                    shown->label);
    ASSERT_TRUE(label) << row.path;
    const double width =
        std::ceil(engine.measure(label->text, labelAttributes(label->fontSize)).width);
    boxes.push_back(
        Rect{label->right - width - 2 - window.x, label->centerY - 12 - window.y, width + 4, 24});
  }
  ASSERT_THAT(boxes, Not(IsEmpty()));

  cairo_surface_t* withLabels = cairo_image_surface_create_from_png(picture().c_str());
  cairo_surface_t* without = cairo_image_surface_create_from_png(plain.c_str());
  ASSERT_EQ(cairo_surface_status(withLabels), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(withLabels), static_cast<int>(window.width));
  ASSERT_EQ(cairo_image_surface_get_height(withLabels), static_cast<int>(window.height));
  const int width = cairo_image_surface_get_width(withLabels);
  const int height = cairo_image_surface_get_height(withLabels);
  const int stride = cairo_image_surface_get_stride(withLabels);
  ASSERT_EQ(stride, cairo_image_surface_get_stride(without));
  const unsigned char* a = cairo_image_surface_get_data(withLabels);
  const unsigned char* b = cairo_image_surface_get_data(without);
  std::vector<int> inked(boxes.size(), 0);
  int strays = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto offset = static_cast<std::size_t>(y * stride + x * 4);
      if (std::equal(a + offset, a + offset + 4, b + offset)) continue;
      bool inside = false;
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect& box = boxes[i];
        if (x >= box.minX() && x < box.maxX() && y >= box.minY() && y < box.maxY()) {
          inside = true;
          ++inked[i];
        }
      }
      if (!inside && ++strays <= 5) ADD_FAILURE() << "overlay pixel at " << x << "," << y;
    }
  }
  EXPECT_EQ(strays, 0);
  EXPECT_THAT(inked, Not(Contains(0))) << "a label box without label pixels";
  cairo_surface_destroy(withLabels);
  cairo_surface_destroy(without);
}

TEST_F(DemoProgram, SelectingAndScrollingGiveANewReading) {
  for (int i = 0; i < 45; ++i) {
    tree.file("home/Projects/many/f" + std::to_string(i) + "/data", 1000u * (i + 1));
  }
  const std::string many = folder() + "/many";
  const Output output = run(
      "dapplin-demo", many + " --timeout 20 --out '" + picture() + "' --select f40 --scroll 20");
  ASSERT_EQ(output.status, 0) << output.text;
  // 45 rows of which 32 fit: the column scrolls by 13 rows at most.
  EXPECT_THAT(output.note("change: "), HasSubstr("selected f40, scrolled 13 rows"));
  std::vector<std::string> names;
  for (const auto& row : output.rows) {
    if (row.where != "column 2") continue;
    names.push_back(row.name);
    EXPECT_EQ(row.label, measuredLabel(row.path)) << row;
  }
  ASSERT_EQ(names.size(), 32u) << output.text;
  EXPECT_EQ(names.front(), "f13");
  EXPECT_EQ(names.back(), "f44");
  // f40 holds only a file, so the last column gives no rows.
  for (const auto& row : output.rows) EXPECT_NE(row.where, "column 3") << row;
}

TEST_F(DemoProgram, NamesThatCouldBreakTheTableAreEscaped) {
  const std::string odd = folder() + "/odd";
  for (const char* name : {"tab\there", "line\nbreak", "escape\x1b[31m"}) {
    tree.file("home/Projects/odd/" + std::string(name) + "/data", 1000);
  }
  const Output output = run("dapplin-demo", "'" + odd + "' --timeout 20 --out '" + picture() + "'");
  ASSERT_EQ(output.status, 0) << output.text;
  std::vector<std::string> names;
  for (const auto& row : output.rows) {
    if (row.where != "column 2") continue;
    names.push_back(row.name);
    EXPECT_EQ(row.path, odd + "/" + row.name) << row;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"escape\\x1b[31m", "line\\nbreak", "tab\\there"}));
  EXPECT_EQ(output.text.find('\x1b'), std::string::npos);
}

TEST_F(DemoProgram, ErrorsAUserCanMeet) {
  tree.folder("out-is-a-folder");
  const struct {
    const char* name;
    std::string arguments;
    std::string message;
    std::size_t lines;
  } cases[] = {
      {"missing folder", tree.path("missing"), "No such file or directory", 1},
      {"not a folder", tree.path("home/Projects/notes.txt"), "not a folder", 1},
      {"no such output folder", folder() + " --out " + tree.path("none/x.png"), "cannot write", 1},
      {"output is a folder", folder() + " --out " + tree.path("out-is-a-folder"), "cannot write",
       1},
      {"no such item", folder() + " --select nothing-here", "has no item named nothing-here", 1},
      {"unknown option", "--frobnicate", "usage: dapplin-demo", 2},
      {"a watch longer than can be waited", folder() + " --watch 1e10", "--watch needs", 1},
      {"a timeout longer than can be waited", folder() + " --timeout 1e300", "--timeout needs", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Output output = run("dapplin-demo", c.arguments);
    EXPECT_EQ(output.status, 2);
    EXPECT_THAT(output.text, HasSubstr(c.message));
    EXPECT_EQ(split(output.text, '\n').size(), c.lines) << output.text;
  }
}

}  // namespace
}  // namespace dapplin
