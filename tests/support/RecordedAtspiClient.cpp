/*
 * Replays a recorded accessibility tree from a JSON fixture as if a live application were
 * answering. The constructor turns the fixture into nodes owned by one shared recording, and
 * handles given to callers point at those nodes and keep the recording alive. A request first
 * passes through answer, which counts it and decides whether the application still responds, and
 * then reads the node. Table cells missing from the fixture are made when first asked for. Setters
 * change nodes directly, without counting as requests, and events go through the main queue to
 * listeners that are still alive.
 */
#include "tests/support/RecordedAtspiClient.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace dapplin::testing {

// One recorded object. The pointers to children, parent and cells own nothing; the recording's
// node list does. An absent optional means the fixture did not give the value, which the lookups
// treat differently from a recorded false.
struct RecordedAtspiClient::Node {
  std::string role;
  std::string name;
  std::string description;
  AtspiStates states;
  std::optional<Rect> extents;
  std::optional<std::string> text;
  std::optional<Rect> textExtents;
  std::vector<Node*> children;
  Node* parent = nullptr;
  // The position the parent gives this node. For a table's cell it is headers + row * columns +
  // column, the same number childAt takes.
  int index = -1;
  // Tables recorded around their visible rows.
  bool isTable = false;
  // The size of the whole table, not of its recorded part, so it can be far larger than the number
  // of entries in cells.
  int rows = 0;
  int columns = 0;
  // How many ordinary children come before the first cell in the table's child numbering.
  int headers = 0;
  // Sparse, keyed by row and then column, so walking it goes row by row; cellOf adds entries for
  // cells that were not recorded.
  std::map<std::pair<int, int>, Node*> cells;
  std::optional<std::pair<int, int>> cell;  // this node's row and column in its table
  // A tree's first-column cell: the row of its parent row's cell, or -1 for the table itself
  // (a top-level row). Absent for other cells.
  std::optional<int> nodeChildOf;
  // Set on the application's root only; processId reads 0 as unknown.
  std::int32_t pid = 0;
  // GTK 4: whether the object covers its own centre now (a list row that was recycled keeps
  // the extents it had when last shown, and answers false), whether a point lookup in it
  // answers at all (only a shown tab's list does), and a range's value.
  std::optional<bool> shown;
  std::optional<bool> answersPoints;
  std::optional<double> value;
};

// Everything read from one fixture. Shared by the client and each handle, so a handle stays valid
// after the client is gone.
struct RecordedAtspiClient::Recording {
  // Nodes are held by pointer so that their addresses stay the same when the list grows, both
  // during loading and when cellOf adds cells later.
  std::vector<std::unique_ptr<Node>> nodes;
  Node* application = nullptr;
  std::int64_t windowNumber = 0;
  Rect windowBounds;
  std::optional<WindowInsets> frameExtents;
  // Extents recorded in window coordinates (GTK 4), which the toolkit then also gives as
  // screen coordinates.
  bool windowCoordinates = false;
  nlohmann::json files;
  // Qt's item views (Dolphin's) take a table's point lookup in the table's own coordinates.
  bool viewLocalTablePoints = false;
};

namespace {

// Takes x, y, width and height in that order; an array with fewer than four numbers throws.
Rect rectFrom(const nlohmann::json& value) {
  return Rect{value.at(0).get<double>(), value.at(1).get<double>(), value.at(2).get<double>(),
              value.at(3).get<double>()};
}

// State names outside this table are dropped without an error, so a fixture may list states that
// the client does not model.
AtspiStates statesFrom(const nlohmann::json& names) {
  static const std::map<std::string, AtspiState> known{
      {"active", AtspiState::active},     {"showing", AtspiState::showing},
      {"visible", AtspiState::visible},   {"focused", AtspiState::focused},
      {"selected", AtspiState::selected}, {"checked", AtspiState::checked},
      {"defunct", AtspiState::defunct},   {"manages-descendants", AtspiState::managesDescendants},
      {"expanded", AtspiState::expanded},
  };
  AtspiStates states;
  for (const auto& name : names) {
    const auto found = known.find(name.get<std::string>());
    if (found != known.end()) states.add(found->second);
  }
  return states;
}

}  // namespace

