#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Dapplin/platform/Accessibility.hpp"
#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin {

// The accessibility interface over an in-memory element tree, standing in for Finder's:
// the tree is built in code or loaded from a recorded tree (JSON, below), and
// notifications posted by the owner reach the observers on the main queue. Used by the
// demo and by the tests.
//
// Threads: every operation, building and changing the tree included, may be called from
// any thread; one lock guards the whole tree, so a reading on the reader queue sees each
// change either wholly or not at all. Observer callbacks run on the given main queue.
// The simulation must outlive the element handles' use and every observer it made.
//
// The simulated application answers every request at once, so a messaging timeout is
// accepted and never reached. Errors a real application gives are part of the tree: an
// attribute may hold an error value, and a destroyed element answers invalidElement.
//
// Recorded trees (loadJSON). A document is an object; only "applications" is read here
// (SimulatedWindowList and SimulatedFavorites read their own keys of the same document):
//
//   {"applications": [NODE with "pid": 312, ...]}
//
//   NODE: {
//     "name": "window",             optional; how tests and {"element": ...} find the node
//     "role": "AXWindow",           shorthand for "attributes": {"AXRole": ...}
//     "frame": [x, y, w, h],        shorthand for AXPosition (point) and AXSize (size)
//     "attributes": {NAME: VALUE},  any attributes; they override the shorthands
//     "children": [NODE, ...],      sets "AXChildren" and each child's "AXParent"
//     "childrenAlsoAs": ["AXRows"]  attributes that list the same children
//   }
//   VALUE: a string, number, boolean or array of VALUEs, or one of
//     {"element": "name"}  {"url": "file:///Users/me/"}  {"point": [x, y]}
//     {"size": [w, h]}     {"error": "noValue"} (reading the attribute gives that error)
//   Other keys are left alone.
class SimulatedAccessibility final : public Accessibility {
 public:
  using NodeId = std::uint32_t;

  // A reference from a value to a node of this tree.
  struct Ref {
    NodeId node;
  };

  // An attribute value as stored: AXValue with elements held as node references.
  struct Value {
    using Array = std::vector<Value>;
    std::variant<Ref, std::string, std::shared_ptr<const FileURL>, Point, Size, double, bool, Array,
                 AXErrorValue>
        value;

    Value(Ref ref) : value(ref) {}
    Value(std::string text) : value(std::move(text)) {}
    Value(const char* text) : value(std::string(text)) {}
    Value(FileURL url) : value(std::make_shared<const FileURL>(std::move(url))) {}
    Value(Point point) : value(point) {}
    Value(Size size) : value(size) {}
    Value(double number) : value(number) {}
    Value(bool flag) : value(flag) {}
    Value(Array values) : value(std::move(values)) {}
    Value(AXErrorValue error) : value(error) {}
  };

  explicit SimulatedAccessibility(MainQueue& mainQueue);
  ~SimulatedAccessibility() override;

  // --- Accessibility -----------------------------------------------------------------
  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;
  AXElement applicationElement(std::int32_t pid) override;
  AXResult<void> setMessagingTimeout(const AXElement& element, float seconds) override;
  AXResult<AXValue> copyAttributeValue(const AXElement& element,
                                       std::string_view attribute) override;
  AXResult<AXValue::Array> copyAttributeValues(const AXElement& element, std::string_view attribute,
                                               std::int64_t index, std::int64_t maxValues) override;
  AXResult<std::int64_t> attributeValueCount(const AXElement& element,
                                             std::string_view attribute) override;
  AXResult<AXValue::Array> copyMultipleAttributeValues(
      const AXElement& element, std::span<const std::string_view> attributes) override;
  AXResult<std::unique_ptr<AXObserver>> createObserver(std::int32_t pid,
                                                       AXNotificationCallback callback) override;

