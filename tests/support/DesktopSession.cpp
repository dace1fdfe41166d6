/*
 * Runs real file managers on a virtual desktop and reads back what is on the screen.
 * openFileManager applies a program's settings, starts it, waits for its window and puts it near
 * 40,40, with updateGeometry reading the position. parsePrintedLabels turns printed text into
 * tables and notes, which listLabels and said then query. screenshot captures an area and at()
 * looks up its pixels by screen coordinates, so boxes and pixels share one coordinate system.
 */
#include "tests/support/DesktopSession.hpp"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace dapplin::testing {
namespace {

// The limit of each waitUntil call, so finding the window and placing it under Wayland each get
// the full time.
constexpr double kDeadline = 30;

// The file managers read their settings from dconf; the desktop's default keeps them in
// memory, where the commands below could not reach them. Qt joins the accessibility bus
// only when it runs before the application starts, or with the variable.
const std::map<std::string, std::string> kSettings{{"GSETTINGS_BACKEND", "dconf"},
                                                   {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};

// The variable is set through env for this one command, so the value is written to dconf, where
// the file managers look.
std::vector<std::string> gsettings(const char* schema, const char* key, const char* value) {
  return {"env", "GSETTINGS_BACKEND=dconf", "gsettings", "set", schema, key, value};
}

// Splits at tabs and keeps empty fields. getline yields nothing after a final tab, so that field
// is added by hand: "a", tab, "b", tab gives "a", "b" and "". An empty line gives no fields.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

// The settings of the demo and the recording tool, from the one table they all read.
std::vector<std::vector<std::string>> settingsOf(const char* program) {
  return {{DAPPLIN_SOURCE_DIR "/tools/file-manager-settings", program}};
}

}  // namespace

const FileManagerProgram kThunar{"thunar", "Thunar", settingsOf("thunar"), {}};
const FileManagerProgram kCaja{"caja", "Caja", settingsOf("caja"), {"--no-desktop"}};
const FileManagerProgram kNemo{"nemo", "Nemo", settingsOf("nemo"), {}};
const FileManagerProgram kDolphin{"dolphin", "dolphin", settingsOf("dolphin"), {}};

bool installed(const std::string& program) {
  // PATH is not consulted: a program in another folder counts as not installed.
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/"}) {
    if (::access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

Result<void, std::string> turnAccessibilityOn(VirtualDesktop& desktop) {
  const std::vector<std::vector<std::string>> commands{
      gsettings("org.gnome.desktop.interface", "toolkit-accessibility", "true"),
      {"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
       "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
       "<true>"}};
  // Stops at the first command that fails; what an earlier one changed stays changed.
  for (const auto& command : commands) {
    if (desktop.run(command).status != 0) return "could not run " + command[2];
  }
  return {};
}

bool updateGeometry(VirtualDesktop& desktop, OpenWindow& window) {
  // xwininfo's absolute corner is the client area's; xdotool's counts the frame twice.
  const auto info = desktop.run({"xwininfo", "-id", window.id});
  if (info.status != 0) return false;
  // Counts the four values as they are met, in whatever order the lines come. The space that
  // starts each pattern skips the indentation, so "  Width: 1000" sets width to 1000 and adds one.
  int found = 0;
  std::istringstream lines(info.output);
  for (std::string line; std::getline(lines, line);) {
    const char* text = line.c_str();
    found += std::sscanf(text, " Absolute upper-left X: %d", &window.x) == 1;
    found += std::sscanf(text, " Absolute upper-left Y: %d", &window.y) == 1;
    found += std::sscanf(text, " Width: %d", &window.width) == 1;
    found += std::sscanf(text, " Height: %d", &window.height) == 1;
  }
  // On false, some fields of `window` may already hold new values, so the caller must not use them
  // as a whole position.
  return found == 4;
}

std::optional<OpenWindow> openFileManager(VirtualDesktop& desktop,
                                          const FileManagerProgram& fileManager,
                                          const std::string& folder,
                                          const std::map<std::string, std::string>& environment) {
  // The settings must be in place before the program starts, since they choose the view and size
  // of its first window. If one fails, nothing is started.
  for (const auto& command : fileManager.settings) {
    if (desktop.run(command).status != 0) return std::nullopt;
  }
  std::vector<std::string> argv{fileManager.program};
  argv.insert(argv.end(), fileManager.arguments.begin(), fileManager.arguments.end());
  argv.push_back(folder);
  OpenWindow window;
  std::map<std::string, std::string> variables = environment;
  // insert leaves existing keys alone, so a variable given by the caller wins over the one in
  // kSettings.
  variables.insert(kSettings.begin(), kSettings.end());
  window.pid = desktop.spawn(fileManager.program, argv, variables);
  const std::vector<std::string> search{"xdotool", "search", "--onlyvisible", "--pid",
                                        std::to_string(window.pid)};
  if (!VirtualDesktop::waitUntil(
          [&] {
            // The search prints one window id per line and nothing until a window is visible. Only
            // the first line is kept: "123", newline, "456" gives "123". Without a newline, find
            // returns npos and substr keeps the whole text.
            window.id = desktop.run(search).output;
            window.id = window.id.substr(0, window.id.find('\n'));
            return !window.id.empty();
          },
          kDeadline)) {
    return std::nullopt;
  }
  const std::string move = "[pid=" + std::to_string(window.pid) + "] move position 40 40";
  if (!desktop.wayland()) desktop.run({"xdotool", "windowmove", "--sync", window.id, "40", "40"});
  desktop.run({"xdotool", "windowactivate", "--sync", window.id});
  // Puts the pointer in the screen's corner, outside a window placed at 40,40, so nothing in it is
  // drawn as hovered.
  desktop.run({"xdotool", "mousemove", "0", "0"});
  if (desktop.wayland()) {
    // Sway places a floating X window itself, whatever the window asks for, and centres it
    // again when it changes its own size (as a file manager does once, to the size it
    // keeps): it is moved until it stays. Its client area lies inside sway's border.
    const bool moved = VirtualDesktop::waitUntil(
        [&] {
          // The range from 40 to 48 leaves room for the border: a client area at 42,42 is
          // accepted, one at 300,200 is moved again and checked on the next try. The accepted
          // geometry is the one returned, as each check writes it to `window`.
          if (updateGeometry(desktop, window) && window.x >= 40 && window.x <= 48 &&
              window.y >= 40 && window.y <= 48) {
            return true;
          }
          desktop.run({"swaymsg", move});
          return false;
        },
        kDeadline);
    return moved ? std::optional(window) : std::nullopt;
  }
  // Here the position is only read, not checked, so callers should use the returned x and y rather
  // than assume 40,40.
  if (!updateGeometry(desktop, window)) return std::nullopt;
  return window;
}

std::vector<std::pair<std::string, std::string>> PrintedLabels::listLabels() const {
  std::vector<std::pair<std::string, std::string>> labels;
  // back() needs at least one table. A last table without rows also gives an empty list.
  if (tables.empty()) return labels;
  for (const auto& row : tables.back()) {
    if (row.where != "sidebar") labels.emplace_back(row.name, row.label);
  }
  return labels;
}

bool PrintedLabels::said(const std::string& start) const {
  for (const auto& note : notes) {
    // Matches at the beginning of the note only. Notes keep their leading "# ", so `start` has to
    // include it.
    if (note.rfind(start, 0) == 0) return true;
  }
  return false;
}

PrintedLabels parsePrintedLabels(const std::string& output) {
  PrintedLabels printed;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Must be tested before the general "# " case, which would match this line too and file it as
    // a note instead of starting a table.
    if (line == "# labels") {
      printed.tables.emplace_back();
      continue;
    }
    if (line.rfind("# ", 0) == 0) {
      printed.notes.push_back(line);
      continue;
    }
    const auto parts = fields(line);
    // Drops rows that come before the first "# labels", which have no table to go to, and lines
    // without exactly five fields.
    if (printed.tables.empty() || parts.size() != 5) continue;
    PrintedRow row{parts[0], parts[1], parts[2], parts[3], std::nullopt};
    Box box;
    // "10,20 30x40" gives x 10, y 20, width 30 and height 40. With other text the row is kept but
    // has no box.
    if (std::sscanf(parts[4].c_str(), "%d,%d %dx%d", &box.x, &box.y, &box.width, &box.height) ==
        4) {
      row.box = box;
    }
    printed.tables.back().push_back(std::move(row));
  }
  return printed;
}

std::uint32_t Screenshot::at(int x, int y) const {
  // Rows are stored top to bottom, three bytes a pixel. For an area at 100,50 that is 10 wide, the
  // point 102,51 is at (1 * 10 + 2) * 3 = 36. There is no range check: the point must lie inside
  // `area`.
  const std::size_t i =
      (static_cast<std::size_t>(y - area.y) * static_cast<std::size_t>(area.width) +
       static_cast<std::size_t>(x - area.x)) *
      3;
  return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

std::optional<Screenshot> screenshot(const VirtualDesktop& desktop, const Box& area) {
  if (desktop.wayland()) {
    // XWayland's root window shows nothing: the compositor's output is what users see.
    const auto shot =
        desktop.run({"grim", "-g",
                     std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                         std::to_string(area.width) + "x" + std::to_string(area.height),
                     "-t", "ppm", "-"});
    // A binary portable pixmap: "P6", width, height, the largest value, one space, pixels.
    std::istringstream header(shot.output);
    std::string magic;
    int width = 0, height = 0, largest = 0;
    header >> magic >> width >> height >> largest;
    // tellg stands just after the digits of the largest value, and one more byte separates them
    // from the pixels. In "P6 2 1 255 " the digits end at 10, so the pixels start at 11.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    const std::size_t size =
        static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 3;
    // A largest value of 255 means one byte per colour. The exact size check refuses cut or
    // overlong output, so at() can rely on three bytes for each pixel of `area`.
    if (shot.status != 0 || magic != "P6" || width != area.width || height != area.height ||
        largest != 255 || shot.output.size() != start + size) {
      return std::nullopt;
    }
    return Screenshot{area,
                      std::vector<std::uint8_t>(shot.output.begin() + start, shot.output.end())};
  }
  const auto shot = desktop.run({"import", "-window", "root", "-crop",
                                 std::to_string(area.width) + "x" + std::to_string(area.height) +
                                     "+" + std::to_string(area.x) + "+" + std::to_string(area.y),
                                 "-depth", "8", "rgb:-"});
  // This output is raw pixels without a header, so its length is the one sign that the whole area
  // was captured: 100x20 needs 6000 bytes.
  const std::size_t expected =
      static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 3;
  if (shot.status != 0 || shot.output.size() != expected) return std::nullopt;
  return Screenshot{area, std::vector<std::uint8_t>(shot.output.begin(), shot.output.end())};
}

}  // namespace dapplin::testing