// A handle on a node of one recording; the recording lives as long as any handle.
class NodeData final : public ElementHandle::Data {
 public:
  NodeData(std::shared_ptr<const void> owner, const void* node)
      : owner(std::move(owner)), node(node) {}
  bool sameElement(const Data& other) const override {
    const auto* that = dynamic_cast<const NodeData*>(&other);
    // Comparing addresses is enough: a node is made once and never moves, while each request may
    // wrap it in a new handle.
    return that && that->node == node;
  }
  // Keeps the recording alive, and lets answer tell handles of this recording from those of
  // another one.
  std::shared_ptr<const void> owner;
  const void* node;
};

// Shared by the client's list, the subscription and the events already queued, so each of them can
// outlive the others.
struct RecordedAtspiClient::Listener {
  std::vector<std::string> types;
  EventHandler handler;
  bool alive = true;
};

class RecordedAtspiClient::Subscription final : public AtspiSubscription {
 public:
  explicit Subscription(std::shared_ptr<Listener> listener) : listener(std::move(listener)) {}
  // Only marks the listener: its entry stays in the client's list, and events queued before this
  // point find it dead and are dropped.
  ~Subscription() override { listener->alive = false; }

 private:
  std::shared_ptr<Listener> listener;
};

// Reads the whole fixture at once. A file that cannot be opened, malformed JSON, or a missing
// "application" or "pid" throws, so a test fails here and not at a later request.
RecordedAtspiClient::RecordedAtspiClient(MainQueue& mainQueue, const std::string& fixture)
    : mainQueue(mainQueue), recording(std::make_shared<Recording>()) {
  const std::string path = std::string(DAPPLIN_FIXTURES_DIR) + "/" + fixture;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  const nlohmann::json document = nlohmann::json::parse(in);
  Recording& r = *recording;
  // A fixture may have no window, or a null one; the number then stays 0 and the bounds keep their
  // defaults.
  if (document.contains("window") && !document["window"].is_null()) {
    r.windowNumber = document["window"]["number"].get<std::int64_t>();
    r.windowBounds = rectFrom(document["window"]["bounds"]);
    if (document["window"].contains("frameExtents")) {
      const auto& e = document["window"]["frameExtents"];
      r.frameExtents = WindowInsets{e.at(0).get<double>(), e.at(1).get<double>(),
                                    e.at(2).get<double>(), e.at(3).get<double>()};
    }
  }
  r.files = document.value("files", nlohmann::json::object());
  // Without these two keys the recording has screen coordinates and its tables take points in the
  // same coordinates as the extents.
  r.windowCoordinates = document.value("coordinates", "screen") == "window";
  r.viewLocalTablePoints = document.value("tablePointLookup", "") == "view-local";

  // Builds a node and everything below it, and returns it to be linked by the caller. The type is
  // spelled out because the lambda calls itself, which auto would not allow.
  std::function<Node*(const nlohmann::json&, Node*, int)> load = [&](const nlohmann::json& json,
                                                                     Node* parent, int index) {
    r.nodes.push_back(std::make_unique<Node>());
    Node* node = r.nodes.back().get();
    node->role = json.value("role", "");
    node->name = json.value("name", "");
    node->description = json.value("description", "");
    node->states = statesFrom(json.value("states", nlohmann::json::array()));
    if (json.contains("extents")) node->extents = rectFrom(json["extents"]);
    if (json.contains("text")) node->text = json["text"].get<std::string>();
    if (json.contains("textExtents")) node->textExtents = rectFrom(json["textExtents"]);
    if (json.contains("shown")) node->shown = json["shown"].get<bool>();
    if (json.contains("answersPoints")) node->answersPoints = json["answersPoints"].get<bool>();
    if (json.contains("value")) node->value = json["value"].get<double>();
    node->parent = parent;
    node->index = index;
    const auto& children = json.value("children", nlohmann::json::array());
    for (std::size_t i = 0; i < children.size(); ++i) {
      node->children.push_back(load(children[i], node, static_cast<int>(i)));
    }
    // Must follow the loading of the children, whose count gives headers. With 3 headers and 4
    // columns, the cell at row 2, column 1 gets index 3 + 2 * 4 + 1 = 12.
    if (json.contains("table")) {
      node->isTable = true;
      node->rows = json["table"]["rows"].get<int>();
      node->columns = json["table"]["columns"].get<int>();
      node->headers = static_cast<int>(node->children.size());
      for (const auto& cell : json.value("cells", nlohmann::json::array())) {
        const int row = cell["cell"][0].get<int>();
        const int column = cell["cell"][1].get<int>();
        // The cell has the table as its parent but is not added to children: childAt and
        // childCount rely on children holding just the headers.
        Node* made = load(cell, node, node->headers + row * node->columns + column);
        made->cell = std::make_pair(row, column);
        if (cell.contains("nodeChildOf")) {
          made->nodeChildOf = cell["nodeChildOf"].get<int>();
        } else if (node->role == "tree table" && column == 0) {
          // Recordings made before relations were recorded had no row expanded, and GTK
          // then relates every row to the tree itself.
          made->nodeChildOf = -1;
        }
        node->cells[{row, column}] = made;
      }
    }
    return node;
  };
  r.application = load(document.at("application"), nullptr, 0);
  r.application->pid = document.at("pid").get<std::int32_t>();
}

