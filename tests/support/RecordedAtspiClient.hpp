#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/atspi/AtspiClient.hpp"
#include "Dapplin/sources/gtk3/FileManagerFiles.hpp"

namespace dapplin::testing {

// An AT-SPI bus holding one recorded application (tools/record-atspi-tree, in
// tests/fixtures), answering requests as the real toolkits were seen to:
//  - point lookup gives the child of the object asked whose extents hold the point (for a
//    recording marked "tablePointLookup": "view-local", a table takes the point relative to
//    its own top left, as Qt's item views do);
//  - a large table was recorded around its visible rows: every other cell answers as GTK3
//    answers for rows off screen (SHOWING, at -2147483648, no children);
//  - a GTK 4 recording holds window coordinates, given for screen coordinates too; each of
//    its list rows says whether it covered its centre (Contains), and each list whether it
//    answered a point lookup (a hidden tab's does not; nor does a row's inside, which GTK
//    4.8 had not exported);
//  - window coordinates of a GTK3 recording are its extents less the window's origin.
// Every request is counted: each is a round trip to the application (libatspi was measured
// answering even roles and names from the application, about 80 us each). After
// quitAfter(n), the application answers n more requests
// and then none, as when it quits in the middle of a reading. Events are emitted by the
// test and delivered on the main queue to the subscriptions whose types match.
// Requests from any thread; emit and subscriptions on the main thread.
class RecordedAtspiClient : public AtspiClient {
 public:
  struct Recording;

  RecordedAtspiClient(MainQueue& mainQueue, const std::string& fixture);
  ~RecordedAtspiClient() override;

  std::int32_t pid() const;
  // The recorded window: its number and bounds, as a window list would give them.
  std::int64_t windowNumber() const;
  Rect windowBounds() const;
  // The recorded window's _GTK_FRAME_EXTENTS, when it set them.
  std::optional<WindowInsets> windowFrameExtents() const;

  std::size_t requests() const { return requestCount.load(); }
  void quitAfter(std::size_t requests);
  // Answers every request again (the recording standing for a new start of the application).
  void restart() { answersLeft = -1; }
  // Runs before each request is answered, with the number of requests so far (this one
  // included); for cancelling a reading part way.
  void onRequest(std::function<void(std::size_t count)> hook) { requestHook = std::move(hook); }

  // The first object in tree order (depth first, cells of tables included) with `role`
  // whose name is `name`, or whose name is not empty when `name` is absent. Not counted.
  ElementHandle find(std::string_view role, std::optional<std::string_view> name = {}) const;
  ElementHandle application() const;
  // Changes what the object reports (for changes made by the file manager after recording).
  void setName(const ElementHandle& element, std::string name);
  void setExtents(const ElementHandle& element, Rect extents);
  // Whether a GTK 4 row covers its centre now; a range's value.
  void setShown(const ElementHandle& element, bool shown);
  void setValue(const ElementHandle& element, double value);
  void setText(const ElementHandle& element, std::string text);
  void setStates(const ElementHandle& element, AtspiStates states);

  // Delivers the event on the main queue to every matching subscription, as the recorded
  // application's, or as `from`'s (another application on the same bus).
  void emit(std::string type, const ElementHandle& source,
            std::optional<std::string> text = std::nullopt,
            std::optional<ElementHandle> from = std::nullopt);
  // Subscriptions alive now.
  std::size_t subscriptions() const;
  // The event types some live subscription registered, sorted, each once.
  std::vector<std::string> subscribedTypes() const;
  // Events handed to handlers so far.
  std::size_t deliveries() const { return *deliveryCount; }

  std::vector<ElementHandle> applications() override;
  std::optional<std::int32_t> processId(const ElementHandle& application) override;
  std::optional<int> childCount(const ElementHandle& element) override;
  std::optional<ElementHandle> childAt(const ElementHandle& element, int index) override;
  std::optional<ElementHandle> parent(const ElementHandle& element) override;
  std::optional<int> indexInParent(const ElementHandle& element) override;
  std::optional<std::string> role(const ElementHandle& element) override;
  std::optional<std::string> name(const ElementHandle& element) override;
  std::optional<std::string> description(const ElementHandle& element) override;
  std::optional<AtspiStates> states(const ElementHandle& element) override;
  std::optional<Rect> extents(const ElementHandle& element) override;
  std::optional<std::string> text(const ElementHandle& element) override;
  std::optional<Rect> textExtents(const ElementHandle& element) override;
  std::optional<std::vector<ElementHandle>> relationTargets(const ElementHandle& element,
                                                            AtspiRelationKind relation) override;
  std::optional<ElementHandle> accessibleAtPoint(const ElementHandle& element,
                                                 Point point) override;
  std::optional<Rect> windowExtents(const ElementHandle& element) override;
  std::optional<ElementHandle> accessibleAtWindowPoint(const ElementHandle& element,
                                                       Point point) override;
  std::optional<bool> containsWindowPoint(const ElementHandle& element, Point point) override;
  std::optional<double> currentValue(const ElementHandle& element) override;
  std::optional<int> tableRowOfChild(const ElementHandle& table, int childIndex) override;
  std::optional<int> tableRowCount(const ElementHandle& table) override;
  std::optional<ElementHandle> tableCellAt(const ElementHandle& table, int row,
                                           int column) override;
  std::optional<std::vector<int>> tableSelectedRows(const ElementHandle& table) override;
  std::unique_ptr<AtspiSubscription> subscribe(const std::vector<std::string>& types,
                                               EventHandler handler) override;
  void batch(const std::function<void()>& job) override { job(); }

  // The files and settings recorded with the tree.
  std::unique_ptr<FileManagerFiles> recordedFiles() const;

 private:
  struct Node;
  struct Listener;
  class Subscription;
  // Counts the request; null when the application no longer answers.
  Node* answer(const ElementHandle& element);
  Node* cellOf(Node* table, int row, int column);
  // A node's extents in window coordinates; under the lock.
  std::optional<Rect> inWindow(const Node& node) const;
  // Changes a node of the recording under the lock.
  void edit(const ElementHandle& element, const std::function<void(Node& node)>& change);
  ElementHandle handle(Node* node) const;

  MainQueue& mainQueue;
  std::shared_ptr<Recording> recording;
  mutable std::mutex lock;  // guards the nodes made on demand and the edits
  std::atomic<std::size_t> requestCount{0};
  std::atomic<std::int64_t> answersLeft{-1};  // -1: no end
  std::vector<std::shared_ptr<Listener>> listeners;
  std::shared_ptr<std::size_t> deliveryCount = std::make_shared<std::size_t>(0);
  std::function<void(std::size_t)> requestHook;
};

// FileManagerFiles held in memory.
class FakeFileManagerFiles final : public FileManagerFiles {
 public:
  bool isFolder(const std::string& path) override { return folders.count(path) > 0; }
  std::optional<std::string> homeFolder() override { return home; }
  std::vector<Place> userFolders() override { return places; }
  std::optional<std::string> bookmarksText() override { return bookmarks; }
  std::optional<std::vector<std::string>> launcherTitles(const std::string& folder) override {
    const auto found = launchers.find(folder);
    return found == launchers.end() ? std::vector<std::string>{} : found->second;
  }

  std::set<std::string> folders;
  std::map<std::string, std::vector<std::string>> launchers;
  std::optional<std::string> home;
  std::vector<Place> places;
  std::optional<std::string> bookmarks;
};

}  // namespace dapplin::testing
