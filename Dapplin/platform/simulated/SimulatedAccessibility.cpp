/*
 * Keeps an element tree as a vector of nodes indexed by id and answers accessibility requests from
 * it. A request's handle goes through resolve to a node, read finds the stored value, and
 * toAXValue copies it out, all under one lock because read returns a pointer into the tree. Nodes
 * are appended and later only marked dead, so an id is not reused and an old handle cannot reach a
 * newer element. Observers own their registrations, while the tree holds them weakly; posting
 * gathers deliveries under the lock and queues them after releasing it.
 */
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace dapplin {
namespace {

// Each simulation takes the next number, so a handle from one tree is recognised as foreign by
// another even when the node ids agree. Atomic because simulations may be constructed on different
// threads.
std::atomic<std::uint64_t> nextTreeId{1};

// Matches the dead slot the constructor puts at index 0, so real nodes start at 1.
constexpr SimulatedAccessibility::NodeId kNoNode = 0;

}  // namespace

// The data behind an element handle: which tree, which node. An application element of a
// process without an application in the tree has no node and is told apart by its pid.
class SimulatedAccessibility::SimElement final : public AXElement::Data {
 public:
  SimElement(std::uint64_t tree, NodeId node, std::int32_t pid)
      : tree(tree), node(node), pid(pid) {}
  // The pid counts only when neither handle has a node: two handles without a node for pids 312
  // and 400 differ, while two handles to node 5 of one tree are equal without comparing pids.
  bool sameElement(const Data& other) const override {
    const auto* sim = dynamic_cast<const SimElement*>(&other);
    return sim && sim->tree == tree && sim->node == node && (node != kNoNode || sim->pid == pid);
  }
  // Constant after construction, so sameElement and nodeOf can read these without the simulation's
  // lock.
  const std::uint64_t tree;
  const NodeId node;
  const std::int32_t pid;
};

// Shared between an observer and its queued deliveries, so a job that runs after the observer is
// gone still finds the flag telling it to do nothing.
struct SimulatedAccessibility::ObserverState {
  std::int32_t pid;
  // Set in createObserver before the state is shared and not changed afterwards, so deliveries
  // read it without the lock.
  AXNotificationCallback callback;
  // Cleared by the observer's destructor; callbacks check it on the main queue.
  std::atomic<bool> alive{true};
  struct Entry {
    NodeId node;
    std::string name;
    // Handed back to the callback as given; it is not dereferenced here.
    void* reference;
  };
  std::vector<Entry> entries;  // guarded by the simulation's lock
};

class SimulatedAccessibility::SimObserver final : public AXObserver {
 public:
  SimObserver(SimulatedAccessibility& owner, std::shared_ptr<ObserverState> state)
      : owner(owner), state(std::move(state)) {}

  ~SimObserver() override {
    // Cleared before waiting for the lock, so deliveries already queued start being dropped at
    // once.
    state->alive = false;
    MutexLock guard(owner.lock);
    // The sweep also drops entries whose state has already expired.
    std::erase_if(owner.observers, [this](const std::weak_ptr<ObserverState>& weak) {
      const auto strong = weak.lock();
      return !strong || strong == state;
    });
  }

  AXResult<void> addNotification(const AXElement& element, std::string_view name,
                                 void* reference) override {
    MutexLock guard(owner.lock);
    const auto resolved = owner.resolve(element);
    if (!resolved.has_value()) return resolved.error();
    const NodeId node = resolved.value();
    // An observer serves one process: an element of another process is refused, even though it is
    // in the same tree.
    if (owner.nodes[node].pid != state->pid) return AXError::illegalArgument;
    // Registering the same node and name again replaces the reference instead of adding an entry,
    // so one post still gives one callback per registration.
    for (auto& entry : state->entries) {
      if (entry.node == node && entry.name == name) {
        entry.reference = reference;
        return {};
      }
    }
    state->entries.push_back({node, std::string(name), reference});
    return {};
  }

  AXResult<void> removeNotification(const AXElement& element, std::string_view name) override {
    MutexLock guard(owner.lock);
    // A registration on an element that has gone away can still be ended.
    const auto node = owner.nodeOf(element);
    if (!node) return AXError::illegalArgument;
    const auto before = state->entries.size();
    std::erase_if(state->entries,
                  [&](const ObserverState::Entry& e) { return e.node == *node && e.name == name; });
    // An unchanged size means there was no such registration, which the caller is told as an
    // error.
    if (state->entries.size() == before) return AXError::notificationUnsupported;
    return {};
  }

 private:
  SimulatedAccessibility& owner;
  std::shared_ptr<ObserverState> state;
};

SimulatedAccessibility::SimulatedAccessibility(MainQueue& mainQueue)
    : main(mainQueue), treeId(nextTreeId++) {
  nodes.emplace_back();  // node 0 stands for "no node"
  nodes[0].alive = false;
}

SimulatedAccessibility::~SimulatedAccessibility() = default;

// --- Accessibility ---------------------------------------------------------------------

// The demo runs as a process the user has trusted.
bool SimulatedAccessibility::isProcessTrusted() { return true; }

bool SimulatedAccessibility::isProcessTrustedWithPrompt() { return true; }

// Always gives a handle, even for a pid without an application; requests on it then answer
// cannotComplete. The node is fixed when the handle is made, so an application added later is
// reached only through a new handle. A destroyed application keeps its map entry, and new handles
// to it answer invalidElement.
AXElement SimulatedAccessibility::applicationElement(std::int32_t pid) {
  MutexLock guard(lock);
  const auto found = applications.find(pid);
  const NodeId node = found == applications.end() ? kNoNode : found->second;
  return AXElement(std::make_shared<const SimElement>(treeId, node, pid));
}

AXResult<void> SimulatedAccessibility::setMessagingTimeout(const AXElement& element,
                                                           float seconds) {
  const auto* data = dynamic_cast<const SimElement*>(element.get());
  // Written as a negated comparison so that NaN is refused along with negative numbers. Whether
  // the node is alive is not asked, so no lock is needed.
  if (!data || data->tree != treeId || !(seconds >= 0)) return AXError::illegalArgument;
  return {};  // every request answers at once: no timeout is ever reached
}

AXResult<AXValue> SimulatedAccessibility::copyAttributeValue(const AXElement& element,
                                                             std::string_view attribute) {
  MutexLock guard(lock);
  const auto resolved = resolve(element);
  if (!resolved.has_value()) return resolved.error();
  const auto value = read(resolved.value(), attribute);
  if (!value.has_value()) return value.error();
  return toAXValue(*value.value());
}

AXResult<AXValue::Array> SimulatedAccessibility::copyAttributeValues(const AXElement& element,
                                                                     std::string_view attribute,
                                                                     std::int64_t index,
                                                                     std::int64_t maxValues) {
  MutexLock guard(lock);
  const auto resolved = resolve(element);
  if (!resolved.has_value()) return resolved.error();
  // Checked after resolve, so a dead element is reported as such even when the range is wrong too.
  if (index < 0 || maxValues < 0) return AXError::illegalArgument;
  const auto value = read(resolved.value(), attribute);
  if (!value.has_value()) return value.error();
  const auto* array = std::get_if<Value::Array>(&value.value()->value);
  if (!array) return AXError::illegalArgument;
  AXValue::Array result;
  const auto size = static_cast<std::int64_t>(array->size());
  // Clamps the range to the list. With 10 items, index 8 and maxValues 5, min(5, 2) gives end 10
  // and items 8 and 9; index 12 gives end 12 and an empty result, not an error. Taking the minimum
  // before adding keeps a huge maxValues from overflowing.
  const std::int64_t end = index >= size ? index : index + std::min(maxValues, size - index);
  for (std::int64_t i = index; i < end; ++i) result.push_back(toAXValue((*array)[i]));
  return result;
}

AXResult<std::int64_t> SimulatedAccessibility::attributeValueCount(const AXElement& element,
                                                                   std::string_view attribute) {
  MutexLock guard(lock);
  const auto resolved = resolve(element);
  if (!resolved.has_value()) return resolved.error();
  const auto value = read(resolved.value(), attribute);
  if (!value.has_value()) return value.error();
  // Counts the stored items without converting them; a value that is not an array has no count and
  // is refused.
  const auto* array = std::get_if<Value::Array>(&value.value()->value);
  if (!array) return AXError::illegalArgument;
  return static_cast<std::int64_t>(array->size());
}

AXResult<AXValue::Array> SimulatedAccessibility::copyMultipleAttributeValues(
    const AXElement& element, std::span<const std::string_view> attributes) {
  MutexLock guard(lock);
  const auto resolved = resolve(element);
  if (!resolved.has_value()) return resolved.error();
  AXValue::Array result;
  result.reserve(attributes.size());
  for (const auto name : attributes) {
    const auto value = read(resolved.value(), name);
    // A failed attribute puts its error in its own slot, so result i belongs to attributes[i].
    // Only an element that does not resolve fails the whole call.
    result.push_back(value.has_value() ? toAXValue(*value.value())
                                       : AXValue(AXErrorValue{value.error()}));
  }
  return result;
}

AXResult<std::unique_ptr<AXObserver>> SimulatedAccessibility::createObserver(
    std::int32_t pid, AXNotificationCallback callback) {
  MutexLock guard(lock);
  auto state = std::make_shared<ObserverState>();
  state->pid = pid;
  state->callback = std::move(callback);
  // Stored as a weak pointer, so this list does not keep an observer's state alive. It must come
  // before the next line, which moves the state away.
  observers.push_back(state);
  return std::unique_ptr<AXObserver>(std::make_unique<SimObserver>(*this, std::move(state)));
}

// --- Building ----------------------------------------------------------------------------

SimulatedAccessibility::NodeId SimulatedAccessibility::newNode(std::int32_t pid,
                                                               std::string_view name) {
  // The id is the index of the slot about to be added. Appending may reallocate the vector, so a
  // Node reference taken before this call must not be used after it.
  const auto id = static_cast<NodeId>(nodes.size());
  nodes.emplace_back();
  nodes.back().pid = pid;
  if (!name.empty()) {
    // With a duplicate name, find gives the latest node, while both nodes keep the name as their
    // label.
    nodesByName[std::string(name)] = id;
    namesByNode[id] = std::string(name);
  }
  return id;
}

SimulatedAccessibility::NodeId SimulatedAccessibility::addApplication(std::int32_t pid,
                                                                      std::string_view name) {
  MutexLock guard(lock);
  const NodeId id = newNode(pid, name);
  nodes[id].attributes.emplace_back(internAttribute("AXRole"), Value("AXApplication"));
  // A second application for the same pid takes over the entry; the earlier node stays alive for
  // handles that already refer to it.
  applications[pid] = id;
  return id;
}

SimulatedAccessibility::NodeId SimulatedAccessibility::addChild(NodeId parent,
                                                                std::string_view role,
                                                                std::string_view name) {
  MutexLock guard(lock);
  // Copied out before newNode, which may move the nodes. An unknown or destroyed parent aborts
  // here, before anything is added.
  const std::int32_t pid = liveNode(parent).pid;
  const NodeId id = newNode(pid, name);
  Node& child = nodes[id];
  child.attributes.reserve(2);
  child.attributes.emplace_back(internAttribute("AXRole"), Value(std::string(role)));
  child.attributes.emplace_back(internAttribute("AXParent"), Value(Ref{parent}));
  const std::uint16_t childrenId = internAttribute("AXChildren");
  // Taken only after newNode, since an earlier reference could be left dangling.
  Node& parentNode = nodes[parent];
  Value* children = findValue(parentNode, childrenId);
  // A missing list is created, and a value of another kind, such as a stored error, is replaced by
  // an empty array so the child can be appended.
  if (!children || !std::holds_alternative<Value::Array>(children->value)) {
    if (children) {
      children->value = Value::Array{};
    } else {
      parentNode.attributes.emplace_back(childrenId, Value(Value::Array{}));
      children = &parentNode.attributes.back().second;
    }
  }
  std::get<Value::Array>(children->value).emplace_back(Ref{id});
  return id;
}

void SimulatedAccessibility::set(NodeId node, std::string_view attribute, Value value) {
  MutexLock guard(lock);
  setLocked(node, attribute, std::move(value));
}

void SimulatedAccessibility::setFrame(NodeId node, const Rect& frame) {
  // One change under one lock: a reading sees the old rectangle or the new one, never half.
  MutexLock guard(lock);
  setLocked(node, "AXPosition", Point{frame.x, frame.y});
  setLocked(node, "AXSize", Size{frame.width, frame.height});
}

void SimulatedAccessibility::setLocked(NodeId node, std::string_view attribute, Value value) {
  // Interning comes first so that a new name has an id to be stored under; the value then replaces
  // the old one in place, which keeps one entry per attribute.
  const std::uint16_t id = internAttribute(attribute);
  Node& target = liveNode(node);
  if (Value* existing = findValue(target, id)) {
    *existing = std::move(value);
  } else {
    target.attributes.emplace_back(id, std::move(value));
  }
}

void SimulatedAccessibility::removeAttribute(NodeId node, std::string_view attribute) {
  MutexLock guard(lock);
  const auto id = attributeId(attribute);
  // A name that was never interned cannot be on a node, so there is nothing to remove. This
  // returns before the liveNode check.
  if (!id) return;
  std::erase_if(liveNode(node).attributes, [&](const auto& entry) { return entry.first == *id; });
}

void SimulatedAccessibility::destroy(NodeId node) {
  MutexLock guard(lock);
  // Called for its check alone: a node that is unknown or already destroyed aborts.
  liveNode(node);
  const auto childrenId = attributeId("AXChildren");
  // Only the children that name this node as their parent go with it.
  const auto parentOf = [&](NodeId child) REQUIRES(lock) -> NodeId {
    const auto parentId = attributeId("AXParent");
    const Value* parent =
        parentId && child < nodes.size() ? findValue(nodes[child], *parentId) : nullptr;
    const auto* ref = parent ? std::get_if<Ref>(&parent->value) : nullptr;
    return ref ? ref->node : kNoNode;
  };
  // Detaching from the parent must come before the loop below, which clears the AXParent value
  // this lookup reads.
  if (const NodeId parent = parentOf(node);
      childrenId && parent != kNoNode && nodes[parent].alive) {
    if (Value* siblings = findValue(nodes[parent], *childrenId)) {
      if (auto* array = std::get_if<Value::Array>(&siblings->value)) {
        std::erase_if(*array, [&](const Value& v) {
          const auto* r = std::get_if<Ref>(&v.value);
          return r && r->node == node;
        });
      }
    }
  }
  // A worklist instead of recursion, so a deep tree does not use up the call stack.
  std::vector<NodeId> pending{node};
  while (!pending.empty()) {
    const NodeId current = pending.back();
    pending.pop_back();
    Node& doomed = nodes[current];
    // A child listed twice is queued twice; the second visit ends here.
    if (!doomed.alive) continue;
    if (childrenId) {
      if (const Value* children = findValue(doomed, *childrenId)) {
        if (const auto* array = std::get_if<Value::Array>(&children->value)) {
          for (const Value& child : *array) {
            const auto* ref = std::get_if<Ref>(&child.value);
            // If node 7 lists node 9 but 9 names node 4 as its parent, destroying 7 leaves 9
            // alive.
            if (ref && parentOf(ref->node) == current) pending.push_back(ref->node);
          }
        }
      }
    }
    // The children are queued by now, so the list can go. The slot and its pid stay, which lets
    // postNotification still announce a destroyed node.
    doomed.alive = false;
    doomed.attributes.clear();
    doomed.attributes.shrink_to_fit();
  }
}

std::optional<SimulatedAccessibility::Value> SimulatedAccessibility::stored(
    NodeId node, std::string_view attribute) const {
  MutexLock guard(lock);
  const auto id = attributeId(attribute);
  // A destroyed node has no attributes left, so it gives nothing rather than aborting. A stored
  // error comes back as a plain value, unlike through read.
  if (!id || node >= nodes.size()) return std::nullopt;
  const Value* value = findValue(nodes[node], *id);
  if (!value) return std::nullopt;
  return *value;
}

std::vector<SimulatedAccessibility::NodeId> SimulatedAccessibility::references(
    NodeId node, std::string_view attribute) const {
  MutexLock guard(lock);
  std::vector<NodeId> result;
  const auto id = attributeId(attribute);
  const Value* value = id && node < nodes.size() ? findValue(nodes[node], *id) : nullptr;
  const auto* array = value ? std::get_if<Value::Array>(&value->value) : nullptr;
  if (!array) return result;
  for (const Value& item : *array) {
    if (const auto* ref = std::get_if<Ref>(&item.value)) result.push_back(ref->node);
  }
  return result;
}

std::optional<SimulatedAccessibility::NodeId> SimulatedAccessibility::find(
    std::string_view name) const {
  MutexLock guard(lock);
  // Names outlive their nodes: after destroy, the id is still found and its element answers
  // invalidElement.
  const auto found = nodesByName.find(std::string(name));
  if (found == nodesByName.end()) return std::nullopt;
  return found->second;
}

SimulatedAccessibility::NodeId SimulatedAccessibility::node(std::string_view name) const {
  // Takes no lock here because find takes it itself.
  const auto found = find(name);
  if (!found) {
    std::fprintf(stderr, "SimulatedAccessibility: no node named \"%.*s\"\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return *found;
}

AXElement SimulatedAccessibility::element(NodeId node) const {
  MutexLock guard(lock);
  return makeElement(node);
}

std::optional<SimulatedAccessibility::NodeId> SimulatedAccessibility::nodeOf(
    const AXElement& element) const {
  const auto* data = dynamic_cast<const SimElement*>(element.get());
  // Does not ask whether the node is alive; removeNotification relies on that to end registrations
  // on destroyed elements.
  if (!data || data->tree != treeId || data->node == kNoNode) return std::nullopt;
  return data->node;
}

std::string SimulatedAccessibility::label(NodeId node) const {
  MutexLock guard(lock);
  return labelLocked(node);
}

// --- Notifications ---------------------------------------------------------------------

void SimulatedAccessibility::postNotification(NodeId node, std::string_view name) {
  std::vector<Job> deliveries;
  {
    MutexLock guard(lock);
    // Only the range is checked, not whether the node is alive, so a removal can be posted after
    // destroy.
    if (node >= nodes.size()) return;
    const AXElement subject = makeElement(node);
    for (const auto& weak : observers) {
      const auto state = weak.lock();
      if (!state || state->pid != nodes[node].pid) continue;
      for (const auto& entry : state->entries) {
        if (entry.node != node || entry.name != name) continue;
        // The job owns all it needs: the state, the handle and a copy of the name, whose view may
        // no longer be valid when the main queue runs it.
        deliveries.push_back([state, subject, text = std::string(name), ref = entry.reference] {
          // Tested when the job runs, not when it is queued, so an observer destroyed in between
          // gets no callback.
          if (state->alive) state->callback(subject, text, ref);
        });
      }
    }
  }
  // Queued outside the lock: the main queue may run the job at once.
  for (auto& job : deliveries) main.async(std::move(job));
}

// --- Internals (lock held) ---------------------------------------------------------------

std::optional<std::uint16_t> SimulatedAccessibility::attributeId(std::string_view name) const {
  const auto found = attributeIds.find(std::string(name));
  if (found == attributeIds.end()) return std::nullopt;
  return found->second;
}

std::uint16_t SimulatedAccessibility::internAttribute(std::string_view name) {
  if (const auto id = attributeId(name)) return *id;
  // The id is the name's index in attributeNames. In a new tree, addApplication and then addChild
  // give AXRole 0, AXParent 1 and AXChildren 2; nodes then store and compare these numbers instead
  // of strings.
  const auto id = static_cast<std::uint16_t>(attributeNames.size());
  attributeNames.emplace_back(name);
  attributeIds.emplace(std::string(name), id);
  return id;
}

// A linear search through the node's attributes. The pointer holds only until that list grows or
// shrinks.
SimulatedAccessibility::Value* SimulatedAccessibility::findValue(Node& node, std::uint16_t id) {
  for (auto& [key, value] : node.attributes) {
    if (key == id) return &value;
  }
  return nullptr;
}

const SimulatedAccessibility::Value* SimulatedAccessibility::findValue(const Node& node,
                                                                       std::uint16_t id) const {
  for (const auto& [key, value] : node.attributes) {
    if (key == id) return &value;
  }
  return nullptr;
}

SimulatedAccessibility::Node& SimulatedAccessibility::liveNode(NodeId node) {
  // Building methods treat a bad id as a caller's mistake and stop the program, whereas requests
  // through a handle get an error from resolve.
  if (node == kNoNode || node >= nodes.size() || !nodes[node].alive) {
    std::fprintf(stderr, "SimulatedAccessibility: node %u does not exist\n", node);
    std::abort();
  }
  return nodes[node];
}

AXResult<SimulatedAccessibility::NodeId> SimulatedAccessibility::resolve(
    const AXElement& element) const {
  const auto* data = dynamic_cast<const SimElement*>(element.get());
  // The order of the tests chooses the error: a foreign or empty handle is illegalArgument, a
  // process without an application cannotComplete, and a destroyed node invalidElement.
  if (!data || data->tree != treeId) return AXError::illegalArgument;
  if (data->node == kNoNode) return AXError::cannotComplete;
  if (data->node >= nodes.size() || !nodes[data->node].alive) return AXError::invalidElement;
  return data->node;
}

AXResult<const SimulatedAccessibility::Value*> SimulatedAccessibility::read(
    NodeId node, std::string_view attribute) const {
  const auto id = attributeId(attribute);
  // Indexes without a range check, so the node must come from resolve. An attribute name not yet
  // known is not interned by being read.
  const Value* value = id ? findValue(nodes[node], *id) : nullptr;
  if (!value) return AXError::attributeUnsupported;
  // A stored error becomes the result's failure, so callers see it just as they would a real
  // application's refusal.
  if (const auto* error = std::get_if<AXErrorValue>(&value->value)) return error->error;
  return value;
}

AXValue SimulatedAccessibility::toAXValue(const Value& value) const {
  // Node references become new element handles, and arrays are converted item by item at any
  // depth. An error inside an array stays an item, since only read turns a top-level error into a
  // failure.
  return std::visit(
      [this](const auto& v) REQUIRES(lock) -> AXValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Ref>) {
          return makeElement(v.node);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const FileURL>>) {
          return *v;
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          AXValue::Array array;
          array.reserve(v.size());
          for (const auto& item : v) array.push_back(toAXValue(item));
          return array;
        } else {
          return v;
        }
      },
      value.value);
}

AXElement SimulatedAccessibility::makeElement(NodeId node) const {
  // Works for destroyed nodes too, whose pid is kept; an id outside the tree gets pid 0.
  const std::int32_t pid = node < nodes.size() ? nodes[node].pid : 0;
  return AXElement(std::make_shared<const SimElement>(treeId, node, pid));
}

std::string SimulatedAccessibility::labelLocked(NodeId node) const {
  const auto found = namesByNode.find(node);
  if (found != namesByNode.end()) return found->second;
  // A node added without a name, say id 7, is labelled "#7".
  return "#" + std::to_string(node);
}

}  // namespace dapplin