RecordedAtspiClient::~RecordedAtspiClient() = default;

std::int32_t RecordedAtspiClient::pid() const { return recording->application->pid; }
std::int64_t RecordedAtspiClient::windowNumber() const { return recording->windowNumber; }
Rect RecordedAtspiClient::windowBounds() const { return recording->windowBounds; }
std::optional<WindowInsets> RecordedAtspiClient::windowFrameExtents() const {
  return recording->frameExtents;
}

// With 0, the very next request already goes unanswered. A later call replaces the remaining
// number, and restart lifts the limit.
void RecordedAtspiClient::quitAfter(std::size_t requests) {
  answersLeft = static_cast<std::int64_t>(requests);
}

ElementHandle RecordedAtspiClient::handle(Node* node) const {
  // Each handle shares ownership of the recording, so a node it points at cannot be freed while
  // the handle exists.
  return ElementHandle(std::make_shared<const NodeData>(recording, node));
}

// Every request goes through here once, before it takes the lock. The hook can therefore call the
// setters without deadlock, and since it runs before the limit is read, a quitAfter(0) made in it
// already silences the current request. Unanswered requests are counted too.
RecordedAtspiClient::Node* RecordedAtspiClient::answer(const ElementHandle& element) {
  const std::size_t count = ++requestCount;
  if (requestHook) requestHook(count);
  std::int64_t left = answersLeft.load();
  // Takes one of the remaining answers atomically, so threads asking at once cannot share the last
  // one; a failed exchange reloads left and tries again. After quitAfter(2), two requests lower
  // the number to 1 and 0, and the third gets null. A negative number skips the loop.
  while (left >= 0) {
    if (left == 0) return nullptr;
    if (answersLeft.compare_exchange_weak(left, left - 1)) break;
  }
  const auto* data = dynamic_cast<const NodeData*>(element.get());
  // A handle from another client's recording, or one of another kind, gets no answer, though it
  // has used up one of the remaining answers.
  if (!data || data->owner != recording) return nullptr;
  return const_cast<Node*>(static_cast<const Node*>(data->node));
}

