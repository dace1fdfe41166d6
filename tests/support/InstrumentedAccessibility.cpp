/*
 * Wraps another Accessibility so that tests can count, record, delay, fail or falsify what it
 * answers. An attribute read is counted, held for an injected delay, and then either answered with
 * an injected error or forwarded, after which the answer may be changed to another type. One lock
 * guards the counters, failures, timeouts, trust and registrations; it is not held while a request
 * is forwarded or the waiter runs. Observers made here refer back to this object, so they must be
 * destroyed before it.
 */
#include "tests/support/InstrumentedAccessibility.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"

namespace dapplin::testing {
namespace {

using Failure = InstrumentedAccessibility::Failure;

// Deep enough for any tree a test builds; stops a cycle of AXParent references.
constexpr int kMaximumAncestors = 1000;

// The value as another type: a string as a number, a point as a size, a size as a point,
// anything else as a string.
AXValue otherType(const AXValue& value) {
  if (value.as<std::string>()) return AXValue(0.0);
  // A point (3, 4) becomes a size 3 wide and 4 high: the numbers survive and only the type
  // differs.
  if (const auto* point = value.as<Point>()) return AXValue(Size{point->x, point->y});
  if (const auto* size = value.as<Size>()) return AXValue(Point{size->width, size->height});
  return AXValue("wrong type");
}

// Errors that say the element itself cannot be asked anything.
bool unreachable(AXError error) {
  // In waitOutDelay these errors end the request at once when the element itself gives them; other
  // errors merely end the walk to its ancestors.
  return error == AXError::invalidElement || error == AXError::cannotComplete ||
         error == AXError::illegalArgument;
}

// Thrown while recorded failures are parsed and caught in injectRecorded, which returns the
// message as its error.
struct Unreadable {
  std::string message;
};

// Reads one recorded failure. {"delay": 0.5} is a delay of half a second; a string is either
// "wrongType" or the name of an AXError. An object with a second key or a negative delay misses
// the first case and is then rejected for not being a string. `where` only serves the message.
Failure failureOf(const nlohmann::json& value, const std::string& where) {
  if (value.is_object() && value.size() == 1 && value.contains("delay") &&
      value["delay"].is_number() && value["delay"].get<double>() >= 0) {
    return Failure::delay(value["delay"].get<double>());
  }
  if (!value.is_string()) throw Unreadable{where + ": expected a string or {\"delay\": s}"};
  const auto text = value.get<std::string>();
  if (text == "wrongType") return Failure::wrongType();
  const auto error = axErrorNamed(text);
  if (!error) throw Unreadable{where + ": unknown failure \"" + text + "\""};
  return Failure::of(*error);
}

}  // namespace

// Forwards to the inner observer and keeps what it registered; injected registration
// failures answer before the inner observer is asked.
class InstrumentedAccessibility::Observer final : public AXObserver {
 public:
  // The id is the key of this observer's entry in the owner's table of registrations.
  Observer(InstrumentedAccessibility& owner, std::uint64_t id, std::unique_ptr<AXObserver> inner)
      : owner(owner), id(id), inner(std::move(inner)) {}

  ~Observer() override {
    inner.reset();  // no callback after this
    // Locked only now, so the inner observer is destroyed without the owner's lock held.
    MutexLock guard(owner.lock);
    owner.observed.erase(id);
  }

  AXResult<void> addNotification(const AXElement& element, std::string_view name,
                                 void* reference) override {
    {
      MutexLock guard(owner.lock);
      owner.count(Operation::addNotification, element, name);
      // The request is already counted, so a refused registration still shows in the counters. The
      // failure injected first for an element and name wins here, while failureFor prefers the
      // latest.
      for (const auto& [registration, error] : owner.notificationFailures) {
        if (registration.element == element && registration.name == name) return error;
      }
    }
    // Called with the lock released. Only a registration that the inner observer accepted reaches
    // the table.
    if (auto added = inner->addNotification(element, name, reference); !added) return added;
    MutexLock guard(owner.lock);
    auto& mine = owner.observed[id];
    const Registration made{element, std::string(name)};
    // Adding the same pair again leaves a single record.
    if (std::find(mine.begin(), mine.end(), made) == mine.end()) mine.push_back(made);
    return {};
  }

