// dapplin end to end on a private desktop with the real Thunar in its details view: every
// visible folder row gets the label dapplin-measure gives for it and files get none; quit
// saves the sizes, so a second run shows every label from the cache at its first reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Dapplin/platform/ByteCountFormatter.hpp"
#include "tests/support/TempTree.hpp"
#include "tests/support/VirtualDesktop.hpp"

namespace dapplin {
namespace {

using testing::TempTree;
using testing::VirtualDesktop;

const std::string kBin = DAPPLIN_BIN_DIR;
constexpr double kDeadline = 40;
// Thunar keeps its settings in xfconf; GTK reads the accessibility switch from dconf.
const std::map<std::string, std::string> kSettings{{"GSETTINGS_BACKEND", "dconf"}};

// The rows of the last "# labels" block of a --print-labels output: name -> label, and the
// lines that start with "#".
struct Printed {
  std::map<std::string, std::string> labels;
  std::vector<std::string> notes;
};

Printed parse(const std::string& output) {
  Printed printed;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "# labels") {
      printed.labels.clear();
    } else if (line.rfind("# ", 0) == 0) {
      printed.notes.push_back(line);
    } else if (line.rfind("column ", 0) == 0 || line.rfind("sidebar", 0) == 0) {
      std::istringstream fields(line);
      std::string where, name, label;
      std::getline(fields, where, '\t');
      std::getline(fields, name, '\t');
      std::getline(fields, label, '\t');
      if (where != "sidebar") printed.labels[name] = label;
    }
  }
  return printed;
}

bool said(const Printed& printed, const std::string& start) {
  for (const auto& note : printed.notes) {
    if (note.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(DapplinInThunarTest, LabelsAreWhatDapplinMeasureGivesAndComeBackFromTheCache) {
  if (::access("/usr/bin/thunar", X_OK) != 0) GTEST_SKIP() << "thunar is not installed";
  VirtualDesktop::Options options;
  options.accessibilityBus = true;
  options.compositor = true;
  auto started = VirtualDesktop::start(options);
  if (started.skipReason) GTEST_SKIP() << *started.skipReason;
  ASSERT_FALSE(started.error) << *started.error;
  auto desktop = std::move(started.desktop);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"env", "GSETTINGS_BACKEND=dconf", "gsettings", "set",
                                 "org.gnome.desktop.interface", "toolkit-accessibility", "true"},
        // What dapplin takes for the permission: toolkit accessibility on.
        {"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
         "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
         "<true>"},
        {"xfconf-query", "-c", "thunar", "-p", "/last-view", "-n", "-t", "string", "-s",
         "ThunarDetailsView"},
        {"xfconf-query", "-c", "thunar", "-p", "/last-location-bar", "-n", "-t", "string", "-s",
         "ThunarLocationEntry"},
        // Thunar's first window (640x480) leaves its Name column no room for a label.
        {"xfconf-query", "-c", "thunar", "-p", "/last-window-width", "-n", "-t", "int", "-s",
         "1000"},
        {"xfconf-query", "-c", "thunar", "-p", "/last-window-height", "-n", "-t", "int", "-s",
         "640"}}) {
    ASSERT_EQ(desktop->run(command).status, 0) << command[0];
  }

  TempTree tree;
  tree.file("shown/alpha/a.bin", 3000000);
  tree.file("shown/beta/deep/b.bin", 120000);
  tree.folder("shown/gamma");
  tree.file("shown/notes.txt", 5000);
  desktop->spawn("thunar", {"thunar", tree.path("shown")}, kSettings);
  ASSERT_TRUE(VirtualDesktop::waitUntil(
      [&] {
        return !desktop->run({"xdotool", "search", "--onlyvisible", "--class", "Thunar"})
                    .output.empty();
      },
      kDeadline))
      << desktop->logOf("thunar");
  std::string windowId =
      desktop->run({"xdotool", "search", "--onlyvisible", "--class", "Thunar"}).output;
  windowId = windowId.substr(0, windowId.find('\n'));
  desktop->run({"xdotool", "windowactivate", "--sync", windowId});

  const auto runUntilMeasured = [&](const std::string& name) {
    const pid_t dapplin = desktop->spawn(name, {kBin + "/dapplin", "--print-labels"}, kSettings);
    const bool measured = VirtualDesktop::waitUntil(
        [&] { return said(parse(desktop->logOf(name)), "# all labels"); }, kDeadline);
    desktop->terminate(dapplin);  // as the Quit item does: the cache is saved
    const auto ended = desktop->waitFor(dapplin, kDeadline);
    EXPECT_TRUE(ended && ended->status == 0) << desktop->logOf(name);
    EXPECT_TRUE(measured) << desktop->logOf(name);
    return parse(desktop->logOf(name));
  };

  const Printed first = runUntilMeasured("dapplin");
  ByteCountFormatter formatter;
  std::map<std::string, std::string> expected;
  for (const char* name : {"alpha", "beta", "gamma"}) {
    const auto measured = desktop->run({kBin + "/dapplin-measure", tree.path("shown/") + name});
    std::istringstream fields(measured.output);
    long long bytes = 0;
    fields >> bytes;
    expected[name] = formatter.stringFromByteCount(bytes);
  }
  EXPECT_EQ(first.labels, expected);  // notes.txt is a file: no row, no label

  const Printed second = runUntilMeasured("again");
  EXPECT_EQ(second.labels, expected);
  // Every label of the second run's first showing comes from the cache the first one saved.
  bool sawFirst = false;
  for (const auto& note : second.notes) {
    unsigned labels = 0, cached = 0;
    if (std::sscanf(note.c_str(), "# first labels: %*f s (%u labels, %u from the cache)", &labels,
                    &cached) == 2) {
      sawFirst = true;
      EXPECT_GE(labels, expected.size()) << note;
      EXPECT_EQ(cached, labels) << note;
    }
  }
  EXPECT_TRUE(sawFirst) << desktop->logOf("again");
}

}  // namespace
}  // namespace dapplin