// Gives the cell at a position, making it on first use, or null outside the table. It takes the
// lock itself, and the mutex is not recursive, so callers must not hold it.
RecordedAtspiClient::Node* RecordedAtspiClient::cellOf(Node* table, int row, int column) {
  if (row < 0 || column < 0 || row >= table->rows || column >= table->columns) return nullptr;
  std::lock_guard guard(lock);
  // The lookup inserts a null entry for an unknown position; the reference then fills that entry,
  // so later requests for the position get the same node and compare as the same element.
  auto& cell = table->cells[{row, column}];
  if (cell == nullptr) {
    // Not recorded, so off screen: GTK3 reports such rows as showing, nowhere.
    recording->nodes.push_back(std::make_unique<Node>());
    cell = recording->nodes.back().get();
    cell->role = "table cell";
    cell->states = {AtspiState::showing, AtspiState::visible};
    cell->extents = Rect{-2147483648.0, -2147483648.0, 1, 1};
    cell->parent = table;
    cell->index = table->headers + row * table->columns + column;
    cell->cell = std::make_pair(row, column);
  }
  return cell;
}

ElementHandle RecordedAtspiClient::find(std::string_view role,
                                        std::optional<std::string_view> name) const {
  // Looks at the node itself, then its children, then its cells in row order, so the first match
  // is the one nearest the top of the tree. Cells made by cellOf have no name and are passed over
  // when no name is asked for.
  std::function<Node*(Node*)> search = [&](Node* node) -> Node* {
    if (node->role == role && (name ? node->name == *name : !node->name.empty())) return node;
    for (Node* child : node->children) {
      if (Node* found = search(child)) return found;
    }
    for (auto& [position, cell] : node->cells) {
      if (Node* found = search(cell)) return found;
    }
    return nullptr;
  };
  Node* found = search(recording->application);
  // Throws instead of returning an empty handle, so a test that asks for the wrong object stops at
  // the cause.
  if (!found) throw std::runtime_error("no " + std::string(role) + " in the recording");
  return handle(found);
}

ElementHandle RecordedAtspiClient::application() const { return handle(recording->application); }

// Bypasses answer, so a change is not counted and still works after the application has quit. The
// element must be a handle this client gave out. The change runs under the lock and must not make
// requests that take it.
void RecordedAtspiClient::edit(const ElementHandle& element,
                               const std::function<void(Node& node)>& change) {
  const auto* data = dynamic_cast<const NodeData*>(element.get());
  std::lock_guard guard(lock);
  change(*const_cast<Node*>(static_cast<const Node*>(data->node)));
}

void RecordedAtspiClient::setName(const ElementHandle& element, std::string name) {
  edit(element, [&](Node& node) { node.name = std::move(name); });
}

void RecordedAtspiClient::setShown(const ElementHandle& element, bool shown) {
  edit(element, [&](Node& node) { node.shown = shown; });
}

void RecordedAtspiClient::setValue(const ElementHandle& element, double value) {
  edit(element, [&](Node& node) { node.value = value; });
}

void RecordedAtspiClient::setExtents(const ElementHandle& element, Rect extents) {
  edit(element, [&](Node& node) { node.extents = extents; });
}

void RecordedAtspiClient::setText(const ElementHandle& element, std::string text) {
  edit(element, [&](Node& node) { node.text = std::move(text); });
}

void RecordedAtspiClient::setStates(const ElementHandle& element, AtspiStates states) {
  edit(element, [&](Node& node) { node.states = states; });
}

void RecordedAtspiClient::emit(std::string type, const ElementHandle& source,
                               std::optional<std::string> text, std::optional<ElementHandle> from) {
  // The event names this application as its sender unless another is given, which lets a test pose
  // as a second application on the bus.
  AtspiEvent event{std::move(type), source, from.value_or(application()), 0, 0, std::move(text)};
  for (const auto& listener : listeners) {
    const bool matches = std::any_of(
        listener->types.begin(), listener->types.end(), [&](const std::string& registered) {
          // A registered type also covers its more detailed forms: "object:state-changed" matches
          // "object:state-changed:focused". The added colon keeps it from matching a different
          // type that merely starts with the same letters.
          return event.type == registered || event.type.rfind(registered + ":", 0) == 0;
        });
    if (!matches) continue;
    // The block holds the listener and the counter by shared pointer and does not use the client,
    // so it can run after the client is destroyed. Whether the listener is alive is checked on
    // delivery, not here: a subscription dropped in between receives nothing, and the event is not
    // counted.
    mainQueue.async([listener, event, delivered = deliveryCount] {
      if (!listener->alive) return;
      ++*delivered;
      listener->handler(event);
    });
  }
}