  AXResult<void> removeNotification(const AXElement& element, std::string_view name) override {
    {
      MutexLock guard(owner.lock);
      owner.count(Operation::removeNotification, element, name);
    }
    // When the inner observer refuses the removal, the registration stays on record.
    if (auto removed = inner->removeNotification(element, name); !removed) return removed;
    MutexLock guard(owner.lock);
    std::erase(owner.observed[id], Registration{element, std::string(name)});
    return {};
  }

 private:
  InstrumentedAccessibility& owner;
  const std::uint64_t id;
  std::unique_ptr<AXObserver> inner;
};

const char* toString(InstrumentedAccessibility::Operation operation) {
  using Op = InstrumentedAccessibility::Operation;
  switch (operation) {
    case Op::applicationElement:
      return "applicationElement";
    case Op::setMessagingTimeout:
      return "setMessagingTimeout";
    case Op::copyAttributeValue:
      return "copyAttributeValue";
    case Op::copyAttributeValues:
      return "copyAttributeValues";
    case Op::attributeValueCount:
      return "attributeValueCount";
    case Op::copyMultipleAttributeValues:
      return "copyMultipleAttributeValues";
    case Op::createObserver:
      return "createObserver";
    case Op::addNotification:
      return "addNotification";
    case Op::removeNotification:
      return "removeNotification";
  }
  // Reached only by a value outside the enumeration. With no default case above, a compiler that
  // checks enum switches can point out an operation left out.
  return "?";
}

InstrumentedAccessibility::InstrumentedAccessibility(Accessibility& inner, Labeller labeller,
                                                     Waiter waiter)
    : inner(inner),
      label(labeller ? std::move(labeller)
                     : Labeller([](const AXElement&) { return std::string("?"); })),
      wait(waiter ? std::move(waiter) : Waiter([](double) {})) {}

// The labeller keeps a reference to the simulation, which must therefore outlive this object.
// Elements the simulation does not know are labelled "?".
InstrumentedAccessibility::InstrumentedAccessibility(SimulatedAccessibility& simulation,
                                                     Waiter waiter)
    : InstrumentedAccessibility(
          simulation,
          [&simulation](const AXElement& element) {
            const auto node = simulation.nodeOf(element);
            return node ? simulation.label(*node) : std::string("?");
          },
          std::move(waiter)) {}

InstrumentedAccessibility::~InstrumentedAccessibility() = default;

// --- Accessibility ---------------------------------------------------------------------

bool InstrumentedAccessibility::isProcessTrusted() {
  {
    MutexLock guard(lock);
    // A set override answers alone; the inner implementation is not asked.
    if (trusted) return *trusted;
  }
  return inner.isProcessTrusted();
}

bool InstrumentedAccessibility::isProcessTrustedWithPrompt() {
  std::optional<bool> overridden;
  {
    MutexLock guard(lock);
    // Copied out so that the inner prompt, if it is needed, runs without the lock.
    overridden = trusted;
  }
  const bool answer = overridden ? *overridden : inner.isProcessTrustedWithPrompt();
  MutexLock guard(lock);
  // Only a negative answer counts as a prompt: with trust overridden to false, two calls make
  // promptCount 2, and with true it stays 0.
  if (!answer) ++prompts;
  return answer;
}

AXElement InstrumentedAccessibility::applicationElement(std::int32_t pid) {
  // Asked first because count needs the element for its label. Injected failures do not apply to
  // this call.
  AXElement element = inner.applicationElement(pid);
  MutexLock guard(lock);
  count(Operation::applicationElement, element, {});
  return element;
}

AXResult<void> InstrumentedAccessibility::setMessagingTimeout(const AXElement& element,
                                                              float seconds) {
  {
    MutexLock guard(lock);
    count(Operation::setMessagingTimeout, element, {});
  }
  // A timeout the inner implementation refuses is not remembered, so waitOutDelay goes on using
  // the earlier one.
  if (auto set = inner.setMessagingTimeout(element, seconds); !set) return set;
  MutexLock guard(lock);
  // Each element has at most one entry; setting a timeout again overwrites it.
  const auto found = std::find_if(timeouts.begin(), timeouts.end(),
                                  [&](const auto& entry) { return entry.first == element; });
  if (found != timeouts.end()) {
    found->second = seconds;
  } else {
    timeouts.emplace_back(element, seconds);
  }
  return {};
}

AXResult<AXValue> InstrumentedAccessibility::copyAttributeValue(const AXElement& element,
                                                                std::string_view attribute) {
  constexpr auto operation = Operation::copyAttributeValue;
  {
    MutexLock guard(lock);
    count(operation, element, attribute);
  }
  // The single name is passed as a span of one. A delay longer than the timeout ends the read
  // here, before errors or wrong types are considered.
  if (auto waited = waitOutDelay(element, {&attribute, 1}, operation); !waited)
    return waited.error();
  // Looked up after the wait, so a failure injected while the waiter runs already applies.
  const auto failure = answerFailure(element, attribute, operation);
  if (failure && failure->kind == Failure::Kind::error) return failure->error;
  auto answer = inner.copyAttributeValue(element, attribute);
  // An error from the inner implementation goes out unchanged; a wrong type can only replace a
  // real value.
  if (!answer.has_value() || !failure) return answer;
  return otherType(answer.value());
}

AXResult<AXValue::Array> InstrumentedAccessibility::copyAttributeValues(const AXElement& element,
                                                                        std::string_view attribute,
                                                                        std::int64_t index,
                                                                        std::int64_t maxValues) {
  constexpr auto operation = Operation::copyAttributeValues;
  {
    MutexLock guard(lock);
    count(operation, element, attribute, index, maxValues);
  }
  if (auto waited = waitOutDelay(element, {&attribute, 1}, operation); !waited)
    return waited.error();
  // A range that is wrong in itself is refused before the attribute is looked at.
  if (index < 0 || maxValues < 0)
    return inner.copyAttributeValues(element, attribute, index, maxValues);
  const auto failure = answerFailure(element, attribute, operation);
  // Answers in place of the inner implementation, which is not asked.
  if (failure && failure->kind == Failure::Kind::error) return failure->error;
  auto answer = inner.copyAttributeValues(element, attribute, index, maxValues);
  // An array of another type is no array.
  if (answer.has_value() && failure) return AXError::illegalArgument;
  return answer;
}

AXResult<std::int64_t> InstrumentedAccessibility::attributeValueCount(const AXElement& element,
                                                                      std::string_view attribute) {
  constexpr auto operation = Operation::attributeValueCount;
  {
    MutexLock guard(lock);
    count(operation, element, attribute);
  }
  if (auto waited = waitOutDelay(element, {&attribute, 1}, operation); !waited)
    return waited.error();
  const auto failure = answerFailure(element, attribute, operation);
  if (failure && failure->kind == Failure::Kind::error) return failure->error;
  auto answer = inner.attributeValueCount(element, attribute);
  // The only failure left here is a wrong type, and a value that is no array has no count. An
  // inner error is returned as it is.
  if (answer.has_value() && failure) return AXError::illegalArgument;
  return answer;
}

AXResult<AXValue::Array> InstrumentedAccessibility::copyMultipleAttributeValues(
    const AXElement& element, std::span<const std::string_view> attributes) {
  constexpr auto operation = Operation::copyMultipleAttributeValues;
  // The whole batch is one request, recorded with its names joined, such as "AXRole,AXTitle".
  std::string joined;
  for (const auto name : attributes) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  {
    MutexLock guard(lock);
    count(operation, element, joined);
  }
  if (auto waited = waitOutDelay(element, attributes, operation); !waited) return waited.error();
  // One slot per requested attribute, in request order; an empty slot leaves the inner answer as
  // it is.
  std::vector<std::optional<Failure>> slots(attributes.size());
  {
    MutexLock guard(lock);
    // An error injected for every attribute fails the whole call. A wrong type for every attribute
    // passes this test, and the loop below then finds it for each slot.
    if (const auto* whole = failureFor(element, std::nullopt, operation, false);
        whole && whole->failure.kind == Failure::Kind::error) {
      return whole->failure.error;
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      if (const auto* injected = failureFor(element, attributes[i], operation, false)) {
        slots[i] = injected->failure;
      }
    }
  }
  // Attributes with an injected error are asked for as well, since their values are replaced by
  // position afterwards.
  auto answer = inner.copyMultipleAttributeValues(element, attributes);
  if (!answer.has_value()) return answer;
  AXValue::Array values = std::move(answer).value();
  for (std::size_t i = 0; i < values.size() && i < slots.size(); ++i) {
    if (!slots[i]) continue;
    if (slots[i]->kind == Failure::Kind::error) {
      // The call itself succeeds and the error stands in the slot: with a failure on the second of
      // three names, only values[1] changes.
      values[i] = AXValue(AXErrorValue{slots[i]->error});
    } else if (!values[i].as<AXErrorValue>()) {
      // Reached only for a real value; a slot that already holds an error keeps it.
      values[i] = otherType(values[i]);
    }
  }
  return values;
}

AXResult<std::unique_ptr<AXObserver>> InstrumentedAccessibility::createObserver(
    std::int32_t pid, AXNotificationCallback callback) {
  // Fetched from the inner implementation directly, so that it serves as the label without
  // counting as an applicationElement request.
  const AXElement application = inner.applicationElement(pid);
  {
    MutexLock guard(lock);
    count(Operation::createObserver, application, {});
    // Answers after the attempt is counted and before the inner implementation sees it.
    if (observerCreationError) return *observerCreationError;
  }
  auto created = inner.createObserver(pid, std::move(callback));
  if (!created.has_value()) return created.error();
  MutexLock guard(lock);
  const std::uint64_t id = nextObserver++;
  // Creates the empty entry that the observer fills and its destructor erases.
  observed[id];
  return std::unique_ptr<AXObserver>(
      std::make_unique<Observer>(*this, id, std::move(created).value()));
}

// --- Failures ------------------------------------------------------------------------------

void InstrumentedAccessibility::inject(const AXElement& element, std::string_view attribute,
                                       Failure failure, std::optional<Operation> only) {
  MutexLock guard(lock);
  std::optional<std::string> which;
  // An absent name stands for every attribute, which is how failureFor tells the two kinds apart.
  if (attribute != kEveryAttribute) which = std::string(attribute);
  // Appended, never merged: failureFor searches from the back, so a later failure outranks an
  // earlier one of the same kind.
  failures.push_back({element, std::move(which), failure, only});
}

Result<void, std::string> InstrumentedAccessibility::injectRecorded(
    const nlohmann::json& document, const SimulatedAccessibility& tree) {
  using json = nlohmann::json;
  // A std::function, since the lambda has to call itself for the children. Nodes are visited
  // parent first, and failures injected before an unreadable node is met remain in place.
  const std::function<void(const json&, const std::string&)> visit = [&](const json& node,
                                                                         const std::string& where) {
    if (!node.is_object()) return;
    if (const auto injected = node.find("failures"); injected != node.end()) {
      if (!injected->is_object()) throw Unreadable{where + ": \"failures\" is not an object"};
      // All failures of a node are parsed before the first is injected, so a node with one bad
      // entry adds none.
      std::vector<std::pair<std::string, Failure>> parsed;
      for (const auto& [name, value] : injected->items()) {
        parsed.emplace_back(name, failureOf(value, where + " failure " + name));
      }
      const auto name = node.find("name");
      if (name == node.end() || !name->is_string()) {
        throw Unreadable{where + ": failures need a node with a \"name\""};
      }
      // The name is the only link between the recorded node and the element in the simulation.
      const auto id = tree.find(name->get<std::string>());
      if (!id) throw Unreadable{where + ": no node named \"" + name->get<std::string>() + "\""};
      for (const auto& [attribute, failure] : parsed) inject(tree.element(*id), attribute, failure);
    }
    if (const auto children = node.find("children");
        children != node.end() && children->is_array()) {
      // `where` grows into a path such as "application > window > row" for messages. A child that
      // is not an object makes value throw, and the handler below turns that into the returned
      // error.
      for (const json& child : *children) visit(child, where + " > " + child.value("name", "?"));
    }
  };
  try {
    if (!document.is_object()) return "the document is not an object";
    const auto applications = document.find("applications");
    // A document without a list of applications is a success that injects nothing.
    if (applications == document.end() || !applications->is_array()) return {};
    for (const json& application : *applications) visit(application, "application");
  } catch (const Unreadable& failed) {
    return failed.message;
  } catch (const nlohmann::json::exception& failed) {
    // Covers what the JSON library itself throws, so that callers get an error text for a
    // malformed document too.
    return failed.what();
  }
  return {};
}

void InstrumentedAccessibility::failNotification(const AXElement& element, std::string_view name,
                                                 AXError error) {
  MutexLock guard(lock);
  // Consulted only when an observer adds a notification; removals are not affected.
  notificationFailures.emplace_back(Registration{element, std::string(name)}, error);
}

void InstrumentedAccessibility::setObserverCreationError(std::optional<AXError> error) {
  MutexLock guard(lock);
  observerCreationError = error;
}

void InstrumentedAccessibility::clearFailures() {
  // Delays go too, as they are kept among the failures. Counters, timeouts, the trust override and
  // registrations stay.
  MutexLock guard(lock);
  failures.clear();
  notificationFailures.clear();
  observerCreationError.reset();
}

// --- Counters, trust, timeouts, registrations ------------------------------------------------

std::uint64_t InstrumentedAccessibility::requestCount(Operation operation) const {
  MutexLock guard(lock);
  return counts[static_cast<std::size_t>(operation)];
}

std::uint64_t InstrumentedAccessibility::totalRequests() const {
  MutexLock guard(lock);
  std::uint64_t total = 0;
  for (const auto n : counts) total += n;
  return total;
}

void InstrumentedAccessibility::resetCounters() {
  MutexLock guard(lock);
  // The prompt count is separate and keeps its value.
  counts.fill(0);
  recorded.clear();
}

void InstrumentedAccessibility::setRecording(bool on) {
  MutexLock guard(lock);
  // Turning recording off keeps the requests recorded so far; resetCounters drops them.
  recording = on;
}

std::vector<InstrumentedAccessibility::Request> InstrumentedAccessibility::requests() const {
  MutexLock guard(lock);
  // A copy, so the caller's list does not change with later requests.
  return recorded;
}

void InstrumentedAccessibility::setRequestHook(RequestHook newHook) {
  MutexLock guard(lock);
  hook = std::move(newHook);
}

void InstrumentedAccessibility::setTrusted(std::optional<bool> value) {
  MutexLock guard(lock);
  trusted = value;
}

int InstrumentedAccessibility::promptCount() const {
  MutexLock guard(lock);
  return prompts;
}

std::optional<float> InstrumentedAccessibility::messagingTimeout(const AXElement& element) const {
  MutexLock guard(lock);
  // Gives only a timeout set on this very element; the fallback to the application's is made in
  // waitOutDelay.
  return timeoutLocked(element);
}

std::vector<InstrumentedAccessibility::Registration> InstrumentedAccessibility::registrations()
    const {
  MutexLock guard(lock);
  std::vector<Registration> all;
  // A notification that two observers registered appears twice.
  for (const auto& [id, mine] : observed) all.insert(all.end(), mine.begin(), mine.end());
  return all;
}

// --- Internals -------------------------------------------------------------------------------

void InstrumentedAccessibility::count(Operation operation, const AXElement& element,
                                      std::string_view attribute, std::int64_t index,
                                      std::int64_t maxValues) {
  // The caller must hold the lock.
  ++counts[static_cast<std::size_t>(operation)];
  // The label is worked out only when someone will see it, so plain counting stays cheap.
  if (!recording && !hook) return;
  Request request{operation, label(element), std::string(attribute), index, maxValues};
  // Runs under the lock, so a hook that calls back into this object would need that lock again. It
  // comes before the move below, which empties the request.
  if (hook) hook(request);
  if (recording) recorded.push_back(std::move(request));
}

const InstrumentedAccessibility::Injected* InstrumentedAccessibility::failureFor(
    const AXElement& element, std::optional<std::string_view> attribute, Operation operation,
    bool delays) const {
  // Searches either the failures for every attribute or those for a named one, the latest first.
  // Delays and answers are searched apart, so one element can have both at once.
  const auto match = [&](bool every) REQUIRES(lock) -> const Injected* {
    for (auto it = failures.rbegin(); it != failures.rend(); ++it) {
      if (it->attribute.has_value() == every) continue;
      if (!every && *it->attribute != *attribute) continue;
      if ((it->failure.kind == Failure::Kind::delay) != delays) continue;
      if (it->only && *it->only != operation) continue;
      if (it->element == element) return &*it;
    }
    return nullptr;
  };
  if (failures.empty()) return nullptr;
  // A failure for every attribute outranks a named one, even a newer one: after an error for every
  // attribute, a wrong type injected for AXTitle has no effect. The pointer leads into the
  // failures list, so callers use it or copy from it under the lock.
  if (const auto* whole = match(true)) return whole;
  if (attribute) return match(false);
  return nullptr;
}

std::optional<float> InstrumentedAccessibility::timeoutLocked(const AXElement& element) const {
  for (const auto& [which, seconds] : timeouts) {
    if (which == element) return seconds;
  }
  return std::nullopt;
}

std::optional<InstrumentedAccessibility::Failure> InstrumentedAccessibility::answerFailure(
    const AXElement& element, std::string_view attribute, Operation operation) const {
  MutexLock guard(lock);
  const auto* injected = failureFor(element, attribute, operation, false);
  if (!injected) return std::nullopt;
  // Copied, because the list may change once the lock is released.
  return injected->failure;
}

AXResult<void> InstrumentedAccessibility::waitOutDelay(const AXElement& element,
                                                       std::span<const std::string_view> attributes,
                                                       Operation operation) {
  double delay = 0;
  std::optional<float> own;
  {
    MutexLock guard(lock);
    if (const auto* whole = failureFor(element, std::nullopt, operation, true)) {
      // When this is set, the lookups below find the same delay again, because it outranks those
      // of single attributes.
      delay = whole->failure.seconds;
    }
    for (const auto name : attributes) {
      if (const auto* injected = failureFor(element, name, operation, true)) {
        // The longest delay counts, not the sum: 0.2 and 0.5 seconds in one batch make 0.5.
        delay = std::max(delay, injected->failure.seconds);
      }
    }
    // Without a delay the request ends here, before any timeout is looked up.
    if (!(delay > 0)) return {};
    own = timeoutLocked(element);
  }
  // The element's own timeout comes first, then the application's, and this default last.
  double timeout = kDefaultMessagingTimeout;
  if (own) {
    timeout = *own;
  } else {
    // The application is the root of the element's ancestors; asked of the inner
    // implementation directly, so the walk is neither counted nor failed.
    AXElement root = element;
    for (int depth = 0; depth < kMaximumAncestors; ++depth) {
      const auto parent = inner.copyAttributeValue(root, "AXParent");
      if (!parent.has_value()) {
        // Only the element asked about can fail the request. An error further up ends the walk,
        // and the last ancestor reached serves as the root.
        if (depth == 0 && unreachable(parent.error())) return parent.error();
        break;
      }
      const auto* up = parent.value().as<AXElement>();
      if (!up || up->isNull()) break;
      root = *up;
    }
    // Locked again only for the lookup, as the walk above ran without the lock.
    MutexLock guard(lock);
    if (const auto application = timeoutLocked(root)) timeout = *application;
  }
  // With a delay of 3 seconds and a timeout of 1, this waits 1 and then reports a timeout. A delay
  // equal to the timeout still gets its answer.
  wait(std::min(delay, timeout));
  if (delay > timeout) return AXError::timeout;
  return {};
}

}  // namespace dapplin::testing
