#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/Result.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin::testing {

// A file manager the end-to-end tests open in its list view.
struct FileManagerProgram {
  const char* program;
  const char* windowClass;
  // Commands that select its list (details) view and a window of 1000x640: their first
  // windows (640x480) leave the Name column no room for a label.
  std::vector<std::vector<std::string>> settings;
  std::vector<std::string> arguments;  // before the folder
};

extern const FileManagerProgram kThunar;
extern const FileManagerProgram kCaja;
extern const FileManagerProgram kNemo;
extern const FileManagerProgram kDolphin;

bool installed(const std::string& program);

// The desktop, with toolkit accessibility on and, for dapplin, trusted: the accessibility
// bus says it is enabled. A failure says what failed.
Result<void, std::string> turnAccessibilityOn(VirtualDesktop& desktop);

// A file manager's window open on a folder, active, at a known place, the pointer away
// from it; the file manager started with `environment` besides the desktop's (GDK_SCALE).
struct OpenWindow {
  pid_t pid = 0;
  std::string id;  // the X window, as xdotool names it
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<OpenWindow> openFileManager(
    VirtualDesktop& desktop, const FileManagerProgram& fileManager, const std::string& folder,
    const std::map<std::string, std::string>& environment = {});
// Where the window is now (its client area).
bool updateGeometry(VirtualDesktop& desktop, OpenWindow& window);

// A rectangle of whole screen pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py, int margin) const {
    return px >= x - margin && px < x + width + margin && py >= y - margin &&
           py < y + height + margin;
  }
  bool operator==(const Box&) const = default;
};

// What `dapplin --print-labels` wrote: each "# labels" block (an empty one while the labels
// are hidden) and the other "# " lines.
struct PrintedRow {
  std::string where, name, label, path;
  std::optional<Box> box;
};
struct PrintedLabels {
  std::vector<std::vector<PrintedRow>> tables;
  std::vector<std::string> notes;
  // The label of each row of the list (not the sidebar) in the last table, by name.
  std::vector<std::pair<std::string, std::string>> listLabels() const;
  bool said(const std::string& start) const;
};
PrintedLabels parsePrintedLabels(const std::string& output);

// The screen's pixels in a rectangle, from a screenshot (ImageMagick's import), as RGB.
struct Screenshot {
  Box area;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const;  // 0xRRGGBB, screen coordinates inside `area`
};
std::optional<Screenshot> screenshot(const VirtualDesktop& desktop, const Box& area);

}  // namespace dapplin::testing