std::size_t RecordedAtspiClient::subscriptions() const {
  return static_cast<std::size_t>(std::count_if(
      listeners.begin(), listeners.end(), [](const auto& listener) { return listener->alive; }));
}

std::vector<std::string> RecordedAtspiClient::subscribedTypes() const {
  // The set both sorts the types and merges those registered by several listeners.
  std::set<std::string> types;
  for (const auto& listener : listeners) {
    if (listener->alive) types.insert(listener->types.begin(), listener->types.end());
  }
  return {types.begin(), types.end()};
}

std::vector<ElementHandle> RecordedAtspiClient::applications() {
  // Listing the applications costs a request like the others, and the list is empty once the
  // application has quit.
  if (!answer(application())) return {};
  return {application()};
}

std::optional<std::int32_t> RecordedAtspiClient::processId(const ElementHandle& application) {
  Node* node = answer(application);
  if (!node || node->pid == 0) return std::nullopt;
  return node->pid;
}

std::optional<int> RecordedAtspiClient::childCount(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  // Counts the cells that were not recorded as well: 3 headers, 1000 rows and 4 columns give 4003,
  // however few cells the fixture holds.
  if (node->isTable) return node->headers + node->rows * node->columns;
  return static_cast<int>(node->children.size());
}

// Ordinary children come first, then a table's cells row by row, the reverse of the numbering used
// in loading. With 3 headers and 4 columns, index 12 is position 9, which is row 2, column 1.
std::optional<ElementHandle> RecordedAtspiClient::childAt(const ElementHandle& element, int index) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  if (index < 0) return std::nullopt;
  if (index < static_cast<int>(node->children.size())) return handle(node->children[index]);
  if (!node->isTable) return std::nullopt;
  const int position = index - node->headers;
  // The max keeps a table without columns from dividing by zero; cellOf then refuses the position,
  // as it does one past the last row.
  Node* cell =
      cellOf(node, position / std::max(node->columns, 1), position % std::max(node->columns, 1));
  if (!cell) return std::nullopt;
  return handle(cell);
}

std::optional<ElementHandle> RecordedAtspiClient::parent(const ElementHandle& element) {
  Node* node = answer(element);
  // The application's root has no parent here, so both this and indexInParent give nothing for it.
  if (!node || !node->parent) return std::nullopt;
  return handle(node->parent);
}

std::optional<int> RecordedAtspiClient::indexInParent(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node || !node->parent) return std::nullopt;
  return node->index;
}

std::optional<std::string> RecordedAtspiClient::role(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  return node->role;
}

std::optional<std::string> RecordedAtspiClient::name(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  // Names can change through setName while another thread reads, hence the lock; role and
  // description have no setter and are read without it.
  std::lock_guard guard(lock);
  return node->name;
}

std::optional<std::string> RecordedAtspiClient::description(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  return node->description;
}

std::optional<AtspiStates> RecordedAtspiClient::states(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  std::lock_guard guard(lock);
  return node->states;
}

std::optional<Rect> RecordedAtspiClient::extents(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  std::lock_guard guard(lock);
  return node->extents;
}

// Shifts screen extents by the window's origin: a node at x 150 in a window at x 100 gives 50.
// Extents recorded in window coordinates pass through unchanged.
std::optional<Rect> RecordedAtspiClient::inWindow(const Node& node) const {
  if (!node.extents) return std::nullopt;
  if (recording->windowCoordinates) return node.extents;
  const Rect& window = recording->windowBounds;
  return Rect{node.extents->x - window.x, node.extents->y - window.y, node.extents->width,
              node.extents->height};
}