  // --- Building and changing the tree ------------------------------------------------
  // The application element of `pid` (an "AXApplication"); `name` may be empty.
  NodeId addApplication(std::int32_t pid, std::string_view name = {});
  // A new last child of `parent` with the given role: appended to the parent's
  // "AXChildren", with "AXParent" set to the parent.
  NodeId addChild(NodeId parent, std::string_view role, std::string_view name = {});
  void set(NodeId node, std::string_view attribute, Value value);
  // AXPosition and AXSize.
  void setFrame(NodeId node, const Rect& frame);
  void removeAttribute(NodeId node, std::string_view attribute);
  // Removes the node and everything below it from the tree (and from its parent's
  // "AXChildren"); requests on their elements then give AXError::invalidElement.
  void destroy(NodeId node);
  // The stored value, read directly rather than through the interface.
  std::optional<Value> stored(NodeId node, std::string_view attribute) const;

  // The nodes an array attribute refers to, in order (non-references skipped).
  std::vector<NodeId> references(NodeId node, std::string_view attribute) const;

  // Nodes by name, and elements by node.
  std::optional<NodeId> find(std::string_view name) const;
  // Like find, for names the caller knows to exist; aborts otherwise.
  NodeId node(std::string_view name) const;
  AXElement element(NodeId node) const;
  AXElement element(std::string_view name) const { return element(node(name)); }
  // The node behind a handle made by this simulation.
  std::optional<NodeId> nodeOf(const AXElement& element) const;
  // The node's name, or "#id".
  std::string label(NodeId node) const;

  // Adds the applications of a recorded tree. A failure is a message, and the tree may then
  // hold part of the document.
  Result<void, std::string> loadJSON(const nlohmann::json& document);

  // --- Notifications -------------------------------------------------------------------
  // Delivers `name` for `node` to every live observer of the node's process that has it
  // registered: each callback is queued on the main queue.
  void postNotification(NodeId node, std::string_view name);

 private:
  class SimElement;
  class SimObserver;
  struct ObserverState;
  struct Node {
    bool alive = true;
    std::int32_t pid = 0;
    std::vector<std::pair<std::uint16_t, Value>> attributes;
  };

  // All below: call with `lock` held.
  std::optional<std::uint16_t> attributeId(std::string_view name) const REQUIRES(lock);
  std::uint16_t internAttribute(std::string_view name) REQUIRES(lock);
  Value* findValue(Node& node, std::uint16_t id) REQUIRES(lock);
  const Value* findValue(const Node& node, std::uint16_t id) const REQUIRES(lock);
  NodeId newNode(std::int32_t pid, std::string_view name) REQUIRES(lock);
  Node& liveNode(NodeId node) REQUIRES(lock);
  void setLocked(NodeId node, std::string_view attribute, Value value) REQUIRES(lock);
  AXResult<NodeId> resolve(const AXElement& element) const REQUIRES(lock);
  // Refers to the stored value rather than copying it, so a range request on a long list
  // costs the range, not the list.
  AXResult<const Value*> read(NodeId node, std::string_view attribute) const REQUIRES(lock);
  AXValue toAXValue(const Value& value) const REQUIRES(lock);
  AXElement makeElement(NodeId node) const REQUIRES(lock);
  std::string labelLocked(NodeId node) const REQUIRES(lock);

  MainQueue& main;
  const std::uint64_t treeId;
  mutable Mutex lock;
  std::vector<Node> nodes GUARDED_BY(lock);  // [0] unused
  std::unordered_map<std::string, NodeId> nodesByName GUARDED_BY(lock);
  std::unordered_map<NodeId, std::string> namesByNode GUARDED_BY(lock);
  std::unordered_map<std::int32_t, NodeId> applications GUARDED_BY(lock);
  std::vector<std::string> attributeNames GUARDED_BY(lock);
  std::unordered_map<std::string, std::uint16_t> attributeIds GUARDED_BY(lock);
  std::vector<std::weak_ptr<ObserverState>> observers GUARDED_BY(lock);
};

}  // namespace dapplin
