/*
 * Sets up what the controller tests share: a simulated application with one window, folder rows at
 * known screen positions, and file events for changed folders. Construction leaves accessibility
 * trusted and another application in front, so Finder is not in front until startWatching
 * activates it. The row helpers create the real folder as well as describing its row, and reading
 * wraps such rows into the snapshot a test puts in nextReading.
 */
#include "tests/controller/ControllerFixture.hpp"

#include <filesystem>

namespace dapplin::testing {
namespace {

// Column 1 starts at 200 + 240 = 440, and row 2 of a column has its top at 100 + 2 * 20 = 140.
constexpr double kColumnWidth = 240;
constexpr double kBrowserLeft = 200;
constexpr double kTop = 100;
constexpr double kRowHeight = 20;

std::string lastComponent(const std::string& relative) {
  const auto slash = relative.find_last_of('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

ControllerTest::ControllerTest() {
  finderApp = simulation.addApplication(kFinderPID, "finder");
  windowNode = simulation.addChild(finderApp, "AXWindow", "window");
  accessibility.setTrusted(true);
  workspace.activate(kOther);
}

// The controller is made from services that are members of this fixture, so it is stopped and
// dropped while they still exist. It may be null, when a test made none or dropped its own.
ControllerTest::~ControllerTest() {
  if (controller) controller->prepareForTermination();
  controller.reset();
  dispatch.runUntilIdle();
}

void ControllerTest::makeController() {
  controller = FinderController::create(
      FinderController::Services{dispatch, *wallClock, countingWorkspace, accessibility, sources,
                                 countingMonitor, fileEvents, defaults, window, screens, text, log,
                                 scanJob, tree.path("cache/sizes-v1.plist"), cacheFolders});
}

void ControllerTest::startWatching() {
  // A controller the test has already made, say with other sources, is kept.
  if (!controller) makeController();
  dispatch.runUntilIdle();  // the cache load
  workspace.activate(kFinder);
  dispatch.runUntilIdle();
}

FinderRow ControllerTest::columnRow(const std::string& relative, int column, int index) const {
  tree.folder(relative);
  const Rect area{kBrowserLeft + kColumnWidth * column, kTop, kColumnWidth, 500};
  const Rect frame{area.x, kTop + kRowHeight * index, kColumnWidth, kRowHeight};
  return FinderRow{path(relative), lastComponent(relative), frame, area, area, std::nullopt};
}

FinderRow ControllerTest::favoriteRow(const std::string& relative, int index) const {
  tree.folder(relative);
  const Rect sidebar{0, kTop, 180, 500};
  const Rect frame{0, kTop + kRowHeight * index, 180, kRowHeight};
  const Rect title{30, frame.y + 2, 120, 16};
  return FinderRow{path(relative), lastComponent(relative), frame, sidebar, sidebar, title};
}

FinderRow ControllerTest::crampedRow(const std::string& relative, int column, int index) const {
  FinderRow row = columnRow(relative, column, index);
  row.name = std::string(60, 'n');
  return row;
}

FinderSnapshot ControllerTest::reading(std::vector<FinderRow> rows,
                                       std::vector<AXElement> elements) const {
  // Without elements given, the reading names the window alone, so an empty list cannot be
  // scripted through this helper.
  if (elements.empty()) elements.push_back(simulation.element(windowNode));
  return FinderSnapshot{kWindowNumber, std::move(rows), std::move(elements), {}};
}

void ControllerTest::reportChanges(
    const std::optional<std::vector<FolderChanges::Change>>& changes) {
  std::vector<std::pair<std::string, FileEventFlags>> events;
  // No value means lost events, sent as one drop on the root of the tree; an empty list of changes
  // adds no event.
  if (!changes) events.emplace_back(tree.path(""), FileEventFlag::UserDropped);
  for (const auto& change : changes.value_or(std::vector<FolderChanges::Change>{})) {
    events.emplace_back(change.path, change.recursive
                                         ? FileEventFlag::ItemCreated | FileEventFlag::ItemIsDir
                                         : FileEventFlag::ItemCreated);
  }
  fileEvents.deliver(events);
}

std::vector<std::string> ControllerTest::shownTexts() const {
  std::vector<std::string> texts;
  // Labels still held by the canvas do not count while the window is hidden.
  if (!window.isVisible()) return texts;
  for (const auto& label : controller->sizeOverlay().canvasView().labels)
    texts.push_back(label.text);
  return texts;
}

}  // namespace dapplin::testing