std::optional<Rect> RecordedAtspiClient::windowExtents(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  std::lock_guard guard(lock);
  return inWindow(*node);
}

namespace {

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// the border of two adjoining rows falls in just one. Absent or empty extents hold no point.
bool holdsPoint(const std::optional<Rect>& rect, Point point) {
  return rect && rect->width > 0 && rect->height > 0 && rect->minX() <= point.x &&
         point.x < rect->maxX() && rect->minY() <= point.y && point.y < rect->maxY();
}

}  // namespace

std::optional<bool> RecordedAtspiClient::containsWindowPoint(const ElementHandle& element,
                                                             Point point) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  std::lock_guard guard(lock);
  // True only for a recorded or set false. When shown is absent, the extents alone decide.
  if (node->shown == false) return false;
  return holdsPoint(inWindow(*node), point);
}

std::optional<ElementHandle> RecordedAtspiClient::accessibleAtWindowPoint(
    const ElementHandle& element, Point point) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  std::lock_guard guard(lock);
  // An object recorded as not answering gives nothing even for a point inside it; one without the
  // flag is judged by its extents.
  if (node->answersPoints == false || !holdsPoint(inWindow(*node), point)) return std::nullopt;
  // GTK 4.8 answers only with widgets already exported, which rows' insides were not when
  // recorded: a point on a shown child gives nothing, one beside the children the object.
  for (Node* child : node->children) {
    if (child->shown != false && holdsPoint(inWindow(*child), point)) {
      // Tests whether the flag was recorded, not its value, as false has already returned above.
      // An object that carries the flag hides its child; one without it returns the child.
      if (node->answersPoints) return std::nullopt;
      return handle(child);
    }
  }
  return handle(node);
}

std::optional<double> RecordedAtspiClient::currentValue(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  std::lock_guard guard(lock);
  return node->value;
}

std::optional<std::string> RecordedAtspiClient::text(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  std::lock_guard guard(lock);
  return node->text;
}

std::optional<Rect> RecordedAtspiClient::textExtents(const ElementHandle& element) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  return node->textExtents;
}

// Answers for the one relation that recordings hold; for others, and for cells without a recorded
// parent row, the list is empty. An absent result means that the application did not answer.
std::optional<std::vector<ElementHandle>> RecordedAtspiClient::relationTargets(
    const ElementHandle& element, AtspiRelationKind relation) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  std::vector<ElementHandle> targets;
  if (relation == AtspiRelationKind::nodeChildOf && node->nodeChildOf && node->parent) {
    Node* table = node->parent;
    if (*node->nodeChildOf < 0) {
      // A number of 4 leads to the cell at row 4, column 0, made on demand if it was not recorded,
      // while -1 leads to the table.
      targets.push_back(handle(table));
    } else if (Node* parentRow = cellOf(table, *node->nodeChildOf, 0)) {
      targets.push_back(handle(parentRow));
    }
  }
  return targets;
}

std::optional<ElementHandle> RecordedAtspiClient::accessibleAtPoint(const ElementHandle& element,
                                                                    Point point) {
  Node* node = answer(element);
  if (!node) return std::nullopt;
  if (node->isTable && recording->viewLocalTablePoints && node->extents) {
    // Moves the point into the coordinates of the recorded extents: for a table at (200, 100), the
    // point (10, 20) becomes (210, 120).
    point = Point{point.x + node->extents->x, point.y + node->extents->y};
  }
  auto holds = [&](Node* child) {
    return child->extents && child->extents->width > 0 && child->extents->height > 0 &&
           child->extents->minX() <= point.x && point.x < child->extents->maxX() &&
           child->extents->minY() <= point.y && point.y < child->extents->maxY();
  };
  // Looks one level down only and never returns the object asked, so a caller repeats the request
  // on the result to get deeper. Headers win over cells. Cells made on demand lie far off screen
  // and do not match a point on it.
  for (Node* child : node->children) {
    if (holds(child)) return handle(child);
  }
  for (auto& [position, cell] : node->cells) {
    if (holds(cell)) return handle(cell);
  }
  return std::nullopt;
}

