#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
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
// the tree is built in code or loaded from a recorded tree (JSON, below), requests can be
// made to fail per element and attribute, every request is counted, and notifications
// posted by the owner reach the observers on the main queue. Used by the tests and by the
// demo.
//
// Threads: every operation, building and changing the tree included, may be called from
// any thread; one lock guards the whole tree, so a reading on the reader queue sees each
// change either wholly or not at all. Observer callbacks run on the given main queue.
// The simulation must outlive the element handles' use and every observer it made.
//
// Requests answer at once unless a delay is injected (Failure::delay): then the request
// waits, without holding the lock, for the delay or the messaging timeout in effect,
// whichever is shorter (the element's own timeout, else its application's, else 6 s). The
// wait is the constructor's `wait`, a real sleep unless a test passes its own. A timeout
// can also be injected as an error that answers at once.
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
//     "childrenAlsoAs": ["AXRows"], attributes that list the same children
//     "failures": {NAME: FAILURE}   NAME "*" stands for every attribute of the node
//   }
//   VALUE: a string, number, boolean or array of VALUEs, or one of
//     {"element": "name"}  {"url": "file:///Users/me/"}  {"point": [x, y]}
//     {"size": [w, h]}     {"error": "noValue"} (reading the attribute gives that error)
//   FAILURE: "timeout", "wrongType", an error name ("noValue", "cannotComplete", ...), or
//     {"delay": seconds} for an application that answers late.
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

  // How an injected failure answers.
  struct Failure {
    enum class Kind { error, wrongType, delay };
    Kind kind = Kind::error;
    AXError error = AXError::failure;  // for Kind::error
    double seconds = 0;                // for Kind::delay

    static Failure of(AXError error) { return {Kind::error, error}; }
    static Failure timeout() { return of(AXError::timeout); }
    // The value comes back as another type: a string as a number, a point as a size, a
    // size as a point, anything else as a string.
    static Failure wrongType() { return {Kind::wrongType, AXError::failure}; }
    // A busy application: the request waits `seconds`, or the messaging timeout when that
    // is shorter, and then answers AXError::timeout. Combines with the other kinds.
    static Failure delay(double seconds) { return {Kind::delay, AXError::failure, seconds}; }
  };

  // The messaging timeout of an element on which none was set, nor on its application.
  static constexpr double kDefaultMessagingTimeout = 6;

  enum class Operation {
    applicationElement,
    setMessagingTimeout,
    copyAttributeValue,
    copyAttributeValues,
    attributeValueCount,
    copyMultipleAttributeValues,
    createObserver,
    addNotification,
    removeNotification,
  };
  static constexpr std::size_t kOperationCount = 9;

  // One request, as recorded while recording is on.
  struct Request {
    Operation operation;
    std::string element;    // the node's name, or "#id" for a node without one
    std::string attribute;  // names joined by "," for copyMultipleAttributeValues
    std::int64_t index = 0;
    std::int64_t maxValues = 0;
    bool operator==(const Request&) const = default;
  };

  static constexpr std::string_view kEveryAttribute = "*";

  // How a delayed request waits; by default the calling thread sleeps.
  using Waiter = std::function<void(double seconds)>;
  explicit SimulatedAccessibility(MainQueue& mainQueue, Waiter wait = {});
  ~SimulatedAccessibility() override;

  // --- Accessibility -----------------------------------------------------------------
  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;
  AXElement applicationElement(std::int32_t pid) override;
  std::optional<AXError> setMessagingTimeout(const AXElement& element, float seconds) override;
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
  // Reads the stored value, without counting a request.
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

  // Adds the applications of a recorded tree. Absent on success; otherwise a message, and
  // the tree may hold part of the document.
  std::optional<std::string> loadJSON(const nlohmann::json& document);

  // --- Failures ------------------------------------------------------------------------
  // Every later request for `attribute` of `node` (kEveryAttribute: for any attribute, and
  // a copyMultipleAttributeValues request fails as a whole) answers with `failure`; with
  // `only`, just requests of that operation do.
  void inject(NodeId node, std::string_view attribute, Failure failure,
              std::optional<Operation> only = std::nullopt);
  void clearFailures();
  // Registrations of `name` on `node` fail with `error`.
  void failNotification(NodeId node, std::string_view name, AXError error);
  void setObserverCreationError(std::optional<AXError> error);

  // --- Counters and recording ----------------------------------------------------------
  std::uint64_t requestCount(Operation operation) const;
  std::uint64_t totalRequests() const;
  // Starts a fresh count and an empty record.
  void resetCounters();
  void setRecording(bool on);
  std::vector<Request> requests() const;
  // Called with every request as it is made, on the requesting thread and under the
  // simulation's lock, so it must not call the simulation. Lets a caller act at an exact
  // point of a reading, e.g. cancel it after its tenth request. Empty to remove.
  using RequestHook = std::function<void(const Request&)>;
  void setRequestHook(RequestHook hook);

  // --- Trust, timeouts, observers ------------------------------------------------------
  void setTrusted(bool trusted);
  int promptCount() const;
  std::optional<float> messagingTimeout(NodeId node) const;

  struct Registration {
    NodeId node;
    std::string name;
    bool operator==(const Registration&) const = default;
  };
  // The registrations of all live observers, in registration order.
  std::vector<Registration> registrations() const;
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
  struct Injected {
    Failure failure;
    std::optional<Operation> only;
  };
  // A value read from the tree: the stored one, or a replacement of another type.
  struct Read {
    const Value* stored = nullptr;
    std::optional<Value> replaced;
    const Value& get() const { return replaced ? *replaced : *stored; }
  };
  using FailureKey = std::pair<NodeId, std::int32_t>;  // attribute id, -1 for every one

  // All below: call with `lock` held.
  std::optional<std::uint16_t> attributeId(std::string_view name) const REQUIRES(lock);
  std::uint16_t internAttribute(std::string_view name) REQUIRES(lock);
  Value* findValue(Node& node, std::uint16_t id) REQUIRES(lock);
  const Value* findValue(const Node& node, std::uint16_t id) const REQUIRES(lock);
  NodeId newNode(std::int32_t pid, std::string_view name) REQUIRES(lock);
  Node& liveNode(NodeId node) REQUIRES(lock);
  void setLocked(NodeId node, std::string_view attribute, Value value) REQUIRES(lock);
  AXResult<NodeId> resolve(const AXElement& element) const REQUIRES(lock);
  // The latest failure injected for the request, delays or other kinds.
  const Injected* failureFor(NodeId node, std::optional<std::uint16_t> attribute,
                             Operation operation, bool delays = false) const REQUIRES(lock);
  // Waits out an injected delay with `lock` let go meanwhile. An error when the request
  // answers with one (a timeout, or the element went away meanwhile).
  std::optional<AXError> waitOutDelay(NodeId node, std::span<const std::string_view> attributes,
                                      Operation operation) REQUIRES(lock);
  // Refers to the stored value rather than copying it, so a range request on a long list
  // costs the range, not the list.
  AXResult<Read> read(NodeId node, std::string_view attribute, Operation operation) const
      REQUIRES(lock);
  AXValue toAXValue(const Value& value) const REQUIRES(lock);
  AXElement makeElement(NodeId node) const REQUIRES(lock);
  void count(Operation operation, NodeId node, std::string_view attribute, std::int64_t index = 0,
             std::int64_t maxValues = 0) REQUIRES(lock);
  std::string labelLocked(NodeId node) const REQUIRES(lock);

  MainQueue& main;
  const Waiter wait;
  const std::uint64_t treeId;
  mutable Mutex lock;
  std::vector<Node> nodes GUARDED_BY(lock);  // [0] unused
  std::unordered_map<std::string, NodeId> nodesByName GUARDED_BY(lock);
  std::unordered_map<NodeId, std::string> namesByNode GUARDED_BY(lock);
  std::unordered_map<std::int32_t, NodeId> applications GUARDED_BY(lock);
  std::vector<std::string> attributeNames GUARDED_BY(lock);
  std::unordered_map<std::string, std::uint16_t> attributeIds GUARDED_BY(lock);
  std::map<FailureKey, std::vector<Injected>> failures GUARDED_BY(lock);
  std::map<std::pair<NodeId, std::string>, AXError> notificationFailures GUARDED_BY(lock);
  std::optional<AXError> observerCreationError GUARDED_BY(lock);
  std::array<std::uint64_t, kOperationCount> counts GUARDED_BY(lock){};
  bool recording GUARDED_BY(lock) = false;
  std::vector<Request> recorded GUARDED_BY(lock);
  RequestHook hook GUARDED_BY(lock);
  bool trusted GUARDED_BY(lock) = true;
  int prompts GUARDED_BY(lock) = 0;
  std::unordered_map<NodeId, float> timeouts GUARDED_BY(lock);
  std::vector<std::weak_ptr<ObserverState>> observers GUARDED_BY(lock);
};

const char* toString(SimulatedAccessibility::Operation operation);

}  // namespace dapplin
