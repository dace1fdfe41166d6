#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/ElementHandle.hpp"
#include "Dapplin/platform/Rect.hpp"

namespace dapplin {

// The AT-SPI accessibility bus as the Linux file-manager sources read it: the accessible
// objects of running applications, their children, roles, names, states, extents and texts,
// point lookup and table cells, and the events they emit. Only what the sources use is
// here, so a recorded tree can stand in for it (tests/support/RecordedAtspiClient).
// LibAtspiClient (libatspi) is the real one.
//
// Objects are element handles: cheap to copy, safe to pass between threads, equal when
// they denote the same object of the same application. Every request is a synchronous
// exchange with the application that gives up after kAtspiRequestTimeout; a failed,
// timed-out or refused request, or an object that is gone, gives an absent value. Requests
// may come from any thread. Event handlers run on the main queue.

// Requests to an application give up after this long, so a busy or hung file manager
// delays a reading instead of blocking it.
inline constexpr double kAtspiRequestTimeout = 0.25;

// The states the sources look at.
enum class AtspiState : std::uint8_t {
  active,   // the frame has the input focus
  showing,  // on screen, as far as the toolkit knows
  visible,
  focused,
  selected,
  checked,  // a toggle button that is down
  defunct,  // the object is gone
  managesDescendants,
  expanded,  // a tree row whose children show below it
};

// The relations the sources look at.
enum class AtspiRelationKind : std::uint8_t {
  // A tree's row cell to the cell of its parent row (the first column's), or to the tree
  // table itself for a top-level row.
  nodeChildOf,
};

// A set of AtspiState values.
class AtspiStates {
 public:
  AtspiStates() = default;
  AtspiStates(std::initializer_list<AtspiState> states) {
    for (AtspiState state : states) add(state);
  }
  void add(AtspiState state) { bits |= 1u << static_cast<unsigned>(state); }
  bool has(AtspiState state) const { return (bits >> static_cast<unsigned>(state)) & 1u; }
  bool operator==(const AtspiStates&) const = default;

 private:
  std::uint32_t bits = 0;
};

// One event as an application emitted it: its type in AT-SPI's form
// ("object:property-change:accessible-value", "window:activate"), the object it concerns,
// that object's application, the two details (kinds of event give them meanings) and the
// text some kinds carry (a name change: the new name).
struct AtspiEvent {
  std::string type;
  ElementHandle source;
  ElementHandle application;
  std::int32_t detail1 = 0;
  std::int32_t detail2 = 0;
  std::optional<std::string> text;
};

// A registration for events; destroying it ends the registration, and no handler runs
// after that, not even for an event already queued.
class AtspiSubscription {
 public:
  AtspiSubscription() = default;
  AtspiSubscription(const AtspiSubscription&) = delete;
  AtspiSubscription& operator=(const AtspiSubscription&) = delete;
  virtual ~AtspiSubscription() = default;
};

class AtspiClient {
 public:
  using EventHandler = std::function<void(const AtspiEvent& event)>;

  AtspiClient() = default;
  AtspiClient(const AtspiClient&) = delete;
  AtspiClient& operator=(const AtspiClient&) = delete;
  virtual ~AtspiClient() = default;

  // The accessible applications on the bus (the desktop's children), in bus order.
  virtual std::vector<ElementHandle> applications() = 0;
  // The process id of an application object.
  virtual std::optional<std::int32_t> processId(const ElementHandle& application) = 0;

  virtual std::optional<int> childCount(const ElementHandle& element) = 0;
  // The child at `index` (0-based) in the object's child order.
  virtual std::optional<ElementHandle> childAt(const ElementHandle& element, int index) = 0;
  virtual std::optional<ElementHandle> parent(const ElementHandle& element) = 0;
  virtual std::optional<int> indexInParent(const ElementHandle& element) = 0;

  // The role in AT-SPI's untranslated form: "frame", "table", "tree table", "table cell",
  // "toggle button", "text", ...
  virtual std::optional<std::string> role(const ElementHandle& element) = 0;
  virtual std::optional<std::string> name(const ElementHandle& element) = 0;
  virtual std::optional<std::string> description(const ElementHandle& element) = 0;
  virtual std::optional<AtspiStates> states(const ElementHandle& element) = 0;
  // The object's rectangle in screen coordinates, as the toolkit reports it (toolkits put
  // objects without a place at -2147483648).
  virtual std::optional<Rect> extents(const ElementHandle& element) = 0;

  // The whole text of an object with a text interface.
  virtual std::optional<std::string> text(const ElementHandle& element) = 0;
  // The screen rectangle that the object's whole text covers.
  virtual std::optional<Rect> textExtents(const ElementHandle& element) = 0;

  // The targets of the object's relations of one type, in the toolkit's order; empty when
  // it has none of that type.
  virtual std::optional<std::vector<ElementHandle>> relationTargets(const ElementHandle& element,
                                                                    AtspiRelationKind relation) = 0;

  // The deepest child of `element` at `point` (screen coordinates), as the toolkit finds
  // it; absent when there is none.
  virtual std::optional<ElementHandle> accessibleAtPoint(const ElementHandle& element,
                                                         Point point) = 0;

  // The same in the coordinates of the object's own window, its top-left corner at 0,0.
  // GTK 4 on X11 knows only these (its screen coordinates are the same numbers, with a
  // warning printed per request); the reader places the window itself.
  virtual std::optional<Rect> windowExtents(const ElementHandle& element) = 0;
  virtual std::optional<ElementHandle> accessibleAtWindowPoint(const ElementHandle& element,
                                                               Point point) = 0;
  // Whether the object covers `point` (window coordinates) as the toolkit lays it out now:
  // GTK 4 answers from the widget's current place, where a recycled list row still reports
  // the extents it had when last shown.
  virtual std::optional<bool> containsWindowPoint(const ElementHandle& element, Point point) = 0;

  // The current value of an object with a value interface (a scroll bar's range: the
  // offset scrolled, in pixels for GTK 4).
  virtual std::optional<double> currentValue(const ElementHandle& element) = 0;

  // Tables: the row of the child at `childIndex`, and the cell at a row and column.
  virtual std::optional<int> tableRowOfChild(const ElementHandle& table, int childIndex) = 0;
  virtual std::optional<int> tableRowCount(const ElementHandle& table) = 0;
  virtual std::optional<ElementHandle> tableCellAt(const ElementHandle& table, int row,
                                                   int column) = 0;
  // The rows selected, in increasing order: one request, where asking each row's cell for
  // its states would be one per row.
  virtual std::optional<std::vector<int>> tableSelectedRows(const ElementHandle& table) = 0;

  // Runs `job`, which makes requests of this client, where they cost least (the real client
  // runs it on its own thread, saving two thread switches per request), and returns once it
  // has run. Events are not delivered meanwhile. Not from an event handler.
  virtual void batch(const std::function<void()>& job) = 0;

  // Delivers every later event of the given types (AT-SPI's forms; "object:children-changed"
  // also matches its ":add" and ":remove" kinds) on the main queue until the subscription is
  // destroyed. Absent when the registration failed.
  virtual std::unique_ptr<AtspiSubscription> subscribe(const std::vector<std::string>& types,
                                                       EventHandler handler) = 0;
};

}  // namespace dapplin