std::optional<int> RecordedAtspiClient::tableRowOfChild(const ElementHandle& table,
                                                        int childIndex) {
  Node* node = answer(table);
  if (!node || !node->isTable || childIndex < node->headers) return std::nullopt;
  // Index 12 with 3 headers and 4 columns gives 9 / 4 = row 2. Headers were turned away above, as
  // they belong to no row.
  const int row = (childIndex - node->headers) / std::max(node->columns, 1);
  if (row >= node->rows) return std::nullopt;
  return row;
}

std::optional<int> RecordedAtspiClient::tableRowCount(const ElementHandle& table) {
  Node* node = answer(table);
  if (!node || !node->isTable) return std::nullopt;
  return node->rows;
}

std::optional<ElementHandle> RecordedAtspiClient::tableCellAt(const ElementHandle& table, int row,
                                                              int column) {
  Node* node = answer(table);
  if (!node || !node->isTable) return std::nullopt;
  // A position inside the table always yields a cell, recorded or made; only one outside it gives
  // nothing.
  Node* cell = cellOf(node, row, column);
  if (!cell) return std::nullopt;
  return handle(cell);
}

// The rows with a recorded cell in the selected state (GTK3 marks every cell of such a row).
std::optional<std::vector<int>> RecordedAtspiClient::tableSelectedRows(const ElementHandle& table) {
  Node* node = answer(table);
  if (!node || !node->isTable) return std::nullopt;
  std::vector<int> rows;
  // Held for the whole walk, because cellOf may insert into this map from another thread.
  std::lock_guard guard(lock);
  for (const auto& [position, cell] : node->cells) {
    const int row = position.first;
    // Cells come in row order, so comparing with the last row added is enough to list each row
    // once, in ascending order.
    if (cell->states.has(AtspiState::selected) && (rows.empty() || rows.back() != row)) {
      rows.push_back(row);
    }
  }
  return rows;
}

// Delivery lasts as long as the returned subscription, so the caller must keep it. The client's
// list holds the listener too, and goes on holding it after the subscription ends.
std::unique_ptr<AtspiSubscription> RecordedAtspiClient::subscribe(
    const std::vector<std::string>& types, EventHandler handler) {
  auto listener = std::make_shared<Listener>(Listener{types, std::move(handler), true});
  listeners.push_back(listener);
  return std::make_unique<Subscription>(std::move(listener));
}

// Builds a new, independent copy on each call, so changes a test makes to one do not reach the
// next. Keys missing from the fixture leave their part empty or unset.
std::unique_ptr<FileManagerFiles> RecordedAtspiClient::recordedFiles() const {
  auto files = std::make_unique<FakeFileManagerFiles>();
  const auto& recorded = recording->files;
  for (const auto& folder : recorded.value("folders", nlohmann::json::array())) {
    files->folders.insert(folder.get<std::string>());
  }
  if (recorded.contains("home")) files->home = recorded["home"].get<std::string>();
  for (const auto& place : recorded.value("userFolders", nlohmann::json::array())) {
    files->places.push_back({place["title"].get<std::string>(), place["path"].get<std::string>()});
  }
  // Kept in a named value because items() only refers to the object it walks; a temporary would be
  // gone before the loop used it.
  const nlohmann::json launchers = recorded.value("launchers", nlohmann::json::object());
  for (const auto& [folder, titles] : launchers.items()) {
    files->launchers[folder] = titles.get<std::vector<std::string>>();
  }
  // A null here counts as no bookmarks, the same as a missing key, where get would throw.
  if (recorded.contains("bookmarks") && recorded["bookmarks"].is_string()) {
    files->bookmarks = recorded["bookmarks"].get<std::string>();
  }
  return files;
}

}  // namespace dapplin::testing
